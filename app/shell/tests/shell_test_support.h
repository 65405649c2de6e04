#pragma once
// What the shell tests share: a private data folder, a running page host over the program's own
// context, a recorder of the events sent to the pages, and calls of commands with their answers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "platform/page_host.h"
#include "platform/platform.h"
#include "records/data_dir.h"
#include "base/random.h"
#include "common/runtime.h"
#include "services/sync_state.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "testing/event_recorder.h"
#include "testing/fake_sync_service.h"
#include "testing/prefixed_credentials.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::shell_testing {

using nlohmann::json;

using testing::EventRecorder;
using testing::SentEvent;

// A command's answer as the page receives it.
struct PageAnswer {
  bool ok = false;
  json value;
};

inline std::ostream& operator<<(std::ostream& out, const PageAnswer& answer) {
  return out << (answer.ok ? "resolved " : "rejected ") << answer.value.dump();
}

// A private data folder, credential entries of the test's own, the program's page host on it with
// its event loop running, the events recorded in place of the pages, and a loopback sync service.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_credentials_ = std::exchange(platform::current().credentials,
                                       std::make_shared<testing::PrefixedCredentials>("test-" + new_uuid_v4() + "-"));
    sync_state().reset();
    auto started = platform::start_page_host(page_host_setup(context_), app_data_dir().string());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PageHost>>(started))
        << std::get<std::string>(started);
    app_ = std::get<std::shared_ptr<platform::PageHost>>(std::move(started));
    set_event_sink(events_);
    loop_ = std::async(std::launch::async, [app = app_] { return app->run(); });
  }

  void TearDown() override {
    // Work a command left on the blocking pool (the sync run a save starts) may still use the
    // services this test replaced: it ends before they are put back.
    testing::wait_until([] { return blocking_pool().idle() == blocking_pool().threads(); }, std::chrono::seconds(10));
    sync_state().wait_for_runs_before(std::numeric_limits<std::uint64_t>::max());
    platform::current().credentials = saved_credentials_;
    set_event_sink(nullptr);
    if (app_) app_->exit(0);
    if (loop_.valid()) loop_.wait();
  }

  CommandContext context(const AppState& state) {
    return {app_, state, tasks_.get_executor(), [permissions = build_permission_set()](auto command, auto window) {
              return permissions.allows_program_command(command, window);
            }};
  }
  // The program's table, with its sync going to the loopback service.
  CommandTable commands() { return program_commands({tasks_.get_executor(), {sync_service_.base()}}); }

  // Calls a command of `table` as a page would, and waits for its answer.
  PageAnswer call(const CommandTable& table, const std::string& name, platform::Payload payload,
                  const AppState& state) {
    auto answered = std::make_shared<std::promise<PageAnswer>>();
    auto future = answered->get_future();
    platform::Reply reply(name, [answered](bool ok, const json& value) { answered->set_value({ok, value}); });
    const bool known = invoke_handler(table, context(state), {name, std::move(payload), "settings", reply});
    reply = {};
    if (!known) return {false, "unknown"};
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  }

  // A POST to the host's control surface, as a person or a test drives the desktop; the status.
  int control_post(const std::string& path, const std::string& body = "{}") {
    auto file = json::parse(testing_support::read_file(app_data_dir() / "page-host.json"));
    httplib::Client client("127.0.0.1", file["port"].get<int>());
    auto result = client.Post(path, {{"Authorization", "Bearer " + file["control"].get<std::string>()}}, body,
                              "application/json");
    return result ? result->status : 0;
  }

  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
  AppContext context_ = build_app_context(embedded_pages());
  std::shared_ptr<platform::PageHost> app_;
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
  std::future<int> loop_;  // the event loop's exit code
  // Where the task commands and the sync runs go; alive until the process ends, as the program's
  // own runtime is, so that a task still winding down after a test finds it.
  boost::asio::thread_pool& tasks_ = *new boost::asio::thread_pool(2);
  testing::FakeSyncService sync_service_;
  std::shared_ptr<platform::Credentials> saved_credentials_;
};

// Waits until `done` holds, for up to 10 s; answers whether it did.
inline bool eventually(const std::function<bool()>& done) { return testing::wait_until(done, std::chrono::seconds(10)); }

}  // namespace quintava::shell_testing
