// The General tab's microphone list on the desktop follows the sound server: a microphone plugged in
// while the settings window is open is listed once the window is shown again or the list is opened,
// and one unplugged is listed no more; the stored choice of one that is not connected stays chosen,
// shown as not connected. Microphones of the test's own on the suite's sound server (PulseAudio), and
// on a PipeWire of the test's own with its PulseAudio server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <boost/asio/thread_pool.hpp>

#include "desktop_host_session.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "pages/settings_window.h"
#include "platform/linux/pulse_devices.h"
#include "platform/linux/tests/sound_server.h"
#include "platform/platform.h"
#include "private_desktop.h"
#include "program_commands.h"
#include "records/settings_file.h"
#include "shell/app_state.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;

class DesktopMicrophones : public ::testing::TestWithParam<lnx_test::SoundServerKind> {};

TEST_P(DesktopMicrophones, TheListFollowsTheMicrophonesOfTheSoundServer) {
  QUINTAVA_NEED_DESKTOP();
  if (auto why = lnx_test::sound_server_kind_missing(GetParam())) GTEST_SKIP() << *why;
  testing_support::TempDir root;
  testing_support::DataFolders folders{root.path()};
  // PipeWire: a server of the test's own, which its microphones' modules (pactl) go to as well.
  std::optional<lnx_test::PrivateSoundServer> pipewire;
  if (GetParam() == lnx_test::SoundServerKind::pipewire) {
    pipewire.emplace(root.path(), std::vector<std::string>{}, GetParam());
    ASSERT_TRUE(pipewire->start()) << pipewire->log();
  }
  const auto saved = current().audio;
  current().audio = std::make_shared<PulseAudioSystem>();
  AppState state = make_app_state(load_settings());
  boost::asio::thread_pool& tasks = *new boost::asio::thread_pool(2);  // outlives the handlers' late work
  {
    const auto context = build_app_context(embedded_pages());
    testing::DesktopHostSession session(page_host_setup(context));
    ASSERT_TRUE(session.host) << session.error;
    testing::serve_program_commands(session.host, context, state, tasks);
    // The list's choices as [value, text], and its value.
    auto list = [&] {
      return session.run_in_page("settings", R"(
        const list = document.getElementById('inputDevice');
        return {options: [...list.options].map((o) => [o.value, o.textContent]), value: list.value};)")
          .value_or(json::object());
    };
    auto offered = [&](const std::string& value, const std::string& text) {
      const json shown = list();
      const json options = shown.is_object() ? shown.value("options", json::array()) : json::array();
      return std::find(options.begin(), options.end(), json::array({value, text})) != options.end();
    };
    // The window closed (hidden) and later shown again, as the tray shows it.
    auto shown_again = [&] {
      session.host->hide("settings");
      ASSERT_TRUE(testing::wait_until([&] { return session.run_in_page("settings", "return document.hidden") == json(true); }));
      show_settings_window(*session.host);
    };
    auto chosen = [&] { return state.settings->with([](const Settings& s) { return s.inputDevice; }); };

    show_settings_window(*session.host);
    ASSERT_TRUE(testing::wait_until([&] { return offered("", "Automatic"); })) << list();

    // Plugged in while the window is open: listed once it is shown again. The user chooses it.
    lnx_test::TestSource headset(root.path(), 16000, 1);
    ASSERT_TRUE(headset.loaded());
    const std::string name = headset.description();
    shown_again();
    ASSERT_TRUE(testing::wait_until([&] { return offered(name, name); })) << list();
    ASSERT_TRUE(session.run_in_page("settings", "const list = document.getElementById('inputDevice'); list.value = '" +
                                                    name + "'; list.dispatchEvent(new Event('change')); return true;"));
    ASSERT_TRUE(testing::wait_until([&] { return chosen() == name; }));

    // Unplugged: listed as not connected, and still the choice, in the page and in the settings.
    headset.remove();
    shown_again();
    EXPECT_TRUE(testing::wait_until([&] { return offered(name, name + " (not connected)"); })) << list();
    EXPECT_FALSE(offered(name, name));
    EXPECT_EQ(list().value("value", ""), name);
    EXPECT_EQ(chosen(), name);

    // Another plugged in while the window stays shown: listed once the list is opened.
    lnx_test::TestSource desk(root.path(), 48000, 2);
    ASSERT_TRUE(desk.loaded());
    ASSERT_TRUE(session.run_in_page("settings", R"(
      document.querySelector('nav [data-tab=general]').click();
      document.getElementById('inputDevice').focus();
      return document.activeElement.id;)") == json("inputDevice"));
    EXPECT_TRUE(testing::wait_until([&] { return offered(desk.description(), desk.description()); })) << list();
  }
  current().audio = saved;
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopMicrophones,
                         ::testing::Values(lnx_test::SoundServerKind::pulseaudio, lnx_test::SoundServerKind::pipewire),
                         [](const auto& info) { return lnx_test::kind_name(info.param); });

}  // namespace
}  // namespace quintava::platform::lnx
