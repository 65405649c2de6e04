#pragma once
// What the sync tests share: the real Secret Service with entry names of this test alone, a data
// folder of its own, a task runtime, the loopback sync service, and a record of sent events.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/random.h"
#include "pages/events.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "records/credentials.h"
#include "services/sync_run.h"
#include "services/sync_state.h"
#include "testing/fake_sync_service.h"
#include "testing/prefixed_credentials.h"
#include "testing/settings_test_support.h"

namespace quintava::sync_testing {

class RecordingSink : public EventSink {
 public:
  bool send(std::string_view window, std::string_view event, const nlohmann::json&) override {
    std::lock_guard guard(lock_);
    events_.push_back(std::string(window) + " " + std::string(event));
    return true;
  }
  std::vector<std::string> events() {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> events_;
};

class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUINTAVA_KEYRING_HOME") && !std::getenv("QUINTAVA_CREDENTIAL_TESTS"))
      GTEST_SKIP() << "needs the private keyring of scripts/test";
    saved_credentials_ = platform::current().credentials;
    platform::current().credentials = std::make_shared<testing::PrefixedCredentials>("test-" + new_uuid_v4() + "-");
    set_event_sink(sink_);
    sync_state().reset();
    app_.runtime = runtime().get_executor();
    app_.service.base = service_.base();
    app_.service.times.first_byte = std::chrono::seconds(10);
    app_.service.times.stall = std::chrono::seconds(10);
  }
  void TearDown() override {
    if (!saved_credentials_) return;
    wait_for_runs();
    credential_set(kSyncCodeEntry, "");
    set_event_sink(nullptr);
    platform::current().credentials = saved_credentials_;
  }

  // The task runtime, alive until the process ends as the program's own is: a task still winding
  // down after a test must find it.
  static boost::asio::thread_pool& runtime() {
    static auto* pool = new boost::asio::thread_pool(4);
    return *pool;
  }

  // Blocks until every run started so far has ended.
  static void wait_for_runs() { sync_state().wait_for_runs_before(std::numeric_limits<std::uint64_t>::max()); }

  // One whole run with the stored code, waited for.
  SyncState run_and_wait() {
    run_sync(app_, settings_);
    wait_for_runs();
    return sync_state().copy();
  }

  Settings shared_copy() { return settings_->copy(); }

  testing_support::TempDir root_;
  // settings.json goes to a folder of this test; XDG_DATA_HOME stays, as the Secret Service client
  // looks up its collections through it.
  testing_support::ScopedEnv config_{"XDG_CONFIG_HOME", (root_.path() / "config").string()};
  testing::FakeSyncService service_;
  SyncApp app_;
  Shared<Settings> settings_ = make_shared_guarded(Settings{});
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<platform::Credentials> saved_credentials_;
};

}  // namespace quintava::sync_testing
