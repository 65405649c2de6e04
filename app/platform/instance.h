#pragma once
// One running instance of the program per user data folder: a second start finds the running one,
// asks it to show a window and leaves, so that no two instances paste every dictation twice.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace quintava::platform {

enum class InstanceClaim {
  first,              // this process now holds the claim, for the rest of its life
  running_elsewhere,  // another process holds it
};

// Claims the single instance for the data folder `data_dir`. An error text when the claim could
// not be decided (the lock could not be made).
std::variant<InstanceClaim, std::string> claim_instance(const std::filesystem::path& data_dir);

// Asks the instance that holds the claim to show window `label` (show, restore, focus). Tries for
// up to `patience`, since that instance may still be starting; false when it did not answer.
bool ask_running_instance_to_show(const std::filesystem::path& data_dir, std::string_view label,
                                  std::chrono::milliseconds patience);

}  // namespace quintava::platform
