// The program on the Linux desktop says at its start how to reach it: through the tray icon where a
// tray host shows it, else through the settings window; and it runs there even when the sound server
// answers only later, which it joins when it comes. The program runs as its own process on the test
// process's desktop, whose bus has the test's tray host, or none.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>

// cpp-httplib's names first: Xlib's macros (Success, None) would replace them.
#include "testing/fake_openai.h"
#include "testing/quintava_process.h"

#include "bus_services.h"
#include "platform/linux/tests/sound_server.h"
#include "private_desktop.h"
#include "records/credentials.h"
#include "records/settings.h"
#include "testing/speech_samples.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

// Whether process `pid` shows its recording bar (a window of the notification type; the call
// prompt, the other one, is not offered here).
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool bar_shown(const testing::XProbe& x, pid_t pid) {
  for (long number : x.numbers(x.root(), "_NET_CLIENT_LIST")) {
    const auto window = static_cast<Window>(number);
    const auto owner = x.numbers(window, "_NET_WM_PID");
    const auto types = x.atoms(window, "_NET_WM_WINDOW_TYPE");
    if (!owner.empty() && owner[0] == pid && x.viewable(window) &&
        std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_NOTIFICATION") != types.end())
      return true;
  }
  return false;
}

TEST(DesktopStart, TheStartLineSaysWhetherTheTrayReachesTheProgram) {
  QUINTAVA_NEED_DESKTOP();
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER")) GTEST_SKIP() << "needs the sound server of scripts/test";
  const struct {
    bool tray_host;
    const char* said;
  } cases[] = {
      // (The tray host's answer comes through the event loop, after the set-up that makes the tray.)
      {true, "in any application to dictate; the tray icon's menu has the rest."},
      {false, "No tray shows Quintava's icon on this desktop: its settings window opens at every start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::optional<testing::FakeTrayHost> tray;
    if (c.tray_host) tray.emplace();
    testing_support::TempDir root;
    testing::Installation installation{root.path()};
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.sounds = false;
    testing_support::write_file(installation.data_dir() / "settings.json", serialize_settings_pretty(settings));

    testing::Program program(installation, "start", {{"QUINTAVA_PLATFORM", "linux"}});
    ASSERT_TRUE(testing::wait_until(
        [&] { return program.out().find("Quintava is running.") != std::string::npos || !program.running(); }, 60s))
        << program.err();
    EXPECT_NE(program.out().find(c.said), std::string::npos) << program.out();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0) << program.err();
  }
}

// A login that starts the program before the sound server (or a server that restarts as the
// program starts): the program runs on the Linux desktop and shows its tray, its bar says that the
// sound server isn't answering for as long as the talk keys are held, and once the server comes,
// some seconds later, the program joins it on one connection, and a dictation records, is
// transcribed and is stored, with no new start; on PulseAudio and on PipeWire's PulseAudio server.
TEST(DesktopStart, ASoundServerThatComesLaterIsJoinedAndADictationWorks) {
  QUINTAVA_NEED_DESKTOP();
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER")) GTEST_SKIP() << "needs the sound server of scripts/test";
  testing_support::TempDir root;
  if (auto failed = testing::start_private_keyring(root.path() / "keyring")) GTEST_SKIP() << *failed;
  ASSERT_EQ(store_api_key("custom", "sk-test"), std::nullopt);
  const std::string heard = "Please put the meeting on Thursday afternoon.";
  const auto speech = testing::speech_samples(root.path(), heard);
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox failed";
  testing::FakeOpenAi provider;
  provider.respond("/audio/transcriptions", [heard](const testing::RecordedRequest&) {
    return testing::ScriptedReply{200, nlohmann::json{{"text", heard}, {"language", "en"}}.dump()};
  });
  testing::FakeTrayHost tray;
  const testing::XProbe x;

  for (const auto kind : {lnx_test::SoundServerKind::pulseaudio, lnx_test::SoundServerKind::pipewire}) {
    SCOPED_TRACE(lnx_test::kind_name(kind));
    if (auto why = lnx_test::sound_server_kind_missing(kind)) {
      ADD_FAILURE() << *why;
      continue;
    }
    const auto folder = root.path() / lnx_test::kind_name(kind);
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "microphone.fifo").string();
    lnx_test::PrivateSoundServer server(folder, lnx_test::speakers_and_microphone(fifo), kind);  // PULSE_SERVER
    testing::Installation installation{folder};
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.sounds = false;
    settings.talkMode = "hold";
    settings.provider = "custom";
    settings.baseUrl = provider.base_url();
    testing_support::write_file(installation.data_dir() / "settings.json", serialize_settings_pretty(settings));
    const std::size_t asked_before = provider.requests().size();

    const auto items_before = tray.items();
    testing::Program program(installation, "late", {{"QUINTAVA_PLATFORM", "linux"}});
    ASSERT_TRUE(testing::wait_until(
        [&] { return program.err().find("No sound server answers yet") != std::string::npos || !program.running(); },
        60s))
        << program.err();
    EXPECT_NE(program.err().find("Quintava runs on the Linux desktop (the X display answers)."), std::string::npos)
        << program.err();
    // Its own tray item (the last program's may still be listed).
    EXPECT_TRUE(testing::wait_until([&] {
      const auto items = tray.items();
      return std::any_of(items.begin(), items.end(),
                         [&](const std::string& item) { return !contains(items_before, item); }) ||
             !program.running();
    }, 60s)) << program.err();
    // Meanwhile the talk keys held longer than a message stands: the bar says why nothing is heard
    // until they are let go. (Keys held before the program's hook listens are no press: they are
    // let go and pressed again until one is.)
    bool shown = false;
    for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
      ASSERT_TRUE(lnx_test::run("xdotool keydown Control_L Super_L"));
      shown = testing::wait_until([&] { return bar_shown(x, program.pid()); }, 5s);
      if (!shown) {
        ASSERT_TRUE(lnx_test::run("xdotool keyup Super_L Control_L"));
      }
    }
    ASSERT_TRUE(shown) << program.err();
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(bar_shown(x, program.pid())) << "the bar went while the keys were held";
    ASSERT_TRUE(lnx_test::run("xdotool keyup Super_L Control_L"));
    EXPECT_TRUE(testing::wait_until([&] { return !bar_shown(x, program.pid()); })) << program.err();
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_TRUE(server.pactl("set-default-source microphone"));
    // Who records is followed on the same connection as the sound.
    ASSERT_TRUE(testing::wait_until([&] { return lnx_test::program_connections(server) == 1; }, 60s))
        << program.err();

    ASSERT_TRUE(lnx_test::run("xdotool keydown Control_L Super_L"));
    const bool recording = testing::wait_until([&] {
      auto streams = server.pactl("list short source-outputs");
      return streams && !streams->empty();
    });
    EXPECT_TRUE(recording) << program.err();
    if (recording) {
      std::vector<float> said = speech;
      said.resize(said.size() + 8000, 0.0f);
      EXPECT_TRUE(lnx_test::write_fifo(fifo, lnx_test::to_pcm16(said)));
      std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(lnx_test::run("xdotool keyup Super_L Control_L"));
    EXPECT_TRUE(testing::wait_until([&] {
      const auto history = testing_support::read_file(installation.data_dir() / "history.json");
      return history.find("Thursday afternoon") != std::string::npos;
    })) << program.err();
    const auto requests = provider.requests();
    EXPECT_TRUE(std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(asked_before), requests.end(),
                            [](const testing::RecordedRequest& r) { return r.path.ends_with("/audio/transcriptions"); }));
    EXPECT_EQ(lnx_test::program_connections(server), 1u);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0) << program.err();
  }
}

}  // namespace
}  // namespace quintava
