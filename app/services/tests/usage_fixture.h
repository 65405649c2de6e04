#pragma once
// What the milestone, insights and crash tests share: a data folder of the test's own, a usage
// clock the test sets, and the maker's insights endpoint as a loopback server that records each
// record it takes and answers with the status the test chooses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/data_dir.h"
#include "services/insights_upload.h"
#include "services/install_identity.h"
#include "testing/loopback_server.h"
#include "testing/settings_test_support.h"

namespace quintava::usage_testing {

class FakeInsightsService {
 public:
  struct Call {
    nlohmann::json record;
    std::string body;
    std::string content_type;
  };

  FakeInsightsService() {
    server_.server.Post("/api/insights", [this](const httplib::Request& request, httplib::Response& response) {
      Call call{nlohmann::json::parse(request.body, nullptr, false), request.body,
                request.get_header_value("Content-Type")};
      std::function<int(const Call&)> answer;
      {
        std::lock_guard guard(lock_);
        calls_.push_back(call);
        answer = answer_;
      }
      response.status = answer ? answer(call) : 200;
      response.set_content("{}", "application/json");
    });
  }
  std::string base() const { return server_.url(); }
  // Chooses the status of each answer (200 unless set); runs on a server thread.
  void answer_with(std::function<int(const Call&)> answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
  }
  std::vector<Call> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // The names of the milestone records taken so far, in order.
  std::vector<std::string> milestones() {
    std::vector<std::string> names;
    for (const auto& call : calls())
      if (call.record.value("kind", "") == "milestone") names.push_back(call.record.value("milestone", ""));
    return names;
  }

 private:
  testing::LoopbackServer server_;
  std::mutex lock_;
  std::vector<Call> calls_;
  std::function<int(const Call&)> answer_;
};

class UsageFixture : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kInstallTime = 1'700'000'000;

  void SetUp() override {
    set_usage_clock([this] { return UtcTime{std::chrono::sys_seconds(std::chrono::seconds(now_.load())), 0}; });
    insights_uploader().set_endpoint(insights_endpoint());
    settings_.shareUsage = true;
  }
  void TearDown() override {
    insights_uploader().wait_idle();
    set_usage_clock(nullptr);
  }

  InsightsEndpoint insights_endpoint() const {
    InsightsEndpoint endpoint;
    endpoint.base = service_.base();
    return endpoint;
  }
  std::filesystem::path data_dir() const { return app_data_dir(); }
  void write_data_file(const std::string& name, const std::string& text) {
    testing_support::write_file(data_dir() / name, text);
  }
  std::string read_data_file(const std::string& name) { return testing_support::read_file(data_dir() / name); }
  bool data_file_exists(const std::string& name) { return std::filesystem::exists(data_dir() / name); }
  // An installation made at kInstallTime, `elapsed` seconds ago.
  void installed_ago(std::int64_t elapsed) {
    write_data_file("installed-at", std::to_string(kInstallTime));
    now_ = static_cast<std::int64_t>(kInstallTime) + elapsed;
  }

  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
  std::atomic<std::int64_t> now_{static_cast<std::int64_t>(kInstallTime)};
  FakeInsightsService service_;
  Settings settings_;
};

}  // namespace quintava::usage_testing
