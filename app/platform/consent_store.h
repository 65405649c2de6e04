#pragma once
// The microphone consent store of the current user: which applications have used the microphone
// and whether they use it now. A tree of keys, read only: the store's key lists packaged
// applications by name and holds "NonPackaged", whose keys are named after other applications'
// executable paths; each application key holds its last-used start and stop times.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava::platform {

class ConsentKey {
 public:
  virtual ~ConsentKey() = default;
  // The names of the subkeys in the store's order; nothing for a name that cannot be read.
  virtual std::vector<std::optional<std::string>> subkey_names() const = 0;
  // Opens a subkey for reading; null when it cannot be opened.
  virtual std::unique_ptr<ConsentKey> open(std::string_view name) const = 0;
  // A 64-bit integer value; nothing when it is missing or not such a value.
  virtual std::optional<std::uint64_t> read_qword(std::string_view value) const = 0;
};

class ConsentStore {
 public:
  virtual ~ConsentStore() = default;
  // The microphone's consent key, opened for reading; null when it is missing or unreadable.
  virtual std::unique_ptr<ConsentKey> open_microphone() = 0;
};

}  // namespace quintava::platform
