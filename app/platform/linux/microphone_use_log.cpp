/*
 * Turns successive snapshots of who is recording into start and stop times per application, under
 * one lock; an entry without last_stop is still recording.
 */
#include "platform/linux/microphone_use_log.h"

namespace quintava::platform::lnx {

bool MicrophoneUseLog::observe(const std::set<std::string>& recording, UseTime now) {
  std::lock_guard guard(lock_);
  bool changed = false;
  for (const auto& name : recording) {
    auto known = applications_.find(name);
    if (known != applications_.end() && !known->second.last_stop) continue;  // records on
    // A restart replaces the whole entry, so the earlier stop time is cleared with it.
    applications_.insert_or_assign(name, MicrophoneUse{name, now, std::nullopt});
    changed = true;
  }
  // Entries are kept after they stop, so uses() still lists them.
  for (auto& [name, use] : applications_)
    if (!use.last_stop && !recording.contains(name)) {
      use.last_stop = now;
      changed = true;
    }
  return changed;
}

std::vector<MicrophoneUse> MicrophoneUseLog::uses() const {
  std::lock_guard guard(lock_);
  std::vector<MicrophoneUse> uses;
  uses.reserve(applications_.size());
  for (const auto& [name, use] : applications_) uses.push_back(use);
  return uses;
}

}  // namespace quintava::platform::lnx
