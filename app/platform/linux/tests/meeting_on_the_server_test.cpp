// A meeting recorded through the sound server: the user speaks into a microphone while the other
// side of the call plays on the speakers; both are captured, transcribed through the fake provider
// and stored as one transcript with "You" and the other side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/running.h"
#include "meetings/tests/meeting_host_fixture.h"
#include "meetings/tests/meeting_test_support.h"
#include "meetings/templates.h"
#include "platform/linux/pulse_devices.h"
#include "platform/virtual/wav_file.h"
#include "sound_server.h"
#include "testing/fake_openai.h"
#include "testing/speech_samples.h"

namespace quintava {
namespace {

using lnx_test::TestSink;
using lnx_test::TestSource;

class MeetingOnTheServer : public meeting_test::MeetingHost {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    if (!meeting_test::use_fake_provider(fake_, settings_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
    MeetingHost::SetUp();
    microphone_.emplace(sounds_.path(), 16000, 1);
    speakers_.emplace(48000, 2);
    ASSERT_TRUE(microphone_->loaded() && speakers_->loaded());
    // The test's own devices stand in as the defaults (the fixture puts the virtual ones back).
    platform::current().audio = std::make_shared<lnx_test::OwnDefaults>(server_, speakers_->name(), microphone_->name());
    settings_.inputDevice = microphone_->description();
    fake_.respond("/audio/transcriptions", [this](const testing::RecordedRequest& r) {
      return meeting_test::numbered_transcription(r, counter_);
    });
  }

  testing::FakeOpenAi fake_;
  std::atomic<int> counter_{0};
  testing_support::TempDir sounds_;
  std::shared_ptr<platform::lnx::PulseAudioSystem> server_ = std::make_shared<platform::lnx::PulseAudioSystem>();
  std::optional<TestSource> microphone_;
  std::optional<TestSink> speakers_;
};

TEST_F(MeetingOnTheServer, BothSidesAreRecordedAndTranscribed) {
  const auto you = testing::speech_samples(sounds_.path(), "I will send the deck to everyone before Friday.");
  ASSERT_FALSE(you.empty()) << "espeak-ng or sox failed";
  const auto them = (sounds_.path() / "them.wav").string();
  ASSERT_TRUE(lnx_test::run("espeak-ng -w '" + them + "' 'Thank you, and I will book the room for the review.'"));

  // An idle null sink renders its first two seconds in one block; a recording of it keeps it
  // rendering in short ones, so what the call plays is heard at once.
  auto speakers = platform::current().audio->default_output_device();
  ASSERT_NE(speakers, nullptr);
  std::atomic<bool> rendering{false};
  auto keep = speakers->build_input_stream({2, 48000, platform::SampleType::F32},
                                           platform::InputF32Callback([&](auto) { rendering = true; }), nullptr);
  ASSERT_TRUE(keep) << keep.error;
  ASSERT_EQ((*keep.value)->play(), std::nullopt);
  ASSERT_TRUE(testing::wait_until([&] { return rendering.load(); }));

  auto shared = std::make_shared<Guarded<Settings>>(settings_);
  ASSERT_EQ(toggle_meeting_notes(app_, *shared), std::nullopt);
  ASSERT_TRUE(meeting_is_running());
  // The user speaks into the microphone; the other side plays through the speakers.
  ASSERT_TRUE(microphone_->write(lnx_test::to_pcm16(you)));
  ASSERT_TRUE(lnx_test::run("paplay --device=" + speakers_->name() + " '" + them + "'"));
  ASSERT_EQ(toggle_meeting_notes(app_, *shared), std::nullopt);
  ASSERT_TRUE(meeting_test::eventually([this] { return finished(); }));

  const Meeting meeting = *stored();
  EXPECT_EQ(meeting.status, "ready") << meeting.error.value_or("");
  EXPECT_TRUE(meeting.heardCall);
  std::set<std::string> speakers_heard;
  for (std::string_view line : split_lines(meeting.transcript)) {
    const auto from = line.find("] ") + 2;
    speakers_heard.emplace(line.substr(from, line.find(": ") - from));
  }
  EXPECT_TRUE(speakers_heard.contains("You")) << meeting.transcript;
  EXPECT_GE(speakers_heard.size(), 2u) << meeting.transcript;
}

}  // namespace
}  // namespace quintava
