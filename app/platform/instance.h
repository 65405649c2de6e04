#pragma once
// One running instance of the program per user data folder: a second start finds the running one,
// asks it to show a window and leaves, so that no two instances paste every dictation twice. The
// request goes through a socket of the user's alone (no network port), on every desktop.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace quintava::platform {

class Files;

enum class InstanceClaim {
  first,              // this process now holds the claim, for the rest of its life
  running_elsewhere,  // another process holds it
};

// Claims the single instance for the data folder `data_dir`; `files` makes the folder of its lock
// when that is the data folder. An error text when the claim could not be decided (the lock could not
// be made).
std::variant<InstanceClaim, std::string> claim_instance(const std::filesystem::path& data_dir, Files& files);

// The serving of a running instance's hand-overs; it ends when this is destroyed.
class HandOverService {
 public:
  virtual ~HandOverService() = default;
};

// Serves the later starts of the instance that holds the claim for `data_dir`: each asks to show a
// window, and `show` gets its label (on the service's own thread) and answers whether it showed it
// (a label a later start does not send is refused). Connections are served side by side: one that
// sends nothing is closed after 2 s and holds up no other. An error text when the socket cannot be
// made.
std::variant<std::unique_ptr<HandOverService>, std::string> serve_hand_over(
    const std::filesystem::path& data_dir, std::function<bool(const std::string& label)> show);

// Asks the instance that holds the claim to show window `label` (show, restore, focus). Tries for
// up to `patience`, since that instance may still be starting; false when it did not answer.
bool ask_running_instance_to_show(const std::filesystem::path& data_dir, std::string_view label,
                                  std::chrono::milliseconds patience);

}  // namespace quintava::platform
