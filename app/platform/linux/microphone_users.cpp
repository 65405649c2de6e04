/*
 * Records start and stop times per application from successive snapshots and presents them as a
 * read-only tree of keys. Observing and reading share one lock, but a tree handed out is a copy,
 * so later observations don't change it and it is read without the lock.
 */
#include "platform/linux/microphone_users.h"

#include <utility>
#include <vector>

namespace quintava::platform::lnx {

namespace {

// A key of a tree copied at the moment it was opened.
struct KeyEntry {
  std::map<std::string, std::uint64_t> values;
  std::vector<std::pair<std::string, KeyEntry>> subkeys;
};

class TreeKey : public ConsentKey {
 public:
  explicit TreeKey(KeyEntry entry) : entry_(std::move(entry)) {}

  std::vector<std::optional<std::string>> subkey_names() const override {
    std::vector<std::optional<std::string>> names;
    for (const auto& [name, entry] : entry_.subkeys) names.emplace_back(name);
    return names;
  }
  std::unique_ptr<ConsentKey> open(std::string_view name) const override {
    // Opening copies the whole subtree, so the key returned may outlive the one it came from.
    for (const auto& [subkey, entry] : entry_.subkeys)
      if (subkey == name) return std::make_unique<TreeKey>(entry);
    return nullptr;
  }
  std::optional<std::uint64_t> read_qword(std::string_view value) const override {
    auto found = entry_.values.find(std::string(value));
    if (found == entry_.values.end()) return std::nullopt;
    return found->second;
  }

 private:
  KeyEntry entry_;
};

// 1 January 1601 to 1 January 1970, in 100-nanosecond ticks.
constexpr std::uint64_t ticks_before_1970 = 116444736000000000ull;

}  // namespace

std::uint64_t consent_time(std::chrono::system_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const auto since_1970 = std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
  // A time before 1970 counts as 1970 itself, which keeps the cast to unsigned from wrapping. One
  // second after 1970 gives 116444736000000000 + 10000000 = 116444736010000000.
  return ticks_before_1970 + static_cast<std::uint64_t>(std::max<std::int64_t>(since_1970, 0));
}

std::string executable_key_name(std::string_view path) {
  std::string name(path);
  for (char& c : name)
    if (c == '/') c = '#';
  return name;
}

void MicrophoneUsers::observe(const std::set<std::string>& recording, std::uint64_t now) {
  std::lock_guard guard(lock_);
  for (const auto& name : recording) {
    auto& times = applications_[name];
    // A new entry comes from operator[] with start 0, and a stopped one has a nonzero stop; both
    // start at now. An entry with a start and stop 0 is still recording and keeps its start.
    if (times.start == 0 || times.stop != 0) times = {now, 0};
  }
  for (auto& [name, times] : applications_)
    if (times.stop == 0 && !recording.contains(name)) times.stop = now;
}

std::unique_ptr<ConsentKey> MicrophoneUsers::microphone_key() const {
  KeyEntry non_packaged;
  {
    // The lock covers only the copying of the times; the tree is put together afterwards.
    std::lock_guard guard(lock_);
    for (const auto& [name, times] : applications_)
      non_packaged.subkeys.emplace_back(name, KeyEntry{{{"LastUsedTimeStart", times.start}, {"LastUsedTimeStop", times.stop}}, {}});
  }
  KeyEntry microphone;
  microphone.subkeys.emplace_back("NonPackaged", std::move(non_packaged));
  return std::make_unique<TreeKey>(std::move(microphone));
}

}  // namespace quintava::platform::lnx
