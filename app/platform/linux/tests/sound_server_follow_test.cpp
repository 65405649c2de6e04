// The sound server followed for the program's life, on PulseAudio and on PipeWire's PulseAudio
// server: a server that is missing when the sound system is made, or that ends and starts again, is
// joined when it comes, by the same object, on one connection; meanwhile a capture's start, the
// talk keys and a meeting's start say that the sound server isn't answering.
#include <gtest/gtest.h>

#include <algorithm>

#include "dictation/tests/dictation_fixture.h"
#include "dictation/tests/running_controller.h"
#include "meetings/running.h"
#include "meetings/tests/meeting_host_fixture.h"
#include "platform/linux/pulse_devices.h"
#include "platform/linux/pulse_microphone_users.h"
#include "sound_server.h"
#include "speech/audio.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using lnx_test::captured;
using lnx_test::PrivateSoundServer;
using lnx_test::speakers_and_microphone;
using lnx_test::write_fifo;
using lnx_test::SoundServerKind;
using platform::lnx::PulseAudioSystem;

std::string error_of(std::variant<CaptureHandle, std::string> started) {
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  stop_capture(std::get<CaptureHandle>(std::move(started)));
  return "(started)";
}

class FollowedSoundServer : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  void SetUp() override {
    if (auto why = lnx_test::sound_server_kind_missing(GetParam())) GTEST_SKIP() << *why;
  }
  testing_support::TempDir folder_;
  std::string fifo_ = (folder_.path() / "microphone.fifo").string();
};

TEST_P(FollowedSoundServer, AServerThatComesLateOrAgainIsJoinedByTheSameSystemOnOneConnection) {
  PrivateSoundServer server(folder_.path(), speakers_and_microphone(fifo_), GetParam());
  auto audio = std::make_shared<PulseAudioSystem>();
  // Who records is followed on the same connection.
  platform::lnx::PulseMicrophoneUsers users(audio->server());

  // No server yet: the starts say so at once, whatever they record.
  EXPECT_FALSE(audio->sound_service_answers());
  EXPECT_EQ(error_of(start_capture(MicrophoneSource{}, audio)), kSoundServiceSilent);
  EXPECT_EQ(error_of(start_capture(MicrophoneSource{"Microphone"}, audio)), kSoundServiceSilent);
  EXPECT_EQ(error_of(start_capture(SystemAudioSource{}, audio)), kSoundServiceSilent);
  EXPECT_TRUE(input_device_names(audio).empty());

  for (const char* when : {"late", "again"}) {
    SCOPED_TRACE(when);
    std::filesystem::remove(fifo_);  // made anew by the server, as at a first start
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_TRUE(server.pactl("set-default-source microphone"));
    ASSERT_TRUE(testing::wait_until([&] { return audio->sound_service_answers(); }));

    auto started = start_capture(MicrophoneSource{}, audio);
    ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
    auto handle = std::get<CaptureHandle>(std::move(started));
    ASSERT_TRUE(write_fifo(fifo_, std::vector<std::int16_t>(8000, 3000)));
    EXPECT_TRUE(testing::wait_until([&] { return captured(handle) >= 7999; })) << captured(handle);
    EXPECT_EQ(lnx_test::program_connections(server), 1u);
    const auto samples = stop_capture(std::move(handle));
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(samples[samples.size() / 2], 3000 / 32768.0f, 1e-4f);

    server.end();
    EXPECT_TRUE(testing::wait_until([&] { return !audio->sound_service_answers(); }));
    EXPECT_EQ(error_of(start_capture(MicrophoneSource{}, audio)), kSoundServiceSilent);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FollowedSoundServer,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) { return lnx_test::kind_name(info.param); });

// The talk keys and a meeting's start while no sound server answers.
class NoSoundServer : public testing::DictationTest {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    DictationTest::SetUp();
    install_offline_model();
    server_.emplace(dir_.path(), speakers_and_microphone(fifo_));  // never started
    platform::current().audio = std::make_shared<PulseAudioSystem>();  // the fixture puts its own back
    make_state();
    controller_.emplace(state_);
  }
  void TearDown() override {
    controller_.reset();
    DictationTest::TearDown();
  }

  std::string fifo_ = (dir_.path() / "microphone.fifo").string();
  std::optional<PrivateSoundServer> server_;
  std::optional<testing::RunningController> controller_;
};

// The bar says so while the keys are held (however long: a hide due 1.8 s after it would have come
// on the test's clock) and hides 1.8 s after their release.
TEST_F(NoSoundServer, ThePressSaysTheSoundServerIsNotAnsweringWhileTheKeysAreHeld) {
  const long idle = clock_.use_count();
  ASSERT_TRUE(controller_->send(ComboDown{{"ControlLeft", "MetaLeft"}}));
  ASSERT_TRUE(wait_hide_threads_done(idle));
  using Lines = std::vector<std::string>;
  EXPECT_EQ(testing::bar_lines(log_->events()), (Lines{"error: The sound server isn't answering"}));
  EXPECT_FALSE(state_.recording->with([](const std::optional<Recording>& slot) { return slot.has_value(); }));
  ASSERT_TRUE(controller_->send(ComboUp{}));
  EXPECT_TRUE(log_->wait_until([](const std::vector<testing::SentEvent>& events) {
    return testing::bar_lines(events).size() == 2;
  }));
  EXPECT_EQ(testing::bar_lines(log_->events()), (Lines{"error: The sound server isn't answering", "hidden"}));
}

class NoSoundServerForAMeeting : public meeting_test::MeetingHost {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    MeetingHost::SetUp();
    server_.emplace(sounds_.path(), speakers_and_microphone((sounds_.path() / "microphone.fifo").string()));
    platform::current().audio = std::make_shared<PulseAudioSystem>();
  }
  testing_support::TempDir sounds_;
  std::optional<PrivateSoundServer> server_;
};

TEST_F(NoSoundServerForAMeeting, TheMeetingsStartSaysTheSoundServerIsNotAnswering) {
  Guarded<Settings> shared(settings_);
  EXPECT_EQ(toggle_meeting_notes(app_, shared), std::optional<std::string>(kSoundServiceSilent));
  EXPECT_FALSE(meeting_is_running());
}

}  // namespace
}  // namespace quintava
