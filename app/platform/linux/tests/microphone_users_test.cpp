// Who uses the microphone, followed on the sound server and read through the consent store: an
// application recording from a microphone is in use under its executable's path until it stops, and
// a call application among them brings the offer of meeting notes.
#include <gtest/gtest.h>

#include <filesystem>

#include "meetings/call_detection.h"
#include "meetings/tests/meeting_host_fixture.h"
#include "platform/linux/microphone_users.h"
#include "platform/linux/pulse_consent_store.h"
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
using platform::lnx::executable_key_name;
using platform::lnx::PulseConsentStore;

struct Times {
  std::optional<std::uint64_t> start, stop;
};

// The times of an application's key under "NonPackaged"; nothing for a key that is not there.
std::optional<Times> times_of(platform::ConsentStore& store, const std::string& key) {
  auto microphone = store.open_microphone();
  auto others = microphone ? microphone->open("NonPackaged") : nullptr;
  auto application = others ? others->open(key) : nullptr;
  if (!application) return std::nullopt;
  return Times{application->read_qword("LastUsedTimeStart"), application->read_qword("LastUsedTimeStop")};
}

bool in_use(platform::ConsentStore& store, const std::string& key) {
  const auto apps = mic_apps_in_use(store);
  return std::find(apps.begin(), apps.end(), key) != apps.end();
}

// A copy of the sound server's recording tool under another name, so its key tells it apart.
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
  PulseConsentStore store;
  const auto parecord = executable_key_name(fs::canonical("/usr/bin/parecord").string());
  EXPECT_EQ(parecord, "#usr#bin#pacat");

  std::optional<testing::Child> recording;
  recording.emplace(record_from("parecord", microphone.name()));
  ASSERT_TRUE(testing::wait_until([&] { return in_use(store, parecord); }));
  const auto started = times_of(store, parecord);
  ASSERT_TRUE(started && started->start);
  EXPECT_NE(*started->start, 0u);
  EXPECT_EQ(started->stop, 0u);

  recording.reset();
  ASSERT_TRUE(testing::wait_until([&] { return !in_use(store, parecord); }));
  const auto stopped = times_of(store, parecord);
  ASSERT_TRUE(stopped && stopped->stop);
  EXPECT_EQ(stopped->start, started->start);
  EXPECT_GE(*stopped->stop, *started->start);
  // Times in the store's form: 100 ns ticks since 1601, so this decade is past 1.3e17.
  EXPECT_GT(*stopped->stop, 130000000000000000ull);
}

// Only running recordings from a microphone count: not a paused stream, nor a recording of the
// speakers. Each look reads the server whole, so once a later recording shows, the earlier ones have
// been looked at too.
TEST_F(MicrophoneUsersOnTheServer, OnlyRunningRecordingsFromAMicrophoneCount) {
  TestSource microphone(folder_.path(), 16000, 1);
  TestSink speakers(48000, 2);
  ASSERT_TRUE(microphone.loaded() && speakers.loaded());
  PulseConsentStore store;
  const auto own = executable_key_name(fs::canonical("/proc/self/exe").string());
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
  ASSERT_TRUE(testing::wait_until([&] { return in_use(store, executable_key_name(microphone_recorder)); }));
  EXPECT_FALSE(times_of(store, executable_key_name(speakers_recorder)));
  EXPECT_FALSE(in_use(store, own));

  ASSERT_EQ((*paused.value)->play(), std::nullopt);
  EXPECT_TRUE(testing::wait_until([&] { return in_use(store, own); }));
  paused.value->reset();
  EXPECT_TRUE(testing::wait_until([&] { return !in_use(store, own); }));
}

// A call application that takes the microphone brings the offer of meeting notes, and the offer
// goes when it stops.
class CallOnTheServer : public meeting_test::MeetingHost {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    MeetingHost::SetUp();
    // Not in a folder named after the program: key names with "quintava" in them are its own.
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

TEST_F(CallOnTheServer, ACallApplicationRecordingBringsTheOffer) {
  TestSource microphone(calls_, 16000, 1);
  ASSERT_TRUE(microphone.loaded());
  auto store = std::make_shared<PulseConsentStore>();
  auto saved = platform::current().consent;
  platform::current().consent = store;
  const auto zoom = recorder_named(calls_, "zoom");
  Guarded<Settings> settings{Settings{}};
  CallOffer offer;

  std::optional<testing::Child> call;
  call.emplace(record_from(zoom, microphone.name()));
  ASSERT_TRUE(testing::wait_until([&] { return in_use(*store, executable_key_name(zoom)); }));
  call_detection_pass(app_, settings, offer);
  EXPECT_EQ(offer.offered_name(), "Zoom");
  ASSERT_EQ(events_->named("offer").size(), 1u);
  EXPECT_EQ(events_->named("offer")[0].payload, "Zoom");
  EXPECT_TRUE(app_->window("offer")->visible);

  call.reset();
  ASSERT_TRUE(testing::wait_until([&] { return !in_use(*store, executable_key_name(zoom)); }));
  call_detection_pass(app_, settings, offer);
  EXPECT_EQ(offer.offered_name(), std::nullopt);
  EXPECT_FALSE(app_->window("offer")->visible);
  platform::current().consent = saved;
}

}  // namespace
}  // namespace quintava
