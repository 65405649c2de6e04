// The meeting commands through the program's table, over the real meetings file in a private data
// folder, and the tray's meeting item.
#include <gtest/gtest.h>

#include "meetings/meetings_file.h"
#include "meetings/running.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/manual_clock.h"
#include "shell/meeting_commands.h"
#include "shell/tests/shell_test_support.h"
#include "shell/tray.h"
#include "testing/model_stand_in.h"

namespace quintava {
namespace {

using nlohmann::json;
using shell_testing::eventually;

// Each test gets a fresh state and table. The base class is constructed before these members, so
// the private data folder and the test platform are in place when the state is made.
struct MeetingCommands : shell_testing::ShellTest {
  const AppState state_ = make_app_state(default_settings());
  const CommandTable table_ = commands();

  // This name hides the base class's `call`, which is why the four-argument one is written with
  // its class name. Without a payload the command gets an empty object, that is, no arguments.
  shell_testing::PageAnswer call(const std::string& name, json payload = json::object()) {
    return ShellTest::call(table_, name, std::move(payload), state_);
  }
};

TEST_F(MeetingCommands, StoredMeetingsListedAndDeleted) {
  EXPECT_EQ(call("get_meetings").value, json::array());
  Meeting meeting;
  meeting.id = "m1";
  meeting.title = "Meeting 5 Mar, 09:07";
  meeting.duration = 12;
  // The meeting is put straight into the file, so the listing below shows that get_meetings reads
  // what is stored and needs no meeting of this session.
  upsert_meeting(meeting);
  auto listed = call("get_meetings");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value, json::parse(serialize_meetings_compact({meeting})));

  auto deleted = call("delete_meeting", {{"id", "m1"}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(call("get_meetings").value, json::array());
  EXPECT_TRUE(call("delete_meeting", {{"id", "nobody"}}).ok);
  // Unlike delete_history, where leaving out the id clears everything, this command requires one.
  // Meetings cannot be wiped by a forgotten argument.
  auto missing = call("delete_meeting");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `id` for command `delete_meeting`: command delete_meeting missing required key id") << missing;
}

TEST_F(MeetingCommands, WithoutAMeeting) {
  // The first element tells whether a meeting is running; with none the answer is still ok and not
  // an error.
  EXPECT_EQ(call("meeting_status").value, json::parse("[false, 0.0]"));
  EXPECT_EQ(call("meeting_live").value, json::array());
  EXPECT_EQ(call("meeting_template").value, "general");
  EXPECT_TRUE(call("set_meeting_template", {{"template", "sales"}}).value.is_null());
  // With no meeting running, the choice of "sales" is answered like a success but not kept.
  EXPECT_EQ(call("meeting_template").value, "general");
  auto catch_up = call("meeting_catch_up");
  EXPECT_FALSE(catch_up.ok);
  EXPECT_EQ(catch_up.value, "Nothing's been said yet.");
  // The arguments are read before the command looks for a meeting, so a question of the wrong type
  // gets the argument error and not "Nothing's been said yet."
  auto ask = call("meeting_ask", {{"question", 3}});
  EXPECT_FALSE(ask.ok);
  EXPECT_EQ(ask.value.get<std::string>().rfind("invalid args `question` for command `meeting_ask`", 0), 0u) << ask;
  EXPECT_EQ(call("meeting_ask", {{"question", "Who?"}}).value, "Nothing's been said yet.");
  EXPECT_EQ(call("rewrite_meeting", {{"id", "none"}, {"template", "sales"}}).value, "Meeting not found");
  // The id is unknown here too, but the missing `template` already rejects the call.
  EXPECT_FALSE(call("rewrite_meeting", {{"id", "none"}}).ok);
}

TEST_F(MeetingCommands, TheToggleAndTheTrayItemStartAndStop) {
  // The audio system belongs to the platform shared by the process, so it is kept here and put
  // back at the end.
  auto saved = platform::current().audio;
  auto audio = std::make_shared<platform::virt::VirtualAudioSystem>();
  platform::current().audio = audio;
  ASSERT_TRUE(app_->create_tray(tray_icon("status")));
  // With the engine in place, the missing microphone is the only thing left that can stop the
  // start, and the message checked below is about that.
  testing::place_model_stand_in("small");  // the default settings' engine is set up

  // No microphone: the command fails with its text; the tray item shows it on the bar, whose
  // window is shown and hidden again 2 s later.
  auto failed = call("toggle_meeting");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "No microphone found");
  // On the manual clock the two seconds pass without a real wait. The test does not advance it, so
  // the time measured further down comes from the tray item's own wait.
  auto real_clock = std::exchange(platform::current().clock, std::make_shared<platform::ManualClock>());
  const auto before = platform::current().clock->now();
  on_tray_menu_event(app_, state_, "meeting");  // on a thread of its own
  // Exactly two events are expected, the error and the hiding. The failed command before them
  // therefore sent none: it reports through its answer alone.
  ASSERT_TRUE(eventually([this] { return events_->events().size() == 2; }));
  EXPECT_TRUE(app_->window("pill")->visible);
  const auto events = events_->events();
  EXPECT_EQ(events[0].window, "pill");
  EXPECT_EQ(events[0].payload,
            json::parse(R"({"phase":"error","level":0.0,"mode":"","locked":false,"message":"No microphone found",)"
                        R"("theme":"","accent":"","scale":0.0,"elapsed":0.0})"));
  EXPECT_EQ(events[1].payload["phase"], "hidden");
  EXPECT_EQ(platform::current().clock->now() - before, std::chrono::seconds(2));
  // The real clock is back before a meeting starts, so the recording runs on real time.
  platform::current().clock = real_clock;

  platform::virt::VirtualDeviceSetup mic;
  mic.name = "Mic";
  audio->set_default_input(audio->add_device(mic));
  // The same menu item that failed above now starts a meeting, so the failed attempt has left
  // nothing behind that blocks the next.
  on_tray_menu_event(app_, state_, "meeting");
  ASSERT_TRUE(eventually([] { return meeting_is_running(); }));
  EXPECT_EQ(call("meeting_status").value[0], true);
  // The tray item started the meeting and the command stops it: both act on the same running
  // meeting.
  EXPECT_TRUE(call("toggle_meeting").ok);
  // The meeting counts as stopped as soon as the command has answered. Storing it goes on
  // afterwards, so the file and the notification are polled for.
  EXPECT_FALSE(meeting_is_running());
  // The finishing stores the meeting (no speech: "failed") and says so.
  EXPECT_TRUE(eventually([] {
    // The list may still be empty while the finishing runs, so it is checked before its first
    // element is read.
    auto stored = load_meetings();
    return !stored.empty() && stored[0].status == "failed";
  }));
  EXPECT_TRUE(eventually([this] { return app_->notifications().size() == 1; }));
  // The virtual audio stays in place until the notification has been seen, since the finishing
  // runs on after the toggle has answered.
  platform::current().audio = saved;
}

}  // namespace
}  // namespace quintava
