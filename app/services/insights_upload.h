#pragma once
// The insights upload: while the user allows usage sharing, the unsent milestones and the report
// of an earlier crash go to the maker's "/api/insights" endpoint, one record per request. Uploads
// run one at a time on one worker thread: a request while one runs makes the worker run once more
// afterwards (with the settings of the latest request), so a service that never answers holds one
// thread, never one per request. Nothing of an upload is shown, logged or returned.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/build_settings.h"
#include "records/settings.h"
#include "common/http_client.h"

namespace quintava {

struct InsightsEndpoint {
  std::string base = build::maker_host;  // the maker's web service; "/api/insights" is appended
  ExchangeLimits times;                          // a failed exchange: the record is not sent
  std::size_t max_body = 64 << 10;               // the answer's body is never looked at
};

// `app_data_dir()` + "last-crash.txt".
std::filesystem::path crash_file_path();

// One upload run with its own copy of the settings: each unsent milestone (marked sent in
// milestones.json after a 2xx answer), then the crash report when last-crash.txt reads as UTF-8
// (deleted after a 2xx answer). Every failure is swallowed.
void send_insights(const Settings& settings, const InsightsEndpoint& endpoint);

class InsightsUploader {
 public:
  explicit InsightsUploader(InsightsEndpoint endpoint = {});
  // Waits for the run under way; a pending request is dropped.
  ~InsightsUploader();
  InsightsUploader(const InsightsUploader&) = delete;
  InsightsUploader& operator=(const InsightsUploader&) = delete;

  // With `shareUsage` on, asks for a run with a copy of the settings and returns at once; without
  // it, does nothing.
  void request(const Settings& settings);
  // Blocks until no run is under way or asked for.
  void wait_idle();
  void set_endpoint(InsightsEndpoint endpoint);

 private:
  void work(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  InsightsEndpoint endpoint_;
  std::optional<Settings> pending_;
  bool running_ = false;
  std::jthread worker_;  // started by the first request
};

// The uploader of the process; it lives until the process ends.
InsightsUploader& insights_uploader();

// `insights_uploader().request(settings)`.
void send_insights_async(const Settings& settings);

}  // namespace quintava
