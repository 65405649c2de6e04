/*
 * Sends the unsent milestones and the stored crash report over HTTP, one record per POST, on a
 * worker thread that the first request starts. A request leaves its settings in pending_ and wakes
 * the worker, which takes them, copies the endpoint and runs the upload without holding lock_.
 * That lock guards pending_, running_ and endpoint_, and waiting for idle means waiting until the
 * first two are clear. A 2xx answer gets a milestone marked as sent or the crash file deleted;
 * what was not taken stays on disk for a later run.
 */
#include "services/insights_upload.h"

#include "base/unicode.h"
#include "common/http_client.h"
#include "records/data_dir.h"
#include "records/file_store.h"
#include "records/settings_file.h"
#include "services/insights_record.h"
#include "services/install_identity.h"
#include "services/milestones.h"

namespace quintava {
namespace {

// Whether the service took the record: a status from 200 to 299.
bool post_record(const InsightsEndpoint& endpoint, const InsightsRecord& record) {
  // Trailing slashes are stripped so that a base with or without them gives exactly one slash
  // before "api".
  std::string base = endpoint.base;
  while (base.ends_with('/')) base.pop_back();
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/api/insights";
  request.body = serialize_insights_record(record);
  request.content_type = "application/json";
  endpoint.times.apply(request);
  request.max_body = endpoint.max_body;
  const HttpResult result = http_client().send(request);
  // ok() is tested first because the response is read only after a successful exchange.
  return result.ok() && result.response->status >= 200 && result.response->status <= 299;
}

// Sends each unsent milestone and marks the ones taken, in the file as it stands afterwards.
void send_milestones(const Settings& settings, const InsightsEndpoint& endpoint, const std::string& id) {
  std::vector<PendingMilestone> taken;
  for (const auto& milestone : pending_milestones(load_milestones()))
    if (post_record(endpoint, milestone_record(insights_base_fields(settings), id, milestone.name, milestone.seconds)))
      taken.push_back(milestone);
  // The marks are set after all the posts, so the milestones lock is not held during network
  // traffic. The file may have changed since it was loaded, hence the new lookup by name.
  update_milestones([&taken](Milestones& milestones) {
    // A milestone recorded afresh meanwhile (the file was lost and made again) keeps its mark.
    for (const auto& milestone : taken)
      if (auto it = milestones.find(milestone.name); it != milestones.end() && it->second.seconds == milestone.seconds)
        it->second.sent = true;
    return true;
  });
}

void send_crash_report(const Settings& settings, const InsightsEndpoint& endpoint, const std::string& id) {
  const auto path = crash_file_path();
  const FileRead read = read_whole_file(path);
  if (read.status != FileRead::Status::Read || !is_valid_utf8(read.bytes)) return;
  // Returning here keeps the file, so a report that was not taken is tried again by the next run.
  if (!post_record(endpoint, crash_record(insights_base_fields(settings), id, read.bytes))) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::filesystem::path crash_file_path() { return app_data_dir() / "last-crash.txt"; }

void send_insights(const Settings& settings, const InsightsEndpoint& endpoint) {
  try {
    const std::string id = install_id();
    send_milestones(settings, endpoint, id);
    send_crash_report(settings, endpoint, id);
  } catch (...) {
    // An upload reports nothing; what was not sent goes with the next one.
  }
}

InsightsUploader::InsightsUploader(InsightsEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

InsightsUploader::~InsightsUploader() {
  // Without a request there was never a thread to stop. Otherwise request_stop wakes the wait in
  // work(), and join blocks until its loop has ended.
  if (!worker_.joinable()) return;
  worker_.request_stop();
  worker_.join();
}

void InsightsUploader::request(const Settings& settings) {
  if (!settings.shareUsage) return;
  Settings copy = clone_settings(settings);
  std::lock_guard guard(lock_);
  // Overwrites a request still waiting: three requests during one run lead to a single further
  // run, with the settings of the third.
  pending_ = std::move(copy);
  // Started under lock_, so two simultaneous first requests cannot both create a thread. The new
  // worker blocks on the same lock until this call returns.
  if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
  wake_.notify_one();
}

void InsightsUploader::wait_idle() {
  std::unique_lock guard(lock_);
  idle_.wait(guard, [this] { return !pending_ && !running_; });
}

void InsightsUploader::set_endpoint(InsightsEndpoint endpoint) {
  std::lock_guard guard(lock_);
  endpoint_ = std::move(endpoint);
}

void InsightsUploader::work(std::stop_token stop) {
  std::unique_lock guard(lock_);
  for (;;) {
    if (!wake_.wait(guard, stop, [this] { return pending_.has_value(); })) break;
    Settings settings = std::move(*pending_);
    pending_.reset();
    // Copied under the lock, so set_endpoint during a run takes effect from the next run on.
    const InsightsEndpoint endpoint = endpoint_;
    // Set before the lock is released, in the same locked stretch that clears pending_. Otherwise
    // wait_idle could find both clear just before the upload begins.
    running_ = true;
    guard.unlock();
    send_insights(settings, endpoint);
    guard.lock();
    running_ = false;
    idle_.notify_all();
  }
  pending_.reset();
  idle_.notify_all();
}

InsightsUploader& insights_uploader() {
  // Never destroyed: a request late in the process's end must still find it.
  static auto* uploader = new InsightsUploader();
  return *uploader;
}

void send_insights_async(const Settings& settings) { insights_uploader().request(settings); }

}  // namespace quintava
