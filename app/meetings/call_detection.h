#pragma once
// Call detection: a thread looks every 4 s at which applications use the microphone and, when a
// known call application does while no meeting records and the user allows it, offers meeting
// notes in the "offer" window, once per call; when no call application is left it hides the offer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "meetings/report.h"
#include "platform/consent_store.h"
#include "records/settings.h"

namespace quintava {

// The key names of the applications that use the microphone now, in the store's order (packaged
// applications and those under "NonPackaged" as they come).
std::vector<std::string> mic_apps_in_use(platform::ConsentStore& store);

// Appends `name` when the key shows the microphone in use: a last stop of 0 and a last start that
// is not 0, both read as 64-bit integers.
void collect_if_mic_in_use(std::vector<std::string>& list, const platform::ConsentKey& key, const std::string& name);

// The last segment of `rest` after a "#" or "\" (all of it without one); `rest` keeps what stands
// before that separator, or becomes empty.
std::string_view next_path_segment(std::string_view& rest);

// The display name of the call application a key name stands for, or nothing.
std::optional<std::string> call_app_display_name(std::string_view key_name);

// Whether a key name is one of the program's own entries ("quintava" in any letter case).
bool is_own_entry(std::string_view key_name);

// The offer's state across passes.
class CallOffer {
 public:
  enum class Action { none, offer, hide };
  struct Step {
    Action action = Action::none;
    std::string name;  // of an offer
  };
  // One pass: with the setting off or a meeting recording the offer is forgotten; otherwise the
  // first recognised application is offered when nothing is offered, and the offer is hidden when
  // none is left.
  Step pass(bool offer_setting, bool meeting_recording, const std::vector<std::string>& apps_in_use);
  const std::optional<std::string>& offered_name() const { return offered_name_; }

 private:
  std::optional<std::string> offered_name_;
};

// The offer window's top-left corner on a monitor: 380 × scale left of its right edge, 24 × scale
// below its top; truncated, kept within 32 bits, not-a-number as 0.
std::pair<int, int> offer_position(const platform::Monitor& monitor);

// Sends the name to the "offer" window, places it and shows it without focus; nothing without it.
void offer_meeting_notes(const MeetingApp& app, const std::string& display_name);

// One pass of the thread after its pause.
void call_detection_pass(const MeetingApp& app, Guarded<Settings>& settings, CallOffer& offer);

// The thread's body: a pass every 4 s, as long as the application lives (it holds it weakly).
void call_detection_thread(std::weak_ptr<platform::PageHost> app, Shared<Settings> settings);

}  // namespace quintava
