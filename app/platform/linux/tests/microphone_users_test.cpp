// Who uses the microphone, followed on the sound server: an application recording from a microphone
// is in use under its executable's path until it stops, and a call application among them (a
// meeting client or a browser) brings the offer of meeting notes.
#include <gtest/gtest.h>

#include <filesystem>

#include "meetings/call_detection.h"
#include "meetings/tests/meeting_host_fixture.h"
#include "platform/linux/pulse_microphone_users.h"
#include "platform/linux/pulse_devices.h"
#include "sound_server.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"
#include "x_desktop.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;
using lnx_test::TestSink;
using lnx_test::TestSource;
using platform::lnx::PulseMicrophoneUsers;

// The use of an application; nothing for one that has not used a microphone.
std::optional<platform::MicrophoneUse> use_of(platform::MicrophoneUsers& users, const std::string& executable) {
  for (auto& use : users.microphone_users())
    if (use.executable == executable) return use;
  return std::nullopt;
}

bool in_use(platform::MicrophoneUsers& users, const std::string& executable) {
  const auto apps = mic_apps_in_use(users);
  return std::find(apps.begin(), apps.end(), executable) != apps.end();
}

// A copy of the sound server's recording tool under another name, so its executable tells it apart.
std::string recorder_named(const fs::path& folder, const std::string& name) {
  const auto copy = folder / name;
  fs::copy_file(fs::canonical("/usr/bin/pacat"), copy);
  fs::permissions(copy, fs::perms::owner_all);
  return copy.string();
}

// The program recording from a source into nothing.
std::vector<std::string> record_from(const std::string& program, const std::string& source) {
  return {program, "--record", "--raw", "--device=" + source, "/dev/null"};
}

class MicrophoneUsersOnTheServer : public ::testing::Test {
 protected:
  void SetUp() override { QUINTAVA_NEEDS_SOUND_SERVER(); }
  testing_support::TempDir folder_;
};

TEST_F(MicrophoneUsersOnTheServer, ARecordingApplicationIsInUseUnderItsExecutableUntilItStops) {
  TestSource microphone(folder_.path(), 16000, 1);
  ASSERT_TRUE(microphone.loaded());
  const auto before = std::chrono::system_clock::now();
  PulseMicrophoneUsers users;
  std::atomic<int> changes{0};
  ASSERT_TRUE(users.notify_changes([&changes] { ++changes; }));
  const auto parecord = fs::canonical("/usr/bin/parecord").string();
  EXPECT_EQ(parecord, "/usr/bin/pacat");

  std::optional<testing::Child> recording;
  recording.emplace(record_from("parecord", microphone.name()));
  ASSERT_TRUE(testing::wait_until([&] { return in_use(users, parecord); }));
  EXPECT_GE(changes.load(), 1);
  const auto started = use_of(users, parecord);
  ASSERT_TRUE(started);
  EXPECT_GE(started->last_start, before - std::chrono::seconds(1));
  EXPECT_EQ(started->last_stop, std::nullopt);

  const int changes_while_recording = changes.load();
  recording.reset();
  ASSERT_TRUE(testing::wait_until([&] { return !in_use(users, parecord); }));
  EXPECT_GT(changes.load(), changes_while_recording);
  const auto stopped = use_of(users, parecord);
  ASSERT_TRUE(stopped && stopped->last_stop);
  EXPECT_EQ(stopped->last_start, started->last_start);
  EXPECT_GE(*stopped->last_stop, started->last_start);
  users.notify_changes(nullptr);
}

// Only running recordings from a microphone count: not a paused stream, nor a recording of the
// speakers. Each look reads the server whole, so once a later recording shows, the earlier ones have
// been looked at too.
TEST_F(MicrophoneUsersOnTheServer, OnlyRunningRecordingsFromAMicrophoneCount) {
  TestSource microphone(folder_.path(), 16000, 1);
  TestSink speakers(48000, 2);
  ASSERT_TRUE(microphone.loaded() && speakers.loaded());
  PulseMicrophoneUsers store;
  const auto own = fs::canonical("/proc/self/exe").string();
  const auto speakers_recorder = recorder_named(folder_.path(), "speakers-recorder");
  const auto microphone_recorder = recorder_named(folder_.path(), "microphone-recorder");

  platform::lnx::PulseAudioSystem server;
  auto device = server.device_named(platform::lnx::PulseDeviceInfo::Kind::source, microphone.name());
  ASSERT_NE(device, nullptr);
  auto paused = device->build_input_stream({1, 16000, platform::SampleType::F32},
                                           platform::InputF32Callback([](auto) {}), nullptr);
  ASSERT_TRUE(paused) << paused.error;
  testing::Child loopback(record_from(speakers_recorder, speakers.name() + ".monitor"));
  testing::Child recording(record_from(microphone_recorder, microphone.name()));
  ASSERT_TRUE(testing::wait_until([&] { return in_use(store, microphone_recorder); }));
  EXPECT_FALSE(use_of(store, speakers_recorder));
  EXPECT_FALSE(in_use(store, own));

  ASSERT_EQ((*paused.value)->play(), std::nullopt);
  EXPECT_TRUE(testing::wait_until([&] { return in_use(store, own); }));
  paused.value->reset();
  EXPECT_TRUE(testing::wait_until([&] { return !in_use(store, own); }));
}

// A call application that takes the microphone brings the offer of meeting notes, and the offer
// goes when it stops: a meeting client, and the browsers, known by the executable name their sound
// server client gives (application.process.binary) when their process's own is another.
class CallOnTheServer : public meeting_test::MeetingHost {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    MeetingHost::SetUp();
    // Not in a folder named after the program: executables with "quintava" in their path are its own.
    std::string pattern = (fs::temp_directory_path() / "call-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    calls_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!calls_.empty()) fs::remove_all(calls_, ignored);
    MeetingHost::TearDown();
  }
  fs::path calls_;
};

TEST_F(CallOnTheServer, ACallApplicationOrABrowserRecordingBringsTheOffer) {
  TestSource microphone(calls_, 16000, 1);
  ASSERT_TRUE(microphone.loaded());
  auto users = std::make_shared<PulseMicrophoneUsers>();
  auto saved = platform::current().microphone_users;
  platform::current().microphone_users = users;
  const auto as_binary = [&](const std::string& binary) {
    auto command = record_from("pacat", microphone.name());
    command.insert(command.begin() + 1, "--property=application.process.binary=" + binary);
    return command;
  };
  struct Case {
    std::vector<std::string> command;
    std::string executable;  // as the platform names it
    std::string offered;
  };
  const auto zoom = recorder_named(calls_, "zoom");
  const Case cases[] = {
      {record_from(zoom, microphone.name()), zoom, "Zoom"},
      {as_binary("firefox"), "firefox", "Firefox"},
      {as_binary("chromium"), "chromium", "Chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    Guarded<Settings> settings{Settings{}};
    CallOffer offer;
    const std::size_t offers = events_->named("offer").size();
    std::optional<testing::Child> call;
    call.emplace(c.command);
    ASSERT_TRUE(testing::wait_until([&] { return in_use(*users, c.executable); }));
    call_detection_pass(app_, settings, offer);
    EXPECT_EQ(offer.offered_name(), c.offered);
    ASSERT_EQ(events_->named("offer").size(), offers + 1);
    EXPECT_EQ(events_->named("offer").back().payload, c.offered);
    EXPECT_TRUE(app_->window("offer")->visible);

    call.reset();
    ASSERT_TRUE(testing::wait_until([&] { return !in_use(*users, c.executable); }));
    call_detection_pass(app_, settings, offer);
    EXPECT_EQ(offer.offered_name(), std::nullopt);
    EXPECT_FALSE(app_->window("offer")->visible);
  }
  platform::current().microphone_users = saved;
}

}  // namespace
}  // namespace quintava
