// Dictation end to end on this machine: the virtual keyboard's key presses reach the talk-key hook
// on its thread, the controller turns them into recordings of the virtual microphone playing real
// speech, and the finished text lands in the virtual focused application, with the bar's states,
// the clipboard, history.json and "history-changed" as the user and the settings window see them.
// Thresholds are measured on the test clock, which moves only when a test advances it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>

#include "dictation/controller.h"
#include "dictation/finish.h"
#include "dictation/key_names.h"
#include "dictation/tests/dictation_fixture.h"
#include "dictation/tests/running_controller.h"
#include "platform/credentials.h"
#include "platform/virtual/wav_file.h"
#include "testing/fake_openai.h"
#include "testing/gate.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using testing::bar_lines;
using testing::history_changed;
using Lines = std::vector<std::string>;

std::uint16_t code(std::string_view name) { return *key_code(name); }

// The bar's states with the meter's repeated "recording" states counted once.
Lines bar_story(const std::vector<testing::SentEvent>& events) {
  Lines story;
  for (auto& line : bar_lines(events)) {
    if (story.empty() || story.back() != line || line != "recording") story.push_back(line);
  }
  return story;
}

class ControllerTest : public testing::DictationTest {
 protected:
  void SetUp() override {
    DictationTest::SetUp();
    install_offline_model();
    host_ = start_host();
    make_state(host_);
    controller_.emplace(state_);
    hook_ = std::thread([keyboard = desktop_->keyboard(), hotkey = hotkey_, sender = controller_->sender()] {
      run_keyboard_hook(*keyboard, hotkey, sender);
    });
    ASSERT_TRUE(desktop_->wait_listening());
  }

  void TearDown() override {
    controller_.reset();
    desktop_->stop_listening();
    if (hook_.joinable()) hook_.join();
    DictationTest::TearDown();
  }

  // Waits until the controller has handled `events` more events.
  void expect_handled(int events) {
    expected_ += events;
    ASSERT_TRUE(controller_->wait_handled(expected_)) << controller_->handled() << " of " << expected_ << " events handled";
  }

  // Every newly pressed key gives the hook's one event; a release gives one only when it ends the
  // combination.
  void press(std::string_view key) {
    desktop_->press(code(key));
    desktop_->wait_idle();
    expect_handled(1);
  }
  void release(std::string_view key, int events = 0) {
    desktop_->release(code(key));
    desktop_->wait_idle();
    expect_handled(events);
  }
  void hold_talk_keys() {
    press("ControlLeft");
    press("MetaLeft");
  }
  void release_talk_keys() {
    release("MetaLeft", 1);
    release("ControlLeft");
  }
  // A press and release of the talk keys, `held` long on the test clock.
  void talk_keys_for(Duration held) {
    hold_talk_keys();
    clock_->advance(held);
    release_talk_keys();
  }
  // The talk keys held `held` long while the microphone plays the test's speech.
  void speak_for(Duration held) {
    microphone_->feed(speech());
    hold_talk_keys();
    spoken();
    clock_->advance(held);
    release_talk_keys();
  }
  // What the meter would send, through the same channel.
  void send(HotkeyEvent event) {
    controller_->sender().send(std::move(event));
    expect_handled(1);
  }

  bool recording() {
    return state_.recording->with([](const std::optional<Recording>& slot) { return slot.has_value(); });
  }
  bool locked() {
    return state_.recording->with([](const std::optional<Recording>& slot) { return slot && slot->locked; });
  }

  // Waits until the microphone has handed every fed sample to the capture.
  void spoken() { ASSERT_TRUE(microphone_->wait_until_drained(10s)); }

  AppHandle host_;
  SharedHotkeyState hotkey_ = make_shared_guarded(HotkeyState{{"ControlLeft", "MetaLeft"}, false});
  std::optional<testing::RunningController> controller_;
  std::thread hook_;
  int expected_ = 0;
};

TEST_F(ControllerTest, HeldTalkKeysDictateOfflineIntoTheFocusedApplication) {
  desktop_->set_text("Dear team, ");
  desktop_->set_clipboard({platform::ClipboardContent::Kind::Text, "the user's clip"});
  microphone_->feed(speech());

  hold_talk_keys();
  spoken();
  EXPECT_TRUE(host_->window("pill")->visible);
  EXPECT_TRUE(host_->window("pill")->click_through);
  clock_->advance(500ms);
  release_talk_keys();
  ASSERT_TRUE(wait_hidden_after("done"));

  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  const Item& item = history[0];
  EXPECT_EQ(item.raw, "Hello world.  Bye.");
  EXPECT_EQ(item.language, "de");
  EXPECT_EQ(item.seconds, 0.5);
  EXPECT_EQ(item.mode, "dictation");
  EXPECT_EQ(text_box(), "Dear team, " + item.text + " ");
  EXPECT_EQ(clipboard(), "the user's clip");
  const auto events = log_->events();
  EXPECT_EQ(bar_story(events),
            (Lines{"recording", "processing", "done: " + std::to_string(count_words(item.text)) + " words", "hidden"}));
  EXPECT_EQ(events.front().payload["mode"], "dictation");
  EXPECT_TRUE(history_changed(events));
  EXPECT_FALSE(processing());
}

TEST_F(ControllerTest, HoldOrTapTapGoesOnHandsFreeUntilTheNextPress) {
  microphone_->feed(speech());
  talk_keys_for(200ms);
  EXPECT_TRUE(locked());
  ASSERT_TRUE(log_->wait_until([](auto& events) { return events.back().payload["locked"] == true; }));
  spoken();

  press("KeyA");  // stray keys leave a hands-free recording alone
  release("KeyA");
  EXPECT_TRUE(recording());
  clock_->advance(2s);
  hold_talk_keys();  // the next press of the combination stops it
  EXPECT_FALSE(recording());
  EXPECT_TRUE(processing());
  release_talk_keys();
  ASSERT_TRUE(wait_hidden_after("done"));
  EXPECT_EQ(load_history().at(0).seconds, 2.2);
}

TEST_F(ControllerTest, ShortPressesThatLeaveNoTrace) {
  // "hold": a tap is dropped quietly; "doubleTap": a single tap too.
  for (const char* mode : {"hold", "doubleTap"}) {
    settings_->with([&](Settings& s) { s.talkMode = mode; });
    log_->clear();
    talk_keys_for(200ms);
    EXPECT_EQ(bar_story(log_->events()), (Lines{"recording", "hidden"})) << mode;
    EXPECT_FALSE(recording());
    clock_->advance(1s);
  }
  EXPECT_FALSE(processing());
  EXPECT_TRUE(load_history().empty());
}

TEST_F(ControllerTest, DoubleTapRecordsHandsFreeOnlyWithinTheWindow) {
  settings_->with([](Settings& s) { s.talkMode = "doubleTap"; });
  talk_keys_for(200ms);
  clock_->advance(300ms);
  hold_talk_keys();  // 0.3 s after the tap: hands-free
  EXPECT_TRUE(locked());
  release_talk_keys();
  EXPECT_TRUE(recording());  // the release leaves it running
  press("Escape");
  release("Escape");

  talk_keys_for(200ms);
  clock_->advance(600ms);
  hold_talk_keys();  // 0.6 s after the tap: held
  EXPECT_TRUE(recording());
  EXPECT_FALSE(locked());
  clock_->advance(200ms);
  release_talk_keys();  // a tap of the held recording, dropped
  EXPECT_FALSE(recording());
}

TEST_F(ControllerTest, EachThresholdIsReachedAtItsOwnValue) {
  // A release exactly 0.3 s after the start is a hold: the recording stops (the microphone gave
  // nothing, so the stop rejects it).
  talk_keys_for(300ms);
  EXPECT_FALSE(recording());
  ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).back() == "hidden"; }));
  EXPECT_EQ(bar_story(log_->events()).at(1),
            "error: Desk microphone is silent");

  // A key exactly 0.6 s after the start is no stray key.
  hold_talk_keys();
  clock_->advance(600ms);
  press("KeyA");
  release("KeyA");
  EXPECT_TRUE(recording());
  cancel_recording(state_, std::nullopt);
  release_talk_keys();

  // A press exactly 0.45 s after a tap in "doubleTap" starts a held recording.
  settings_->with([](Settings& s) { s.talkMode = "doubleTap"; });
  clock_->advance(1s);
  talk_keys_for(200ms);
  clock_->advance(450ms);
  hold_talk_keys();
  EXPECT_TRUE(recording());
  EXPECT_FALSE(locked());
  cancel_recording(state_, std::nullopt);
  release_talk_keys();
}

TEST_F(ControllerTest, ToggleAndUnknownModes) {
  microphone_->feed(speech());
  settings_->with([](Settings& s) { s.talkMode = "toggle"; });
  talk_keys_for(100ms);
  EXPECT_TRUE(locked());  // the release changed nothing
  spoken();
  clock_->advance(1s);
  hold_talk_keys();
  EXPECT_TRUE(processing());
  release_talk_keys();
  ASSERT_TRUE(wait_hidden_after("done"));

  // Any other mode text (case matters) stops at every release, however short.
  log_->clear();
  settings_->with([](Settings& s) { s.talkMode = "Hold"; });
  speak_for(100ms);
  ASSERT_TRUE(wait_hidden_after("done"));
  EXPECT_EQ(load_history().size(), 2u);
}

TEST_F(ControllerTest, HandsFreeRecordingStopsItselfAfterThePause) {
  settings_->with([](Settings& s) { s.handsFreePause = 0.5; });
  auto samples = speech();
  samples.resize(samples.size() + 16000);  // a second of silence after the speech
  microphone_->feed(samples);
  hold_talk_keys();
  spoken();
  clock_->advance(200ms);
  release_talk_keys();  // a tap: hands-free, and the meter ends it after the pause
  ASSERT_TRUE(wait_hidden_after("done"));
  EXPECT_EQ(bar_story(log_->events()).at(1), "processing");
  EXPECT_EQ(load_history().size(), 1u);
}

TEST_F(ControllerTest, AutoStopNeverStartsARecording) {
  talk_keys_for(200ms);  // hands-free
  press("Escape");
  send(AutoStop{});  // the meter's request, handled after the cancel
  EXPECT_FALSE(recording());
  const Lines story{"recording", "done: Cancelled", "hidden"};
  ASSERT_TRUE(log_->wait_until([&](auto& events) { return bar_story(events) == story; }))
      << ::testing::PrintToString(bar_story(log_->events()));
}

TEST_F(ControllerTest, EscapeAndStrayKeys) {
  struct Case {
    const char* name;
    bool hands_free;
    Duration after;
    const char* key;
    Lines story;
    bool still_recording;
  } cases[] = {
      {"Escape, hands-free", true, 5s, "Escape", {"recording", "done: Cancelled", "hidden"}, false},
      {"Escape, held", false, 100ms, "Escape", {"recording", "done: Cancelled", "hidden"}, false},
      {"a letter 0.5 s in", false, 500ms, "KeyA", {"recording", "hidden"}, false},
      {"a letter 0.7 s in", false, 700ms, "KeyA", {"recording"}, true},
      {"a letter, hands-free", true, 100ms, "KeyA", {"recording"}, true},
  };
  for (const auto& c : cases) {
    log_->clear();
    if (c.hands_free) {
      talk_keys_for(200ms);
      clock_->advance(c.after - 200ms);
    } else {
      hold_talk_keys();
      clock_->advance(c.after);
    }
    press(c.key);
    release(c.key);
    EXPECT_EQ(recording(), c.still_recording) << c.name;
    ASSERT_TRUE(log_->wait_until([&](auto& events) { return bar_story(events) == c.story; }))
        << c.name << ": " << ::testing::PrintToString(bar_story(log_->events()));
    if (recording()) cancel_recording(state_, std::nullopt);
    if (!c.hands_free) release_talk_keys();
  }
}

// While a dictation is being finished a press starts nothing (no microphone, no cue); the bar says
// so, and goes on saying it until the outcome, which it never covers.
TEST_F(ControllerTest, PressWhileProcessingStartsNothingAndTheBarSaysWhy) {
  settings_->with([](Settings& s) { s.sounds = true; });
  state_.processing->with([](bool& p) { p = true; });
  state_.processing_bar = emit_new_pill_state(pill_state(kPillProcessing));  // as the stop shows it
  for (const char* mode : {"holdOrTap", "toggle"}) {
    settings_->with([&](Settings& s) { s.talkMode = mode; });
    talk_keys_for(500ms);
  }
  EXPECT_FALSE(recording());
  const std::string still = "processing: Still finishing the last dictation\u2026";
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"processing", still, still}));
  EXPECT_EQ(microphone_->built_streams(), 0u);
  EXPECT_EQ(speakers_->built_streams(), 0u);  // no cue

  // The outcome has been shown, the flag not yet cleared: a press leaves the outcome as it is.
  emit_new_pill_state(pill_state(kPillDone));
  talk_keys_for(500ms);
  EXPECT_EQ(bar_lines(log_->events()).back(), "done");
  EXPECT_FALSE(recording());
}

TEST_F(ControllerTest, CuesFollowTheSoundsSetting) {
  const long idle = clock_.use_count();
  // With sounds on a start and a stop cue play (the stop's also for a recording that the stop then
  // rejects, as this silent one); with sounds off none.
  for (bool sounds : {false, true}) {
    settings_->with([&](Settings& s) { s.sounds = sounds; });
    talk_keys_for(500ms);
    ASSERT_TRUE(wait_hide_threads_done(idle));  // the cue threads hold the clock too
    EXPECT_EQ(speakers_->built_streams(), sounds ? 2u : 0u) << sounds;
  }
}

// A refused start says why; the bar hides 1.8 s after the message, except where the microphone's
// capture could not start: the user is speaking into nothing, so that message stands while the keys
// are held and hides 1.8 s after their release.
TEST_F(ControllerTest, StartsThatAreRefused) {
  const long idle = clock_.use_count();
  std::filesystem::remove(local_model_path("small"));
  platform::virt::VirtualDeviceSetup broken;
  broken.name = "Broken microphone";
  broken.play_error = "device unplugged";
  audio_->add_device(broken);
  struct Case {
    const char* name;
    std::function<void(Settings&)> arrange;
    std::string bar;
    bool settings_shown;
    bool stands_while_held = false;
  } cases[] = {
      {"blocked application",
       [](Settings& s) {
         s.blockedApps = {"", "NOTES.EXE"};
       },
       "done: Quintava is off in Notes", false},
      {"no focused window, an empty entry",
       [this](Settings& s) {
         s.blockedApps = {""};
         desktop_->focus(std::nullopt);
       },
       "done: Quintava is off in ", false},
      {"offline model missing", [](Settings&) {}, "error: Download the offline model in Settings first",
       true},
      {"cloud provider without key or model", [](Settings& s) { s.provider = "no-such-provider"; },
       "error: Choose a speech engine in Settings", true},
      {"microphone that cannot start",
       [this](Settings& s) {
         s.provider = "local";
         s.inputDevice = "Broken microphone";
         install_offline_model();
       },
       "error: Couldn't start the microphone", false, true},
      {"no microphone at all",
       [this](Settings& s) {
         s.provider = "local";
         s.inputDevice = "Broken microphone";
         audio_->set_list_error("the devices cannot be listed");
       },
       "error: No microphone found", false, true},
  };
  for (const auto& c : cases) {
    log_->clear();
    host_->hide("settings");
    Settings arranged;  // cues on
    c.arrange(arranged);
    settings_->with([&](Settings& s) { s = arranged; });
    hold_talk_keys();
    ASSERT_TRUE(wait_hide_threads_done(idle)) << c.name;  // a hide due 1.8 s after the message has come
    const Lines held = c.stands_while_held ? Lines{c.bar} : Lines{c.bar, "hidden"};
    EXPECT_EQ(bar_lines(log_->events()), held) << c.name;
    clock_->advance(3s);
    release_talk_keys();
    ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).size() == 2; })) << c.name;
    EXPECT_EQ(bar_lines(log_->events()), (Lines{c.bar, "hidden"})) << c.name;
    EXPECT_EQ(host_->window("settings")->visible, c.settings_shown) << c.name;
    EXPECT_EQ(host_->window("settings")->focused, c.settings_shown) << c.name;
  }
  EXPECT_EQ(microphone_->built_streams(), 0u);
  EXPECT_EQ(speakers_->built_streams(), 0u);  // no start cue
  EXPECT_FALSE(recording());
}

TEST_F(ControllerTest, SilentMicrophoneAndRefusedPaste) {
  microphone_->feed(std::vector<float>(16000, 0.0f));
  hold_talk_keys();
  spoken();
  clock_->advance(1s);
  release_talk_keys();
  ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).back() == "hidden"; }));
  EXPECT_EQ(bar_story(log_->events()),
            (Lines{"recording", "error: Desk microphone is silent",
                   "hidden"}));

  // An elevated window refuses the simulated Ctrl+V: the text waits on the clipboard.
  log_->clear();
  desktop_->set_elevated(true);
  speak_for(1s);
  ASSERT_TRUE(wait_hidden_after("done"));
  EXPECT_EQ(bar_story(log_->events()).at(2), "done: Copied: press Ctrl+V to paste");
  EXPECT_EQ(clipboard(), load_history().at(0).text + " ");
}

// The microphone goes away before any sound came: nothing was heard (no silent microphone is
// blamed), and the release of the keys held on starts nothing.
TEST_F(ControllerTest, SoundThatGoesBeforeAnythingWasHeard) {
  settings_->with([](Settings& s) { s.talkMode = "hold"; });
  hold_talk_keys();
  clock_->advance(1s);
  microphone_->inject_error(platform::device_gone_error);
  ASSERT_TRUE(testing::wait_until([&] { return !recording(); }));
  expected_ = controller_->handled();  // the meter's report is an event too
  const Lines story{"recording", "done: Didn't catch that", "hidden"};
  ASSERT_TRUE(log_->wait_until([&](auto& events) { return bar_story(events) == story; }))
      << ::testing::PrintToString(bar_story(log_->events()));
  release_talk_keys();
  EXPECT_FALSE(recording());
  EXPECT_FALSE(processing());
  EXPECT_EQ(bar_story(log_->events()), story);
}

// The cloud road: the fake provider hears what each test scripts, with the key of "custom" in
// the private keyring of scripts/test.
class CloudControllerTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    if (!use_cloud(fake_.base_url())) GTEST_SKIP() << "needs the private keyring of scripts/test";
  }

  // One dictation: the provider hears `transcript` and the chat model answers `reply`.
  void dictate(const std::string& transcript, const std::string& reply, bool alt = false) {
    log_->clear();
    fake_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", transcript}}.dump()}});
    if (!reply.empty()) fake_.script("/chat/completions", {{200, testing::chat_reply(reply)}});
    if (alt) press("Alt");
    microphone_->feed(speech());
    hold_talk_keys();
    spoken();
    clock_->advance(1s);
    // Alt is let go first, so the copy and the paste after the release meet no held Alt (the test
    // clock lets the output's wait for it pass at once).
    if (alt) release("Alt");
    release_talk_keys();
    ASSERT_TRUE(log_->wait_until([](auto& events) {
      auto lines = bar_lines(events);
      return lines.size() > 2 && lines.back() == "hidden";
    }));
  }

  std::vector<std::string> chat_user_texts() { return testing::chat_user_texts(fake_); }

  testing::FakeOpenAi fake_;
};

// The real store, with its reads counted. The suite's tests run side by side on one keyring and
// share the key of "custom"; with `keep_here` set, what is stored from then on stays in this
// process (and is read back from here), so a test that changes a key leaves the others theirs.
class CountingCredentials : public platform::Credentials {
 public:
  explicit CountingCredentials(std::shared_ptr<platform::Credentials> real) : real_(std::move(real)) {}
  platform::CredentialRead read(std::string_view service, std::string_view name) override {
    ++reads;
    {
      std::lock_guard guard(lock_);
      if (auto kept = kept_.find(entry(service, name)); kept != kept_.end()) return {kept->second, ""};
    }
    return real_->read(service, name);
  }
  std::optional<std::string> store(std::string_view service, std::string_view name, std::string_view secret) override {
    if (!keep_here) return real_->store(service, name, secret);
    std::lock_guard guard(lock_);
    kept_[entry(service, name)] = std::string(secret);
    return std::nullopt;
  }
  std::optional<std::string> remove(std::string_view service, std::string_view name) override {
    return real_->remove(service, name);
  }
  std::atomic<int> reads = 0;
  std::atomic<bool> keep_here = false;

 private:
  static std::string entry(std::string_view service, std::string_view name) {
    return std::string(service) + '\n' + std::string(name);
  }

  std::shared_ptr<platform::Credentials> real_;
  std::mutex lock_;
  std::map<std::string, std::string> kept_;
};

TEST_F(CloudControllerTest, TheKeyIsReadOnceADictationAndAChangeCountsFromTheNext) {
  auto counting = std::make_shared<CountingCredentials>(platform::current().credentials);
  platform::current().credentials = counting;
  // The chat road: one read, for the engine check at the start; the transcription and the clean-up
  // send the key read there.
  dictate("um so the cat sat on the mat", "The cat sat on the mat.");
  EXPECT_EQ(counting->reads, 1);
  ASSERT_EQ(fake_.requests().size(), 2u);
  for (const auto& request : fake_.requests()) EXPECT_EQ(request.authorization, "Bearer sk-fake-custom");

  counting->keep_here = true;
  ASSERT_FALSE(store_api_key("custom", "sk-fake-second"));
  dictate("um so the dog sat on the mat", "The dog sat on the mat.");
  EXPECT_EQ(counting->reads, 2);
  ASSERT_EQ(fake_.requests().size(), 4u);
  EXPECT_EQ(fake_.requests()[2].authorization, "Bearer sk-fake-second");
  EXPECT_EQ(fake_.requests()[3].authorization, "Bearer sk-fake-second");
  EXPECT_EQ(text_box(), "The cat sat on the mat. The dog sat on the mat. ");
}

// The key read at the start belongs to the provider of the start. Here the recording starts on a
// provider without a key (the offline model would transcribe it) and the provider becomes
// "custom" while the talk keys are held: the release reads the key of "custom" and sends with it.
TEST_F(CloudControllerTest, AProviderChangedDuringTheRecordingHasItsKeyReadAtTheRelease) {
  ASSERT_FALSE(store_api_key("openai", ""));
  settings_->with([](Settings& s) { s.provider = "openai"; });
  log_->clear();
  fake_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", "the cat sat on the mat"}}.dump()}});
  fake_.script("/chat/completions", {{200, testing::chat_reply("The cat sat on the mat.")}});
  microphone_->feed(speech());
  hold_talk_keys();
  ASSERT_TRUE(recording());
  spoken();
  settings_->with([](Settings& s) { s.provider = "custom"; });
  clock_->advance(1s);
  release_talk_keys();
  ASSERT_TRUE(log_->wait_until([](auto& events) {
    auto lines = bar_lines(events);
    return lines.size() > 2 && lines.back() == "hidden";
  }));
  ASSERT_EQ(fake_.requests().size(), 2u);
  for (const auto& request : fake_.requests()) EXPECT_EQ(request.authorization, "Bearer sk-fake-custom");
  EXPECT_EQ(text_box(), "The cat sat on the mat. ");
}

TEST_F(CloudControllerTest, SpokenEditsOfTheLastDictation) {
  dictate("the cat sat on the mat", "The cat sat on the mat.");
  std::string first = text_box();
  ASSERT_EQ(first.find("cat sat on the mat"), 4u) << first;
  dictate("Change cat to dog.", "");
  EXPECT_EQ(text_box(), first.replace(4, 3, "dog"));
  EXPECT_EQ(load_history().at(0).engine, "voice-edit");
  dictate("Scratch that.", "");
  EXPECT_EQ(text_box(), "");
  EXPECT_EQ(bar_story(log_->events()), (Lines{"recording", "processing", "done: Scratched", "hidden"}));
  EXPECT_EQ(load_history().size(), 2u);
}

TEST_F(CloudControllerTest, KeysWhileFinishingAndTheNextDictationRightAfter) {
  testing::Gate heard;
  int dictations = 0;
  fake_.respond("/audio/transcriptions", [&](const testing::RecordedRequest&) {
    if (++dictations == 1) heard.wait();
    return testing::ScriptedReply{200, nlohmann::json{{"text", "some words"}}.dump()};
  });
  fake_.script("/chat/completions", {{200, testing::chat_reply("First words.")},
                                     {200, testing::chat_reply("Second words.")}});
  clock_->hold_long_sleeps(true);  // each finishing task waits before its final hide
  speak_for(1s);
  heard.wait_arrived();

  // While the first is being finished (the speech service has not answered) Escape changes
  // nothing, and the talk keys start nothing: the bar says the last dictation is still being
  // finished, and goes on saying so.
  press("Escape");
  release("Escape");
  talk_keys_for(1s);
  talk_keys_for(1s);
  EXPECT_FALSE(recording());
  EXPECT_TRUE(processing());
  const std::string still = "processing: Still finishing the last dictation\u2026";
  EXPECT_EQ(bar_story(log_->events()), (Lines{"recording", "processing", still, still}));

  // Once it is done (and still waits to hide the bar) the next dictation starts; the first one's
  // late hide must not blank it.
  heard.open();
  ASSERT_TRUE(clock_->wait_held(1));
  speak_for(1s);
  ASSERT_TRUE(clock_->wait_held(2));
  clock_->hold_long_sleeps(false);
  state_.runtime->join();  // both tasks have ended
  EXPECT_EQ(bar_story(log_->events()), (Lines{"recording", "processing", still, still, "done: 2 words", "recording",
                                              "processing", "done: 2 words", "hidden"}));
  EXPECT_EQ(text_box(), "First words. Second words. ");
  EXPECT_EQ(load_history().size(), 2u);
}

// The microphone or the sound server goes away during a recording: the recording ends at once and
// what was heard goes to the speech service and is pasted, with the bar saying why it ended there.
// Held keys may still be down: nothing is pasted before their release (a Ctrl+V with the Windows key
// held pastes nothing), and the release starts nothing.
TEST_F(CloudControllerTest, WhatWasHeardBeforeTheSoundWentAwayIsPasted) {
  const std::string sentence = "Please put the meeting on Thursday afternoon.";
  struct Case {
    const char* name;
    bool hands_free;
    const char* why;  // the stream's error
    std::string outcome;
  } cases[] = {
      {"held, the microphone unplugged", false, platform::device_gone_error,
       "done: 7 words before the microphone went away"},
      {"hands-free, the sound server gone", true, platform::sound_server_gone_error,
       "done: 7 words before the sound server stopped"},
  };
  int dictations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    desktop_->set_text("");
    fake_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", sentence}}.dump()}});
    fake_.script("/chat/completions", {{200, testing::chat_reply(sentence)}});
    microphone_->feed(speech());
    hold_talk_keys();
    spoken();
    clock_->advance(c.hands_free ? 200ms : 1s);
    if (c.hands_free) release_talk_keys();  // a tap: hands-free
    ASSERT_EQ(recording(), true);

    microphone_->inject_error(c.why);
    ++dictations;
    const auto transcriptions = [&] {
      std::vector<testing::RecordedRequest> sent;
      for (auto& request : fake_.requests())
        if (request.path.ends_with("/audio/transcriptions")) sent.push_back(request);
      return sent;
    };
    ASSERT_TRUE(testing::wait_until([&] { return transcriptions().size() == static_cast<std::size_t>(dictations); }));
    EXPECT_FALSE(recording());
    expected_ = controller_->handled();  // the meter's report is an event too
    if (!c.hands_free) {
      EXPECT_EQ(text_box(), "");
      release_talk_keys();
    }
    ASSERT_TRUE(wait_hidden_after("done"));
    EXPECT_EQ(bar_story(log_->events()), (Lines{"recording", "processing", c.outcome, "hidden"}));
    EXPECT_EQ(text_box(), sentence + " ");
    EXPECT_FALSE(recording());  // the release started nothing

    // The speech service heard the speech.
    const auto request = transcriptions().back();
    auto wav = std::find_if(request.parts.begin(), request.parts.end(),
                            [](const auto& part) { return part.content_type == "audio/wav"; });
    ASSERT_NE(wav, request.parts.end());
    auto sent = platform::virt::parse_wav(std::vector<std::uint8_t>(wav->content.begin(), wav->content.end()));
    ASSERT_TRUE(std::holds_alternative<platform::virt::WavAudio>(sent)) << std::get<std::string>(sent);
    EXPECT_GT(std::get<platform::virt::WavAudio>(sent).samples.size(), speech().size() * 8 / 10);
  }
  EXPECT_EQ(load_history().size(), 2u);
}

TEST_F(CloudControllerTest, AltMakesACommandOnTheSelection) {
  desktop_->set_text("Note: teh cat sat");
  desktop_->select(6, 17);
  desktop_->set_clipboard({platform::ClipboardContent::Kind::Text, "the user's clip"});
  dictate("fix the spelling", "the cat sat", true);
  EXPECT_EQ(text_box(), "Note: the cat sat ");
  EXPECT_EQ(clipboard(), "the user's clip");
  ASSERT_EQ(chat_user_texts().size(), 1u);
  EXPECT_NE(chat_user_texts()[0].find("Selected text:\nteh cat sat"), std::string::npos) << chat_user_texts()[0];
  EXPECT_EQ(load_history().at(0).mode, "command");

  // Alt pressed during a dictation makes it a command without a selection.
  log_->clear();
  fake_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", "write a greeting"}}.dump()}});
  fake_.script("/chat/completions", {{200, testing::chat_reply("Hello!")}});
  microphone_->feed(speech());
  hold_talk_keys();
  spoken();
  press("Alt");
  clock_->advance(1s);
  release("Alt");
  release_talk_keys();
  ASSERT_TRUE(wait_hidden_after("done"));
  EXPECT_EQ(chat_user_texts().at(1).find("Selected text"), std::string::npos);
  EXPECT_EQ(load_history().at(0).mode, "command");
  EXPECT_EQ(text_box(), "Note: the cat sat Hello! ");
}

}  // namespace
}  // namespace quintava
