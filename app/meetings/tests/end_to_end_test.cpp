// A whole meeting on the virtual devices: two synthetic voices on the speakers (the other side of
// the call) and a third on the microphone, cut and transcribed through the fake provider while the
// meeting runs and at its stop, then finished into a stored record with numbered and named
// speakers, notes, the notification, the bar's messages and the settings window's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_host_fixture.h"
#include "meetings/live.h"
#include "meetings/templates.h"
#include "platform/virtual/wav_file.h"
#include "meeting_test_support.h"
#include "testing/fake_openai.h"
#include "testing/synthetic_voice.h"

namespace quintava {
namespace {

using meeting_test::eventually;

constexpr testing::Voice kUserVoice{160, 650, 1900, 80, 120};

// `seconds` of audio with the voices put in at the given (voice, from, to) times.
std::vector<float> recording(double seconds, const std::vector<std::tuple<testing::Voice, double, double>>& parts) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const auto& [voice, from, to] : parts) {
    const auto first = static_cast<std::size_t>(from * 16000);
    const auto samples = testing::voice_samples(voice, static_cast<std::size_t>((to - from) * 16000), 0.1f);
    std::copy(samples.begin(), samples.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return out;
}

// The transcription reply for the sent audio: one segment per stretch between runs of at least
// 0.75 s of digital silence (the gaps the meeting puts between regions), each with words of its own.
testing::ScriptedReply transcribe(const testing::RecordedRequest& request, int& counter) {
  std::vector<float> samples;
  for (const auto& part : request.parts)
    if (part.name == "file") {
      auto wav = platform::virt::parse_wav(std::vector<std::uint8_t>(part.content.begin(), part.content.end()));
      if (auto* audio = std::get_if<platform::virt::WavAudio>(&wav)) samples = audio->samples;
    }
  nlohmann::json segments = nlohmann::json::array();
  std::size_t zeros = 0, start = 0;
  bool open = false;
  for (std::size_t i = 0; i <= samples.size(); ++i) {
    const bool silent = i == samples.size() || samples[i] == 0.0f;
    zeros = silent ? zeros + 1 : 0;
    if (!silent && !open) {
      open = true;
      start = i;
    }
    if (open && (zeros >= 12000 || i == samples.size())) {
      open = false;
      const int n = ++counter;
      const std::string w = std::to_string(n);
      segments.push_back({{"text", "point" + w + " about item" + w + " and topic" + w + " today" + w + "."},
                          {"start", static_cast<double>(start) / 16000 + 0.1},
                          {"end", static_cast<double>(i - zeros) / 16000}});
    }
  }
  return {200, nlohmann::json{{"text", "x"}, {"segments", segments}}.dump()};
}

class WholeMeeting : public meeting_test::MeetingHost {
 protected:
  void SetUp() override {
    if (!meeting_test::use_fake_provider(fake_, settings_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
    MeetingHost::SetUp();
    shared_ = std::make_shared<Guarded<Settings>>(settings_);
    fake_.respond("/audio/transcriptions", [this](const testing::RecordedRequest& r) { return transcribe(r, counter_); });
  }

  testing::FakeOpenAi fake_;
  int counter_ = 0;
  std::shared_ptr<Guarded<Settings>> shared_;
};

TEST_F(WholeMeeting, RecordedTranscribedNamedAndWrittenUp) {
  using testing::kHighVoice;
  using testing::kLowVoice;
  fake_.script("/chat/completions",
               {{200, testing::chat_reply("- They went through the launch.")},
                {200, testing::chat_reply(R"(Here you go: {"Speaker 2": "Priya"})")},
                {200, testing::chat_reply("# Launch review\n## Summary\nWe agreed.\n## Decisions\n- None\n"
                                          "## Action items\n- [ ] Send the deck — You\n- [ ] Book the room — Priya\n")}});

  ASSERT_EQ(toggle_meeting_notes(app_, *shared_), std::nullopt);
  ASSERT_TRUE(meeting_is_running());
  speakers_->feed(recording(30, {{kLowVoice, 0, 5}, {kHighVoice, 7, 12}, {kLowVoice, 14, 19}, {kHighVoice, 21, 26}}));
  microphone_->feed(recording(30, {{kUserVoice, 2, 6}, {kUserVoice, 15, 18}}));

  // The loop's first pass cuts both sides at their quiet windows; their lines show while it runs.
  ASSERT_TRUE(eventually([] { return live_transcript_lines().size() == 6; }));
  const auto live = live_transcript_lines();
  EXPECT_THAT(live[0], ::testing::StartsWith("[0:00] Them: point"));
  EXPECT_THAT(live[1], ::testing::StartsWith("[0:01] You: point"));
  auto catch_up = run_meeting_task(meeting_catch_up(settings_));
  ASSERT_TRUE(catch_up.ok()) << catch_up.error();
  EXPECT_EQ(catch_up.value(), "- They went through the launch.");
  set_meeting_template_impl("standup");
  EXPECT_EQ(current_meeting_template(), "standup");

  ASSERT_EQ(toggle_meeting_notes(app_, *shared_), std::nullopt);
  EXPECT_FALSE(meeting_is_running());
  ASSERT_TRUE(eventually([this] { return finished() && !events_->named("open-tab").empty(); }));

  const Meeting meeting = *stored();
  EXPECT_EQ(meeting.status, "ready");
  EXPECT_EQ(meeting.title, "Launch review");
  EXPECT_EQ(meeting.templateId, "standup");
  EXPECT_EQ(meeting.error, std::nullopt);
  EXPECT_TRUE(meeting.heardCall);
  EXPECT_EQ(meeting.notes, "# Launch review\n## Summary\nWe agreed.\n## Action items\n- [ ] Send the deck — You\n"
                           "- [ ] Book the room — Priya");
  std::vector<std::string> speakers;
  for (std::string_view line : split_lines(meeting.transcript)) {
    const auto from = line.find("] ") + 2;
    speakers.emplace_back(line.substr(from, line.find(": ") - from));
  }
  EXPECT_EQ(speakers, (std::vector<std::string>{"Speaker 1", "You", "Priya", "Speaker 1", "You", "Priya"}))
      << meeting.transcript;

  const auto requests = fake_.requests();
  const auto chats = std::count_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.path.ends_with("/chat/completions"); });
  EXPECT_EQ(chats, 3);
  EXPECT_EQ(requests.back().json()["messages"][0]["content"], build_notes_prompt(settings_, true, "standup"));

  ASSERT_EQ(app_->notifications().size(), 1u);
  EXPECT_EQ(app_->notifications()[0].title, "Notes ready: Launch review");
  EXPECT_EQ(app_->notifications()[0].body, "2 action items. Open Quintava to read them.");
  EXPECT_EQ(pills().back()["message"], "Meeting notes ready");
  EXPECT_EQ(pills().back()["phase"], "done");
  EXPECT_EQ(events_->named("open-tab")[0].payload, "meetings");
  EXPECT_EQ(events_->named("open-tab")[0].window, "settings");
  EXPECT_TRUE(app_->window("settings")->visible);
  EXPECT_EQ(get_meetings_reply(), serialize_meetings_compact({meeting}));
}

}  // namespace
}  // namespace quintava
