// The program as a user runs it: started as its own process with a private data folder, driven
// through its control surface, and ended by the tray, by Ctrl+C or by a failure of its start.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/meeting.h"
#include "platform/instance.h"

#include "records/credentials.h"
#include "records/history.h"
#include "records/settings.h"
#include "testing/fake_openai.h"
#include "testing/quintava_process.h"
#include "testing/speech_samples.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using testing::Installation;
using testing::Program;

class ProgramTest : public ::testing::Test {
 protected:
  testing_support::TempDir root_;
  Installation installation_{root_.path()};
};

TEST_F(ProgramTest, FirstStartShowsTheSettingsWindowAndTheTrayQuitEndsWithZeroWritingNothing) {
  Program program(installation_, "first");
  ASSERT_TRUE(program.wait_ready()) << program.err();

  auto tray = program.control("GET", "/__control/tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ((*tray)["items"].size(), 11u);
  EXPECT_EQ((*tray)["items"][0]["text"], "Hold Ctrl + Win to dictate \u00B7 tap for hands-free");
  auto settings = program.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE((*settings)["visible"].get<bool>()) << "onboarded is false on a first start";
  EXPECT_NE(program.out().find("/settings.html?token="), std::string::npos) << program.out();
  // The setup hook records the first start; its files are in place before the snapshot.
  ASSERT_TRUE(testing::wait_for_file(installation_.data_dir() / "milestones.json"));
  EXPECT_EQ(testing_support::read_file(installation_.data_dir() / "milestones.json"), R"({"installed":[0,false]})");
  EXPECT_TRUE(std::filesystem::exists(installation_.data_dir() / "installed-at"));

  const auto before = testing::folder_contents(root_.path() / "config");
  program.control("POST", "/__control/tray/quit/click");  // the process may end before it answers
  EXPECT_EQ(program.wait_exit(20s), 0);
  EXPECT_EQ(testing::folder_contents(root_.path() / "config"), before) << "quitting saves nothing";
}

// Nothing of the start waits for the history, however long reading it takes: a history.json that
// never finishes reading (a pipe no one writes to) leaves the program starting and quitting as usual.
TEST_F(ProgramTest, TheStartDoesNotWaitForTheHistory) {
  std::filesystem::create_directories(installation_.data_dir());
  ASSERT_EQ(::mkfifo((installation_.data_dir() / "history.json").c_str(), 0600), 0);
  Program program(installation_, "history");
  ASSERT_TRUE(program.wait_ready()) << program.err();
  EXPECT_TRUE(program.control("GET", "/__control/tray"));
  program.control("POST", "/__control/tray/quit/click");
  EXPECT_EQ(program.wait_exit(20s), 0) << program.err();
}

TEST_F(ProgramTest, ASecondStartShowsTheRunningInstancesWindowAndLeavesWithZero) {
  Program first(installation_, "first");
  ASSERT_TRUE(first.wait_ready()) << first.err();
  ASSERT_TRUE(first.control("POST", "/__control/windows/settings/close"));
  ASSERT_TRUE(first.control("POST", "/__control/windows/settings/show"));
  ASSERT_TRUE(first.control("POST", "/__control/windows/settings/minimize"));

  Program second(installation_, "second");
  EXPECT_EQ(second.wait_exit(30s), 0) << second.err();
  EXPECT_NE(second.err().find("already running"), std::string::npos) << second.err();
  auto settings = first.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE((*settings)["visible"].get<bool>());
  EXPECT_FALSE((*settings)["minimised"].get<bool>());
  EXPECT_TRUE((*settings)["focused"].get<bool>());
  EXPECT_TRUE(first.running());

  // The socket takes only what a second start sends: a request for another window is refused.
  {
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (root_.path() / "run").string());
    EXPECT_FALSE(platform::ask_running_instance_to_show(installation_.data_dir(), "offer", 0s));
    EXPECT_TRUE(platform::ask_running_instance_to_show(installation_.data_dir(), "settings", 30s));
  }
  auto offer = first.window("offer");
  ASSERT_TRUE(offer);
  EXPECT_FALSE((*offer)["visible"].get<bool>());

  first.signal(SIGINT);  // Ctrl+C
  EXPECT_EQ(first.wait_exit(20s), 0);
}

TEST_F(ProgramTest, AnApplicationThatCannotBeBuiltIsFatalWithCode101) {
  // A file where the data folder should be: the page host cannot write its file there.
  testing_support::write_file(installation_.data_dir(), "not a folder");
  Program program(installation_, "blocked");
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_NE(program.err().find("error while running Quintava: "), std::string::npos) << program.err();
}

TEST_F(ProgramTest, AFailedStartLeavesItsCrashReport) {
  // A folder where the page host's file should be: the host cannot write it.
  std::filesystem::create_directories(installation_.data_dir() / "page-host.json");
  Program program(installation_, "blocked");
  EXPECT_EQ(program.wait_exit(30s), 101);
  const std::string report = testing_support::read_file(installation_.data_dir() / "last-crash.txt");
  EXPECT_TRUE(report.starts_with("panic: panicked at ")) << report;
  EXPECT_NE(report.find(":\nerror while running Quintava: "), std::string::npos) << report;
  EXPECT_NE(report.find("\nversion 0.10.0\n   0: "), std::string::npos) << report;
  EXPECT_NE(program.err().find("fatal error at "), std::string::npos) << program.err();
}

// JSON nested far deeper than anything the program reads, sent where it takes JSON from outside: a
// page's call, the consent store's values (which the store keeps as text) and a window's resize.
// Each is refused with its reason, and the program lives on.
TEST_F(ProgramTest, DeeplyNestedJsonIsRefusedWhereverItArrivesAndTheProgramLives) {
  Program program(installation_, "deep");
  ASSERT_TRUE(program.wait_ready()) << program.err();
  const auto file = nlohmann::json::parse(testing_support::read_file(installation_.data_dir() / "page-host.json"));
  const int port = file["port"].get<int>();
  const std::string page = file["pages"]["settings"].get<std::string>();
  const httplib::Headers call_headers = {{"Origin", "http://127.0.0.1:" + std::to_string(port)},
                                         {"X-Quintava-Token", page.substr(page.find("token=") + 6)}};
  const httplib::Headers control_headers = {{"Authorization", "Bearer " + file["control"].get<std::string>()}};
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60s);
  int number = 0;
  for (std::size_t depth : {100'000, 1'000'000}) {
    SCOPED_TRACE(depth);
    auto headers = call_headers;
    headers.emplace("X-Quintava-Call", "settings deep " + std::to_string(++number));
    auto call = client.Post("/__host/ipc/save_settings", headers, "{\"settings\":" + arrays(depth) + "}",
                            "application/json");
    ASSERT_TRUE(call) << program.err();
    EXPECT_EQ(call->status, 400);
    EXPECT_EQ(nlohmann::json::parse(call->body),
              "Command save_settings has an unreadable payload: nested more than 128 levels deep");
    const std::pair<std::string, std::string> controls[] = {
        {"/__control/consent", R"({"name":"microphone","values":{"x":)" + arrays(depth) + "}}"},
        {"/__control/windows/settings/resize", R"({"height":600,"width":)" + arrays(depth) + "}"},
    };
    for (const auto& [path, body] : controls) {
      auto answer = client.Post(path, control_headers, body, "application/json");
      ASSERT_TRUE(answer) << path << "\n" << program.err();
      EXPECT_EQ(answer->status, 400) << path;
      EXPECT_EQ(nlohmann::json::parse(answer->body), "The body is not readable JSON: nested more than 128 levels deep");
    }
  }
  EXPECT_TRUE(program.control("GET", "/__control/tray")) << program.err();
  program.control("POST", "/__control/tray/quit/click");
  EXPECT_EQ(program.wait_exit(20s), 0);
}

// A whole dictation through the control surface, with a loopback provider for the speech: the
// focused application, a spoken WAV on the microphone, the talk keys, the text pasted. (The offline
// road needs a model file of the real size, which the tests cannot make for a separate process;
// the dictation's own end-to-end suite covers it in process.)
TEST_F(ProgramTest, ADictationThroughTheControlSurfacePastesTheTextAndStoresIt) {
  const auto speech = testing::speech_samples(root_.path(), "Hello from the test microphone, this is one dictation.");
  ASSERT_GT(speech.size(), 16000u) << "espeak-ng and sox are needed";
  testing::FakeOpenAi provider;
  const std::string heard = "Hello from the test microphone, this is one dictation.";
  provider.script("/audio/transcriptions", {{200, nlohmann::json{{"text", heard}, {"language", "en"}}.dump()}});
  provider.script("/chat/completions", {{200, testing::chat_reply(heard)}});
  store_api_key("custom", "sk-fake-custom");  // the convention of the suite's loopback provider

  Settings settings = default_settings();
  settings.provider = "custom";
  settings.baseUrl = provider.base_url();
  settings.onboarded = true;
  settings.sounds = false;
  settings.talkMode = "toggle";  // hands-free: the pause after the speech ends the recording
  testing_support::write_file(installation_.data_dir() / "settings.json", serialize_settings_pretty(settings));

  Program program(installation_, "dictation");
  ASSERT_TRUE(program.wait_ready()) << program.err();
  ASSERT_TRUE(program.control("POST", "/__control/desktop/focus",
                              {{"title", "Notes"}, {"exePath", "C:\\Apps\\notes.exe"}, {"description", "Notes"}}));
  ASSERT_TRUE(program.control("POST", "/__control/audio/microphone", {{"wav", (root_.path() / "speech.wav").string()}}));
  // A tap of the talk keys starts the recording, which shows the bar. The keyboard hook starts
  // listening just after the tray appears; the tap waits for it.
  auto desktop = [&] { return program.control("GET", "/__control/desktop").value_or(nlohmann::json::object()); };
  auto bar_shown = [&] {
    auto bar = program.window("pill");
    return bar && (*bar)["visible"].get<bool>();
  };
  ASSERT_TRUE(testing::wait_until([&] { return desktop().value("keyboardHook", false); }, 60s)) << program.err();
  for (const char* action : {"press", "release"})
    for (const char* key : {"ControlLeft", "MetaLeft"})
      ASSERT_TRUE(program.control("POST", std::string("/__control/keys/") + action, {{"key", key}})) << action << key;
  ASSERT_TRUE(testing::wait_until(bar_shown, 60s)) << program.err();

  std::string pasted;
  testing::wait_until([&] {
    const auto box = desktop()["textBox"];
    pasted = box.is_object() ? box.value("text", "") : "";
    return !pasted.empty();
  }, 60s);
  // The clean-up road formats the heard text; its words arrive.
  EXPECT_NE(pasted.find("test microphone, this is one dictation."), std::string::npos) << pasted << "\n" << program.err();
  const auto requests = provider.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].path.ends_with("/audio/transcriptions"));
  EXPECT_EQ(requests[0].authorization, "Bearer sk-fake-custom");

  ASSERT_TRUE(testing::wait_for_file(installation_.data_dir() / "history.json"));
  auto history = read_history_json(testing_support::read_file(installation_.data_dir() / "history.json"));
  ASSERT_TRUE(history) << history.error;
  ASSERT_EQ(history.value->size(), 1u);
  EXPECT_EQ((*history.value)[0].appName, "Notes");

  program.control("POST", "/__control/tray/quit/click");
  EXPECT_EQ(program.wait_exit(20s), 0);
}

// Ending the program during a meeting: an end signal stops and stores the meeting with what was
// transcribed, and the program ends with 0; a kill leaves the record "recording", which the next
// start marks "interrupted", and any temporary file of a write it cut short, which that start removes.
TEST_F(ProgramTest, AnEndSignalDuringAMeetingStoresItAndTheNextStartMarksOneLeftRecording) {
  const auto speech = testing::speech_samples(root_.path(), "We agreed to ship the build on Friday.");
  ASSERT_GT(speech.size(), 16000u) << "espeak-ng and sox are needed";
  testing::FakeOpenAi provider;
  provider.respond("/audio/transcriptions", [](const testing::RecordedRequest&) -> testing::ScriptedReply {
    return {200, nlohmann::json{{"text", "We agreed to ship the build on Friday."},
                                {"segments", {{{"text", "We agreed to ship the build on Friday."},
                                               {"start", 0.0},
                                               {"end", 1.0}}}}}
                     .dump()};
  });
  store_api_key("custom", "sk-fake-custom");  // the convention of the suite's loopback provider
  Settings settings = default_settings();
  settings.provider = "custom";
  settings.baseUrl = provider.base_url();
  settings.onboarded = true;
  settings.sounds = false;
  testing_support::write_file(installation_.data_dir() / "settings.json", serialize_settings_pretty(settings));
  auto stored = [&] {
    auto read = read_meetings_json(testing_support::read_file(installation_.data_dir() / "meetings.json"));
    return read ? *read.value : std::vector<Meeting>{};
  };
  // Starts a meeting through the tray: its record is stored at the front, "recording".
  auto start_meeting = [&](Program& program) {
    if (!program.wait_ready()) return false;
    const std::size_t before = stored().size();
    program.control("POST", "/__control/tray/meeting/click");
    return testing::wait_until(
        [&] {
          auto meetings = stored();
          return meetings.size() == before + 1 && meetings[0].status == "recording";
        },
        60s);
  };


  {
    Program program(installation_, "signal");
    ASSERT_TRUE(start_meeting(program)) << program.err();
    ASSERT_TRUE(program.control("POST", "/__control/audio/microphone", {{"wav", (root_.path() / "speech.wav").string()}}));
    // The microphone has delivered the whole sentence to the meeting.
    ASSERT_TRUE(testing::wait_until(
        [&] { return program.control("GET", "/__control/audio").value_or(nlohmann::json::object()).value("microphoneDelivered", false); },
        60s));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0) << program.err();
  }
  auto meetings = stored();
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(meetings[0].status, "interrupted");
  EXPECT_EQ(meetings[0].transcript, "[0:00] You: We agreed to ship the build on Friday.");
  EXPECT_GT(meetings[0].duration, 0.0);
  EXPECT_THAT(meetings[0].error.value_or(""), ::testing::StartsWith("Quintava was closed during this meeting."));

  {
    Program program(installation_, "killed");
    ASSERT_TRUE(start_meeting(program)) << program.err();
    program.signal(SIGKILL);
    program.wait_exit(60s);
  }
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[0].status, "recording");
  // A write the kill cut short leaves its temporary file; the next start removes it.
  const auto left = installation_.data_dir() / "meetings.tmp.99999-0";
  testing_support::write_file(left, "[\n  {");
  {
    Program program(installation_, "after");
    ASSERT_TRUE(program.wait_ready()) << program.err();
    program.control("POST", "/__control/tray/quit/click");
    EXPECT_EQ(program.wait_exit(20s), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(left));
  meetings = stored();
  ASSERT_EQ(meetings.size(), 2u);
  EXPECT_EQ(meetings[0].status, "interrupted");
  EXPECT_EQ(meetings[0].error, "Quintava ended during this meeting. Its recording could not be saved.");
  EXPECT_EQ(meetings[1].transcript, "[0:00] You: We agreed to ship the build on Friday.");
}

}  // namespace
}  // namespace quintava
