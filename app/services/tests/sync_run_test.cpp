#include "services/sync_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "common/runtime.h"
#include "platform/clock.h"
#include "records/settings_file.h"
#include "services/sync_bridge.h"
#include "sync/blob.h"
#include "sync_fixture.h"
#include "testing/gate.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using sync_testing::SyncFixture;
using Call = testing::FakeSyncService::Call;
using testing::Gate;

constexpr std::string_view kCode = "ABCDEFGHJKMNPQRS";

const SyncKey& test_key() {
  static const SyncKey key = *derive_sync_key(kCode);
  return key;
}

class SyncRunTest : public SyncFixture {
 protected:
  void store_code() { credential_set(kSyncCodeEntry, std::string(kCode)); }
  void put_remote(const Payload& payload) { service_.put_copy(test_key().id, encrypt_payload(test_key(), payload)); }
  std::optional<Payload> remote() {
    auto blob = service_.copy(test_key().id);
    if (!blob) return std::nullopt;
    return decrypt_payload(test_key(), *blob);
  }
};

TEST_F(SyncRunTest, WithoutACodeNothingRuns) {
  for (std::string stored : {"", "5TNW-8HPZ"}) {
    credential_set(kSyncCodeEntry, stored);
    SyncState state = run_and_wait();
    if (stored.empty()) {
      EXPECT_FALSE(state.busy);
      EXPECT_FALSE(state.error);
    } else {
      EXPECT_EQ(state.error, kSyncInvalidCode);  // not a valid code: no request either
    }
  }
  EXPECT_TRUE(service_.calls().empty());
}

TEST_F(SyncRunTest, FirstRunUploadsTheLocalDataAndASecondOneOnlyFetches) {
  store_code();
  settings_->with([](Settings& s) {
    s.dictionary = {"Quintava"};
    s.appTones = {{"code.exe", Tone::formal}};
  });

  SyncState state = run_and_wait();
  EXPECT_EQ(state.error, std::nullopt);
  ASSERT_TRUE(state.lastSynced);
  EXPECT_EQ(state.lastSynced->size(), 5u);
  EXPECT_FALSE(state.busy);
  auto calls = service_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].id, test_key().id);
  EXPECT_EQ(calls[1].method, "PUT");
  EXPECT_EQ(calls[1].content_type, "application/json");
  EXPECT_EQ(calls[1].body, R"({"data":")" + *service_.copy(test_key().id) + R"(","id":")" + test_key().id + R"("})");
  EXPECT_EQ(remote(), payload_from_settings(shared_copy()));
  EXPECT_TRUE(sink_->events().empty());  // nothing was added locally

  run_and_wait();
  EXPECT_EQ(service_.count("GET"), 2u);
  EXPECT_EQ(service_.count("PUT"), 1u);
}

TEST_F(SyncRunTest, RemoteDataIsMergedInWrittenAndAnnounced) {
  store_code();
  settings_->with([](Settings& s) { s.dictionary = {"Foo"}; });
  // The service holds everything local and more: nothing to upload.
  put_remote(Payload{1, {"foo", "Bar"}, {{"brb", "be right back"}}, {{"Code.exe", "Code", "casual"}}});

  SyncState state = run_and_wait();
  EXPECT_EQ(state.error, std::nullopt);
  Settings merged = shared_copy();
  EXPECT_EQ(merged.dictionary, (std::vector<std::string>{"Foo", "Bar"}));
  EXPECT_EQ(merged.snippets, (std::vector<Snippet>{{"brb", "be right back"}}));
  EXPECT_EQ(merged.appTones, (AppTones{{"code.exe", Tone::casual}}));
  EXPECT_EQ(load_settings(), merged);
  EXPECT_EQ(sink_->events(), (std::vector<std::string>{"settings settings-changed"}));
  EXPECT_EQ(service_.count("PUT"), 0u);

  // Local data the service lacks goes up, merged with what it had.
  settings_->with([](Settings& s) { s.dictionary.push_back("Baz"); });
  run_and_wait();
  EXPECT_EQ(service_.count("PUT"), 1u);
  EXPECT_EQ(remote()->dictionary, (std::vector<std::string>{"Foo", "Bar", "Baz"}));
}

// Every copy that goes up can be fetched again: one past the cap on fetched replies stays local.
TEST_F(SyncRunTest, ACopyTooLargeToFetchAgainIsNeverUploaded) {
  store_code();
  settings_->with([](Settings& s) {
    for (int i = 0; i < 200; ++i) s.dictionary.push_back("word" + std::to_string(i));
  });
  const Settings local = shared_copy();
  const std::size_t upload =
      store_body(test_key().id, encrypt_payload(test_key(), payload_from_settings(local))).size();

  app_.service.max_body = upload - 1;
  SyncState state = run_and_wait();
  EXPECT_EQ(state.error, kSyncTooLarge);
  EXPECT_EQ(service_.count("PUT"), 0u);
  EXPECT_EQ(shared_copy(), local);

  app_.service.max_body = upload;
  EXPECT_EQ(run_and_wait().error, std::nullopt);
  EXPECT_EQ(service_.count("PUT"), 1u);
  EXPECT_EQ(run_and_wait().error, std::nullopt);  // and a run reads it back whole
  EXPECT_EQ(service_.count("PUT"), 1u);
}

TEST_F(SyncRunTest, ACopyUnderAnotherCodeIsNeverOverwritten) {
  store_code();
  auto other = *derive_sync_key("ZZZZ-ZZZZ-ZZZZ-ZZZZ");
  const std::string foreign = encrypt_payload(other, Payload{1, {"secret"}, {}, {}});
  service_.put_copy(test_key().id, foreign);

  SyncState state = run_and_wait();
  EXPECT_EQ(state.error, kSyncLocked);
  EXPECT_EQ(service_.copy(test_key().id), foreign);
  EXPECT_EQ(service_.count("PUT"), 0u);
  EXPECT_TRUE(shared_copy().dictionary.empty());
}

TEST_F(SyncRunTest, EachFailureHasItsMessage) {
  store_code();
  settings_->with([](Settings& s) { s.dictionary = {"local"}; });
  struct Case {
    std::string name;
    int get_status;  // 0: the service's own answer
    std::string get_body;
    int put_status;
    std::optional<std::string_view> error;
  };
  const Case cases[] = {
      {"fetch 500", 500, "", 0, kSyncUnreachable},
      {"fetch 401", 401, "", 0, kSyncUnreachable},
      {"fetch 204", 204, "", 0, kSyncUnreachable},
      {"fetch 302", 302, "", 0, kSyncUnreachable},
      {"empty body", 200, "", 0, kSyncUnexpectedReply},
      {"html", 200, "<html><body>maintenance</body></html>", 0, kSyncUnexpectedReply},
      {"no data member", 200, R"({"blob":"x"})", 0, kSyncLocked},
      {"data a number", 200, R"({"data":5})", 0, kSyncLocked},
      {"data not base64", 200, R"({"data":"not a blob"})", 0, kSyncLocked},
      // A reply longer than the cap is not read whole, however well formed.
      {"over the cap", 200, R"({"data":")" + std::string(app_.service.max_body, 'A') + R"("})", 0, kSyncUnexpectedReply},
      {"store 500", 0, "", 500, kSyncSaveFailed},
      {"store 201", 0, "", 201, std::nullopt},
      {"store 204", 0, "", 204, std::nullopt},
      // Only the status of a store counts: a body past the cap does not undo its success.
      {"store 200 past the cap", 0, std::string(app_.service.max_body + 1, 'x'), 200, std::nullopt},
  };
  for (const auto& c : cases) {
    service_.intercept([&](const Call& call, httplib::Response& response) {
      const int status = call.method == "GET" ? c.get_status : c.put_status;
      if (status == 0) return false;
      response.status = status;
      if (!c.get_body.empty()) response.set_content(c.get_body, "text/html");
      return true;
    });
    SyncState state = run_and_wait();
    EXPECT_EQ(state.error, c.error) << c.name;
  }
}

TEST_F(SyncRunTest, AFailedStoreKeepsTheMergedWordsWithoutAnnouncingThem) {
  store_code();
  put_remote(Payload{1, {"remote"}, {}, {}});
  settings_->with([](Settings& s) { s.dictionary = {"local"}; });
  service_.intercept([](const Call& call, httplib::Response& response) {
    if (call.method != "PUT") return false;
    response.status = 500;
    return true;
  });

  SyncState state = run_and_wait();
  EXPECT_EQ(state.error, kSyncSaveFailed);
  EXPECT_EQ(shared_copy().dictionary, (std::vector<std::string>{"local", "remote"}));
  EXPECT_EQ(load_settings().dictionary, shared_copy().dictionary);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(SyncRunTest, AFailureKeepsTheLastSuccessTimeAndTheNextSuccessClearsTheError) {
  store_code();
  const auto first = run_and_wait();
  ASSERT_TRUE(first.lastSynced);
  service_.intercept([](const Call&, httplib::Response& response) {
    response.status = 503;
    return true;
  });
  auto failed = run_and_wait();
  EXPECT_EQ(failed.lastSynced, first.lastSynced);
  EXPECT_EQ(failed.error, kSyncUnreachable);
  service_.intercept(nullptr);
  auto again = run_and_wait();
  EXPECT_EQ(again.error, std::nullopt);
  EXPECT_TRUE(again.lastSynced);
}

TEST_F(SyncRunTest, NoRequestWaitsForever) {
  store_code();
  // The limits start short, so that the test is quick. On a busy machine the exchanges that are not
  // held back may need longer: the run then ends before the request under test reaches the service,
  // and it is run again with limits twice as long.
  auto run_reaching = [&](const std::string& method, const std::function<void(std::chrono::milliseconds)>& limit,
                          std::chrono::milliseconds start) {
    SyncState state;
    for (auto length = start;; length *= 2) {
      limit(length);
      const std::size_t reached = service_.count(method);
      state = run_and_wait();
      if (service_.count(method) > reached || length >= 10s) return state;
    }
  };

  for (auto [method, error] : {std::pair{"GET", kSyncUnreachable}, std::pair{"PUT", kSyncSaveFailed}}) {
    Gate never;
    service_.intercept([&, method = std::string(method)](const Call& call, httplib::Response&) {
      if (call.method == method) never.wait();
      return false;
    });
    const std::size_t answered = service_.count(method);
    const auto first_byte = [&](std::chrono::milliseconds length) { app_.service.times.first_byte = length; };
    EXPECT_EQ(run_reaching(method, first_byte, 200ms).error, error) << method;
    never.open();
    ASSERT_TRUE(service_.wait_answered(method, answered + 1));  // the handler is done with the gate
    service_.intercept(nullptr);
  }

  // An answer that keeps coming a byte at a time never stalls, but the whole exchange has its limit:
  // the run gives up long before the dribble would end (in the reply "{}", or a store that succeeded).
  for (std::string method : {"GET", "PUT"}) {
    auto dribbled_out = std::make_shared<std::atomic<bool>>(false);
    service_.intercept([method, dribbled_out](const Call& call, httplib::Response& response) {
      if (call.method != method) return false;
      response.status = 200;
      auto dribble = [dribbled_out, sent = 0](size_t, httplib::DataSink& sink) mutable {
        if (++sent > 1500) {
          *dribbled_out = true;
          return sink.write("{}", 2) && (sink.done(), true);
        }
        std::this_thread::sleep_for(20ms);
        return sink.write(" ", 1);
      };
      response.set_chunked_content_provider("application/json", dribble);
      return true;
    });
    settings_->with([](Settings& s) { s.dictionary.push_back("more"); });  // the service lacks something
    const auto whole = [&](std::chrono::milliseconds length) { app_.service.times.first_byte = app_.service.times.whole = length; };
    auto error = run_reaching(method, whole, 500ms).error;
    EXPECT_FALSE(*dribbled_out) << method;
    EXPECT_TRUE(error) << method;
    service_.intercept(nullptr);
  }

  app_.service.base = "https://127.0.0.1:" + std::to_string(testing::closed_port());
  EXPECT_EQ(run_and_wait().error, kSyncUnreachable);
}

TEST_F(SyncRunTest, ARunUnderWayAdmitsNoOtherAndOutlivedByAResetRecordsNothing) {
  store_code();
  Gate gate;
  service_.intercept([&](const Call&, httplib::Response&) {
    gate.wait();
    return false;
  });
  run_sync(app_, settings_);
  gate.wait_arrived();
  EXPECT_TRUE(sync_state().copy().busy);
  run_sync(app_, settings_);  // dropped, not queued
  sync_state().reset();       // sync turned off or on while the run fetches
  gate.open();
  wait_for_runs();

  EXPECT_EQ(service_.count("GET"), 1u);
  EXPECT_EQ(service_.count("PUT"), 0u);  // the run uploaded nothing
  SyncState state = sync_state().copy();
  EXPECT_FALSE(state.busy);
  EXPECT_FALSE(state.lastSynced);
  EXPECT_FALSE(state.error);
}

TEST_F(SyncRunTest, AnEraseWaitingForARunHoldsNoThread) {
  // Erases piling up behind slow runs once filled every blocking worker, and the runs, needing one
  // for their next request, never ended: nothing blocking ran again in the whole program.
  auto run = sync_state().begin_run(sync_state().generation());
  ASSERT_TRUE(run);
  const std::uint64_t turned_off = sync_state().reset();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  bool erased = false;
  boost::asio::co_spawn(io, erase_remote_sync(app_.service, test_key().id, turned_off),
                        [&](std::exception_ptr) { erased = true; });
  io.poll();  // the erase begins to wait for the run

  // While it waits, every blocking worker can take a job at once. The jobs share their state with
  // the test, not borrow it: a released worker may wake only after the test has ended.
  struct Workers {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t started = 0;
    bool release = false;
  };
  auto shared = std::make_shared<Workers>();
  const std::size_t workers = blocking_pool_threads();
  for (std::size_t i = 0; i < workers; ++i)
    blocking_pool().post([shared] {
      std::unique_lock guard(shared->lock);
      ++shared->started;
      shared->changed.notify_all();
      shared->changed.wait(guard, [&] { return shared->release; });
    });
  {
    std::unique_lock guard(shared->lock);
    const bool all = shared->changed.wait_for(guard, 20s, [&] { return shared->started == workers; });
    EXPECT_TRUE(all) << shared->started << " of " << workers << " workers were free";
    shared->release = true;
    shared->changed.notify_all();
  }

  EXPECT_EQ(service_.count("DELETE"), 0u);
  sync_state().finish_run(*run, {}, "09:05", [] {});
  work.reset();
  io.run();  // to the end of the erase and of the blocking job it handed its request to
  ASSERT_TRUE(erased);
  EXPECT_EQ(service_.calls().back().id, test_key().id);
}

TEST_F(SyncRunTest, TheLastSyncedTimeIsTheLocalClock) {
  testing_support::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(local_clock_text(9 * 3600 + 5 * 60), "09:05");
  EXPECT_EQ(local_clock_text(86400 + 21 * 3600 + 30 * 60 + 59), "21:30");
  testing_support::ScopedEnv india("TZ", "IST-5:30");
  tzset();
  EXPECT_EQ(local_clock_text(3 * 3600 + 35 * 60), "09:05");
}

// A clock whose sleeps return at once and record their lengths; the third ends the thread.
class CountingClock : public platform::Clock {
 public:
  struct Stop {};
  TimePoint now() override { return {}; }
  void sleep_for(Duration duration) override {
    sleeps.push_back(duration);
    if (sleeps.size() == 3) throw Stop{};
  }
  std::vector<Duration> sleeps;
};

TEST_F(SyncRunTest, ThePeriodicThreadRunsAfter8SecondsThenEvery300) {
  store_code();
  auto clock = std::make_shared<CountingClock>();
  auto saved = platform::current().clock;
  platform::current().clock = clock;
  std::thread thread([&] {
    try {
      periodic_sync_thread(app_, settings_);
    } catch (const CountingClock::Stop&) {
    }
  });
  thread.join();
  platform::current().clock = saved;
  wait_for_runs();
  EXPECT_EQ(clock->sleeps, (std::vector<platform::Clock::Duration>{8s, 292s, 8s}));
  EXPECT_EQ(service_.count("GET"), 1u);
}

}  // namespace
}  // namespace quintava
