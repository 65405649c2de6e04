#pragma once
// Call detection: a thread looks at which applications use the microphone (4 s after each change of
// them, and every 4 s while a call application uses it or an offer stands) and, when a known call
// application does while no meeting records and the user allows it, offers meeting notes in the
// "offer" window, once per call; when no call application is left it hides the offer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "meetings/report.h"
#include "platform/microphone_users.h"
#include "records/settings.h"

namespace quintava {

// The executables of the applications that use the microphone now, in the system's order.
std::vector<std::string> mic_apps_in_use(platform::MicrophoneUsers& users);

// Appends the application's executable when it uses the microphone now (it has not stopped since it
// last started).
void collect_if_mic_in_use(std::vector<std::string>& list, const platform::MicrophoneUse& use);

// The last segment of an executable's path in `rest`, after its last separator (all of it without
// one); `rest` keeps what stands before that separator, or becomes empty. The separators are those of
// the paths the desktops report: "/" on the Linux desktop; "#" and "\" on the virtual desktop, whose
// consent store keeps the other system's paths with "#" between their segments.
std::string_view next_path_segment(std::string_view& rest);

// The display name of the call application an executable stands for, or nothing.
std::optional<std::string> call_app_display_name(std::string_view executable);

// Whether an executable is one of the program's own ("quintava" in any letter case).
bool is_own_entry(std::string_view executable);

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
  // Whether the next pass may change something without a change of the microphone's users: an
  // offer stands, or a call application used the microphone at the last look.
  bool watching() const { return offered_name_.has_value() || call_in_use_; }
  // Notes whether a call application uses the microphone (whatever the setting and the meeting).
  void saw_call(bool in_use) { call_in_use_ = in_use; }

 private:
  std::optional<std::string> offered_name_;
  bool call_in_use_ = false;
};

// The display name of the first call application among `apps_in_use`, skipping the program's own.
std::optional<std::string> first_call_app(const std::vector<std::string>& apps_in_use);

// The offer window's top-left corner on a monitor: 380 × scale left of its right edge, 24 × scale
// below its top; truncated, kept within 32 bits, not-a-number as 0.
std::pair<int, int> offer_position(const platform::Monitor& monitor);

// Sends the name to the "offer" window, places it and shows it without focus; nothing without it.
void offer_meeting_notes(const MeetingApp& app, const std::string& display_name);

// One pass of the thread after its pause.
void call_detection_pass(const MeetingApp& app, Guarded<Settings>& settings, CallOffer& offer);

// The thread's body, as long as the application lives (it holds it weakly): a pass 4 s after its
// start, then 4 s after each change of the microphone's users while the offer is not watching, and
// every 4 s while it is (or always, when the platform cannot tell of changes).
void call_detection_thread(std::weak_ptr<platform::PageHost> app, Shared<Settings> settings);

}  // namespace quintava
