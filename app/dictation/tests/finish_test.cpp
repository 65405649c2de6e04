// Finishing a dictation against the virtual focused application and a fake cloud provider on
// loopback: what ends up in the application, on the clipboard, on the bar, in the last-dictation
// slot and in history.json, for each road through the task.
#include <gtest/gtest.h>

#include <functional>

#include "dictation/finish.h"
#include "dictation/foreground.h"
#include "dictation/tests/dictation_fixture.h"
#include "dictation/usage.h"
#include "testing/fake_openai.h"
#include "testing/full_disk.h"
#include "testing/gate.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using testing::bar_lines;
using testing::history_changed;
using Lines = std::vector<std::string>;

TEST(Finish, TrailingSpaceWordCountAndMilestones) {
  struct Paste {
    std::string text, source;
    bool add;
    std::string pasted;
  } pastes[] = {
      {"Hello.", "rules", true, "Hello. "},
      {"Hello.", "rules", false, "Hello."},
      {"Dear Ada,\n", "snippet", true, "Dear Ada,\n"},
      {"The dog sat. ", "voice-edit", true, "The dog sat. "},
      {"", "command", true, " "},
      {"a\n\nb", "cloud", true, "a\n\nb "},
  };
  for (const auto& p : pastes) EXPECT_EQ(text_to_paste(p.text, p.source, p.add), p.pasted) << p.text;

  EXPECT_EQ(count_words("three small words"), 3u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words(" \n\t\u00A0"), 0u);
  EXPECT_EQ(count_words("one\u2003two\nthree-four"), 3u);

  EXPECT_EQ(dictation_milestone(0), "first_dictation");
  EXPECT_EQ(dictation_milestone(9), "dictation_10");
  EXPECT_EQ(dictation_milestone(1), std::nullopt);
  EXPECT_EQ(dictation_milestone(10), std::nullopt);
}

TEST(Finish, LastDictationIsUsableInTheSameApplicationForUnder120WholeSeconds) {
  const TimePoint pasted{std::chrono::hours(5)};
  const std::optional<LastDictation> last = LastDictation{"Hello world. ", "Notes", pasted};
  EXPECT_EQ(usable_previous_text(last, "Notes", pasted + 119900ms), "Hello world. ");
  EXPECT_EQ(usable_previous_text(last, "Notes", pasted + 120s), std::nullopt);
  EXPECT_EQ(usable_previous_text(last, "notes", pasted), std::nullopt);
  EXPECT_EQ(usable_previous_text(std::nullopt, "Notes", pasted), std::nullopt);
}

class FinishTest : public testing::DictationTest {
 protected:
  void SetUp() override {
    DictationTest::SetUp();
    if (!use_cloud(fake_.base_url())) GTEST_SKIP() << "needs the private keyring of scripts/test";
    make_state();
    state_.record_usage = [this](std::size_t stored_before, const Settings&) { usage_.push_back(stored_before); };
  }

  // The provider hears `transcript` (and names the language in capitals).
  void hear(const std::string& transcript) {
    fake_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", transcript}, {"language", "EN"}}.dump()}});
  }
  void chat(const std::string& content) { fake_.script("/chat/completions", {{200, testing::chat_reply(content)}}); }

  // The hand-over of a stopped recording as the stop makes it.
  FinishInputs inputs(DictationMode mode = DictationMode::dictation,
                      std::optional<std::string> selection = std::nullopt) {
    state_.processing->with([](bool& p) { p = true; });
    FinishInputs in;
    in.settings = settings_->copy();
    in.samples = std::vector<float>(16000, 0.1f);
    in.foreground = foreground_window_info();
    in.bar_template = style_pill_state(*settings_, PillState{});
    in.selection = std::move(selection);
    in.stopped_at = clock_->now();
    in.duration_s = 1.5;
    in.mode = mode;
    in.last_dictation = state_.last_dictation;
    in.processing = state_.processing;
    in.wait = state_.wait;
    in.record_usage = state_.record_usage;
    in.target = focused_target();
    return in;
  }

  void finish(FinishInputs in) {
    boost::asio::co_spawn(*state_.runtime, finish_dictation(std::move(in)), boost::asio::use_future).get();
  }

  // `text` was pasted into the application named `app` `ago` before now, and stands in the text box.
  void pasted_before(const std::string& text, Duration ago, const std::string& app = "Notes") {
    desktop_->set_text(text);
    state_.last_dictation->with([&](std::optional<LastDictation>& last) {
      last = LastDictation{text, app, clock_->now() - ago};
    });
  }

  std::vector<std::string> chat_user_texts() { return testing::chat_user_texts(fake_); }

  testing::FakeOpenAi fake_;
  std::vector<std::size_t> usage_;  // the stored entries each recorded dictation found
};

TEST_F(FinishTest, CleanedTextIsPastedRememberedAndStored) {
  desktop_->set_clipboard({platform::ClipboardContent::Kind::Text, "the user's clip"});
  hear("Please ship the build on Friday");
  finish(inputs());

  auto history = load_history();
  ASSERT_EQ(history.size(), 1u) << ::testing::PrintToString(bar_lines(log_->events()));
  const Item& item = history[0];
  EXPECT_EQ(item.raw, "Please ship the build on Friday");
  EXPECT_EQ(text_box(), item.text + " ");
  EXPECT_EQ(clipboard(), "the user's clip");
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: 6 words", "hidden"}));
  EXPECT_TRUE(history_changed(log_->events()));
  EXPECT_FALSE(processing());
  EXPECT_EQ(usage_, std::vector<std::size_t>{0});

  EXPECT_EQ(item.id.size(), 36u);
  EXPECT_EQ(item.id[14], '4');
  EXPECT_EQ(item.appName, "Notes");
  EXPECT_TRUE(item.engine == "fast" || item.engine == "cloud" || item.engine == "rules") << item.engine;
  EXPECT_EQ(item.seconds, 1.5);
  EXPECT_EQ(item.latencyMs, 0u);  // the test clock stood still
  EXPECT_EQ(item.mode, "dictation");
  EXPECT_EQ(item.language, "en");

  auto last = last_dictation();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, item.text + " ");
  EXPECT_EQ(last->app_name, "Notes");
  EXPECT_EQ(last->pasted_at, clock_->now());
}

TEST_F(FinishTest, ALanguageLongerThanAnyLanguageTagIsNotStored) {
  const std::string endless(10000, 'x');
  fake_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", "Hello there"}, {"language", endless}}.dump()}});
  finish(inputs());
  ASSERT_EQ(load_history().size(), 1u);
  EXPECT_EQ(load_history()[0].language, std::nullopt);
}

TEST_F(FinishTest, SnippetWinsOverCommandsAndIsPastedAsStored) {
  settings_->with([](Settings& s) {
    s.snippets = {{"   ", "blank trigger"},
                  {"Sign off", "Best,\nAda\n"},
                  {"sign-off", "second"},
                  {"Scratch that", "[scratched]"}};
  });
  hear("sign-off!");
  finish(inputs(DictationMode::command, "selected"));
  EXPECT_EQ(text_box(), "Best,\nAda\n");  // a final line break gets no blank
  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].engine, "snippet");
  EXPECT_EQ(history[0].mode, "command");
  EXPECT_EQ(last_dictation()->text, "Best,\nAda\n");

  pasted_before("Hello world. ", 5s);
  hear("scratch that.");
  finish(inputs());
  EXPECT_EQ(text_box(), "Hello world. [scratched] ");
  EXPECT_TRUE(chat_user_texts().empty());
}

TEST_F(FinishTest, UndoDeletesTheLastDictationOnce) {
  pasted_before("Hello world. ", 30s);
  hear("Scratch that.");
  finish(inputs());
  EXPECT_EQ(text_box(), "");
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: Scratched", "hidden"}));
  EXPECT_FALSE(history_changed(log_->events()));
  EXPECT_TRUE(load_history().empty());
  EXPECT_FALSE(last_dictation());
  EXPECT_FALSE(processing());
  EXPECT_TRUE(usage_.empty());

  hear("scratch that");  // the slot is empty now: ordinary text
  finish(inputs());
  ASSERT_EQ(load_history().size(), 1u);
  EXPECT_EQ(usage_, std::vector<std::size_t>{0});
  EXPECT_EQ(load_history()[0].raw, "scratch that");
  EXPECT_EQ(text_box(), load_history()[0].text + " ");
}

TEST_F(FinishTest, CommandsApplyOnlyInTheSameApplicationWithin120Seconds) {
  struct Case {
    Duration ago;
    std::string app;
    bool undone;
  } cases[] = {{119900ms, "Notes", true}, {120s, "Notes", false}, {10s, "Mail", false}};
  for (const auto& c : cases) {
    pasted_before("Hello world. ", c.ago, c.app);
    hear("scratch that");
    finish(inputs());
    EXPECT_EQ(text_box() == "", c.undone) << text_box();
  }
}

TEST_F(FinishTest, ReplaceCommandEditsTheLastDictationInPlace) {
  pasted_before("The cat sat. ", 5s);
  hear("Change cat to dog.");
  finish(inputs());
  EXPECT_EQ(text_box(), "The dog sat. ");
  EXPECT_EQ(last_dictation()->text, "The dog sat. ");
  EXPECT_TRUE(chat_user_texts().empty());
  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].engine, "voice-edit");
  EXPECT_EQ(history[0].text, "The dog sat. ");
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: 3 words", "hidden"}));

  // The selection counts characters, not bytes: what stands before the last dictation is kept.
  pasted_before("Le café est prêt. ", 5s);
  desktop_->set_text("Note : Le café est prêt. ");
  hear("Change café to thé.");
  finish(inputs());
  EXPECT_EQ(text_box(), "Note : Le thé est prêt. ");
}

TEST_F(FinishTest, SpokenInstructionRewritesTheLastDictation) {
  pasted_before("we meet at noon.\n\n", 5s);
  chat("We will meet at noon.");
  hear("Make it more formal");
  finish(inputs());
  EXPECT_EQ(text_box(), "We will meet at noon.\n\n");  // the previous tail stays, nothing is added
  ASSERT_EQ(chat_user_texts().size(), 1u);
  EXPECT_TRUE(chat_user_texts()[0].starts_with("Instruction: Make it more formal\n\nSelected text:\nwe meet at noon."))
      << chat_user_texts()[0];
  EXPECT_EQ(load_history().at(0).engine, "voice-edit");
}

TEST_F(FinishTest, CommandModeRewritesTheSelectionAndLeavesTheLastDictation) {
  pasted_before("Earlier text. ", 5s);
  desktop_->set_text("Earlier text. teh cat sat");
  desktop_->select(14, 25);
  chat("the cat sat");
  hear("scratch that and fix the spelling");
  finish(inputs(DictationMode::command, "teh cat sat"));
  EXPECT_EQ(text_box(), "Earlier text. the cat sat ");
  ASSERT_EQ(chat_user_texts().size(), 1u);
  EXPECT_NE(chat_user_texts()[0].find("Selected text:\nteh cat sat"), std::string::npos);
  EXPECT_EQ(last_dictation()->text, "Earlier text. ");
  auto history = load_history();
  EXPECT_EQ(history.at(0).engine, "command");
  EXPECT_EQ(history.at(0).mode, "command");

  hear("Scratch that");  // in command mode even an undo phrase goes to the chat model
  finish(inputs(DictationMode::command));
  EXPECT_EQ(chat_user_texts().size(), 2u);
  EXPECT_EQ(chat_user_texts()[1], "Scratch that\nThe result goes into Notes; format it appropriately for that app.");
}

// A credential store whose service does not answer: every call ends with the bus's timeout.
class SilentKeyring : public platform::Credentials {
 public:
  platform::CredentialRead read(std::string_view, std::string_view) override { return {std::nullopt, kTimeout}; }
  std::optional<std::string> store(std::string_view, std::string_view, std::string_view) override { return kTimeout; }
  std::optional<std::string> remove(std::string_view, std::string_view) override { return kTimeout; }

 private:
  static constexpr const char* kTimeout = "Timeout was reached";
};

TEST_F(FinishTest, FailuresShowTheirTextAndStoreNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    DictationMode mode;
    std::string bar;
  } cases[] = {
      {"key rejected",
       [&] {
         fake_.script("/audio/transcriptions", {{401, "bad key"}});
       },
       DictationMode::dictation, "error: Your API key was rejected"},
      {"blank", [&] { hear(" \n "); }, DictationMode::dictation, "error: Didn't catch that"},
      {"only a caption phrase", [&] { hear("Thanks for watching!"); }, DictationMode::dictation,
       "error: Didn't catch that"},
      {"chat rate limited",
       [&] {
         hear("write a haiku");
         fake_.script("/chat/completions", {{429, "slow down"}});
       },
       DictationMode::command, "error: Rate limit reached. Try again in a moment"},
      {"undo into an elevated window",
       [&] {
         pasted_before("Hello. ", 1s);
         desktop_->set_elevated(true);
         hear("scratch that");
       },
       DictationMode::dictation, "error: simulating input failed"},
      {"edit instruction refused",
       [&] {
         pasted_before("Hello. ", 1s);
         hear("make it shorter");
         fake_.script("/chat/completions", {{401, "no"}});
       },
       DictationMode::dictation, "error: Your API key was rejected"},
      {"offline model missing", [&] { settings_->with([](Settings& s) { s.provider = "local"; }); },
       DictationMode::dictation, "error: Download the offline model in Settings first"},
      // The key is read at the finish (the provider changed during the recording) from a keyring
      // whose service does not answer: no key is missing.
      {"keyring not answering",
       [&] {
         settings_->with([](Settings& s) { s.provider = "custom"; });
         platform::current().credentials = std::make_shared<SilentKeyring>();
       },
       DictationMode::dictation, "error: Your keyring isn't answering"},
  };
  for (const auto& c : cases) {
    log_->clear();
    desktop_->set_elevated(false);
    state_.last_dictation->with([](auto& last) { last.reset(); });
    c.arrange();
    finish(inputs(c.mode));
    EXPECT_EQ(bar_lines(log_->events()), (Lines{c.bar, "hidden"})) << c.name;
    EXPECT_FALSE(history_changed(log_->events())) << c.name;
    EXPECT_FALSE(processing()) << c.name;
  }
  EXPECT_TRUE(load_history().empty());
  EXPECT_TRUE(usage_.empty());
}

// A paste that cannot reach the window the user let go of the keys in: a window that refuses
// input, the focus moved to another application before the text was ready, or no window had the
// focus. The text waits on the clipboard; History still gains the entry.
TEST_F(FinishTest, FailedPasteLeavesTheTextOnTheClipboardAndStillStoresIt) {
  struct Case {
    std::string name;
    std::function<void(FinishInputs&)> arrange;
  };
  const std::vector<Case> cases = {
      {"refused", [&](FinishInputs&) { desktop_->set_elevated(true); }},
      {"focus moved",
       [&](FinishInputs&) { desktop_->focus(platform::ActiveWindow{"Mail", "C:\\Apps\\mail.exe", "Mail"}); }},
      {"no window", [&](FinishInputs& in) { in.target.reset(); }},
  };
  for (const auto& c : cases) {
    desktop_->focus(platform::ActiveWindow{"Notes", testing::kNotesExe, "Notes"});
    desktop_->set_elevated(false);
    log_->clear();
    usage_.clear();
    auto in = inputs();
    c.arrange(in);
    hear("hello there");
    finish(std::move(in));
    EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: Copied: press Ctrl+V to paste", "hidden"})) << c.name;
    auto history = load_history();
    ASSERT_FALSE(history.empty()) << c.name;
    EXPECT_EQ(clipboard(), history[0].text + " ") << c.name;
    EXPECT_EQ(text_box(), "") << c.name;
    EXPECT_FALSE(last_dictation()) << c.name;  // "scratch that" must not delete what never arrived
    EXPECT_TRUE(history_changed(log_->events())) << c.name;
    EXPECT_EQ(usage_, std::vector<std::size_t>{history.size() - 1}) << c.name;  // milestones as usual
  }
}

// A full data folder (a small tmpfs that the test fills, or an injected write failure where this
// process may not mount): the text is still pasted, the bar says it was not stored, and the entries
// stay in memory, shown in History, until a save succeeds.
TEST_F(FinishTest, OnAFullDiskTheTextIsPastedTheBarSaysItWasNotStoredAndTheEntryIsKept) {
  testing::FullDisk disk(dir_.path() / "config/Quintava/Quintava/config");
  hear("Please ship the build on Friday");
  finish(inputs());  // stored while there is room
  disk.fill();
  const std::string before = text_box();

  hear("hello there");
  finish(inputs());
  EXPECT_GT(text_box().size(), before.size()) << "pasted";
  const Lines bar = bar_lines(log_->events());
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(bar[2], "error: Pasted. Couldn't save the history") << disk.mounted();
  EXPECT_TRUE(has_unsaved_history());
  auto shown = load_history();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].raw, "hello there");
  EXPECT_NE(history_reply().find("hello there"), std::string::npos);
  EXPECT_EQ(read_history_json(testing_support::read_file(history_path())).value->size(), 1u);

  // The next dictation fails as well; a failed paste says both.
  desktop_->set_elevated(true);
  hear("third one");
  finish(inputs());
  EXPECT_EQ(bar_lines(log_->events()).at(4),
            "error: Copied: press Ctrl+V to paste");
  EXPECT_EQ(load_history().size(), 3u);

  // Space returns: the next save writes every entry, newest first.
  disk.free();
  EXPECT_EQ(flush_unsaved_history(), std::nullopt);
  EXPECT_FALSE(has_unsaved_history());
  auto stored = read_history_json(testing_support::read_file(history_path()));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored.value->size(), 3u);
  EXPECT_EQ((*stored.value)[0].raw, "third one");
  EXPECT_EQ((*stored.value)[1].raw, "hello there");
}

// The paste's keys, each with the number of entries history.json held on disk when it was sent.
class PasteWitness : public platform::KeyOutput {
 public:
  explicit PasteWitness(std::shared_ptr<platform::KeyOutput> real) : real_(std::move(real)) {}
  std::unique_ptr<platform::KeySession> open() override {
    struct Session : platform::KeySession {
      Session(std::unique_ptr<platform::KeySession> real, PasteWitness& witness)
          : real(std::move(real)), witness(witness) {}
      std::optional<std::string> send(platform::OutputKey key, platform::KeyDirection direction) override {
        if (key == platform::OutputKey::V && direction != platform::KeyDirection::Release) {
          auto stored = read_history_json(testing_support::read_file(history_path()));
          witness.stored_at_paste.push_back(stored ? stored.value->size() : 0);
        }
        return real->send(key, direction);
      }
      std::unique_ptr<platform::KeySession> real;
      PasteWitness& witness;
    };
    return std::make_unique<Session>(real_->open(), *this);
  }
  std::vector<std::size_t> stored_at_paste;

 private:
  std::shared_ptr<platform::KeyOutput> real_;
};

// A program that ends right after a paste (killed, or the machine off) has kept the dictation: its
// entry is on disk before the text reaches the application, and the bar and History follow as before.
TEST_F(FinishTest, TheEntryIsOnDiskBeforeItsTextIsPasted) {
  auto witness = std::make_shared<PasteWitness>(platform::current().key_output);
  platform::current().key_output = witness;
  hear("Please ship the build on Friday");
  finish(inputs());
  hear("hello there");
  finish(inputs());
  EXPECT_EQ(witness->stored_at_paste, (std::vector<std::size_t>{1, 2}));
  const auto stored = load_history();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(text_box(), stored[1].text + " " + stored[0].text + " ");
  EXPECT_EQ(bar_lines(log_->events()),
            (Lines{"done: 6 words", "hidden", "done: " + std::to_string(count_words(stored[0].text)) + " words", "hidden"}));
  EXPECT_TRUE(history_changed(log_->events()));
  EXPECT_EQ(usage_, (std::vector<std::size_t>{0, 1}));
}

// The outcome stands on the bar for the finishing's own time; one that says the dictation was not
// stored, or that the keyring did not give the key, for a whole message's time.
TEST_F(FinishTest, MessagesThatSayWhatWasNotStoredOrReadStandForAMessagesTime) {
  testing::FullDisk disk(dir_.path() / "config/Quintava/Quintava/config");
  std::vector<Duration> stood;
  auto timed = [&] {
    FinishInputs in = inputs();
    in.wait = [&stood, wait = in.wait](Duration duration) {
      stood.push_back(duration);
      return wait(duration);
    };
    return in;
  };
  hear("stored while there is room");
  finish(timed());
  disk.fill();
  hear("not stored");
  finish(timed());
  platform::current().credentials = std::make_shared<SilentKeyring>();
  finish(timed());
  EXPECT_EQ(stood, (std::vector<Duration>{1400ms, 1800ms, 1800ms})) << disk.mounted();
  const Lines bar = bar_lines(log_->events());
  ASSERT_EQ(bar.size(), 6u);
  EXPECT_EQ(bar[2], "error: Pasted. Couldn't save the history");
  EXPECT_EQ(bar[4], "error: Your keyring isn't answering");
}

TEST_F(FinishTest, WithoutTrailingSpaceOneWordIsOneWords) {
  settings_->with([](Settings& s) { s.addTrailingSpace = false; });
  hear("Hello");
  finish(inputs());
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: 1 words", "hidden"}));
  EXPECT_EQ(text_box(), load_history().at(0).text);
}

TEST_F(FinishTest, FinalHideGivesWayToANewRecording) {
  clock_->hold_long_sleeps(true);
  hear("hello there");
  chat("Hello there.");
  auto done = boost::asio::co_spawn(*state_.runtime, finish_dictation(inputs()), boost::asio::use_future);
  ASSERT_TRUE(clock_->wait_held(1));  // the task waits before its hide
  EXPECT_FALSE(processing());         // and a new recording may start meanwhile
  emit_new_pill_state(pill_state(kPillRecording));
  clock_->hold_long_sleeps(false);
  done.get();
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: 2 words", "recording"}));
}

// A message shown while the dictation is processed (the tray's Share here) hides the bar when its
// own time is up, and the page then hides its window; the outcome must bring the window back and
// stand in it for its whole time.
TEST_F(FinishTest, TheOutcomeShowsTheBarWindowThatAnEarlierMessageHid) {
  auto host = start_host();
  testing::Gate answer;
  fake_.respond("/audio/transcriptions", [&](const testing::RecordedRequest&) {
    answer.wait();
    return testing::ScriptedReply{200, R"({"text":"hello there"})"};
  });
  chat("Hello there.");
  show_pill(host);  // as the recording did
  emit_new_pill_state(pill_state(kPillProcessing));
  FinishInputs in = inputs();
  in.app = host;
  auto done = boost::asio::co_spawn(*state_.runtime, finish_dictation(std::move(in)), boost::asio::use_future);
  answer.wait_arrived();

  // +0.3 s: Share's message, shown where the bar stands, hides itself 2 s later; the page then
  // hides its window.
  clock_->advance(300ms);
  PillState share = pill_state(kPillDone);
  share.message = "Link copied. Paste it to a friend";
  const PillGeneration shared = emit_new_pill_state(share);
  host->show("pill");
  hide_pill_after_toast(shared);
  ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).back() == "hidden"; }));
  clock_->advance(2s);
  host->hide("pill");

  // +4 s: the transcription answers.
  clock_->advance(1700ms);
  clock_->hold_long_sleeps(true);
  answer.open();
  ASSERT_TRUE(clock_->wait_held(1));  // the outcome's 1.4 s
  EXPECT_EQ(bar_lines(log_->events()).back(), "done: 2 words");
  EXPECT_TRUE(host->window("pill")->visible);
  clock_->hold_long_sleeps(false);
  done.get();
  EXPECT_EQ(bar_lines(log_->events()).back(), "hidden");
}

}  // namespace
}  // namespace quintava
