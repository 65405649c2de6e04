// The settings page on the Linux desktop names the desktop's own services: an API key is kept in the
// desktop's keyring (the Secret Service), not in Windows Credential Manager.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "desktop_host_session.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "private_desktop.h"
#include "program_commands.h"
#include "records/settings_file.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/program_runtime.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;

// A store that holds a key for every entry: the process's private session bus runs no keyring.
class EveryKeyStored : public Credentials {
 public:
  CredentialRead read(std::string_view, std::string_view) override { return {std::string("sk-stored"), ""}; }
  std::optional<std::string> store(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::optional<std::string> remove(std::string_view, std::string_view) override { return {}; }
};

TEST(DesktopTexts, TheSettingsPageSaysTheKeyIsInTheKeyring) {
  QUINTAVA_NEED_DESKTOP();
  testing_support::TempDir root;
  testing_support::DataFolders folders{root.path()};
  const auto saved = current().credentials;
  current().credentials = std::make_shared<EveryKeyStored>();
  AppState state = make_app_state(load_settings());
  boost::asio::thread_pool& tasks = *new boost::asio::thread_pool(2);  // outlives the handlers' late work
  {
    const auto context = build_app_context(embedded_pages());
    testing::DesktopHostSession session(page_host_setup(context));
    ASSERT_TRUE(session.host) << session.error;
    testing::serve_program_commands(session.host, context, state, tasks);
    session.host->show("settings");
    EXPECT_TRUE(testing::wait_until([&] {
      return session.run_in_page("settings", "return document.getElementById('keyState').textContent") ==
             json("Key saved in your keyring.");
    })) << session.run_in_page("settings", "return document.getElementById('keyState').textContent").value_or("?");
  }
  current().credentials = saved;
}

}  // namespace
}  // namespace quintava::platform::lnx
