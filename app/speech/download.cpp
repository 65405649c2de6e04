#include "speech/download.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/build_settings.h"
#include "pages/events.h"
#include "common/http_client.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "speech/local.h"

namespace quintava {
namespace {

// Set while a download runs; a second request is refused instead of sharing the part file.
std::atomic<bool> download_running{false};

class RunningDownload {
 public:
  RunningDownload() : owner_(!download_running.exchange(true)) {}
  ~RunningDownload() {
    if (owner_) download_running.store(false);
  }
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;
  bool owner() const { return owner_; }

 private:
  bool owner_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string os_error_text(int code) { return std::generic_category().message(code); }

// Sends "model-progress" each time the fraction has risen by at least 1 %; failures to deliver
// are ignored.
class ProgressReporter {
 public:
  explicit ProgressReporter(double total) : total_(total) {}

  void advance(std::uint64_t written) {
    const double fraction = static_cast<double>(written) / total_;
    if (fraction - last_ >= 0.01) {
      emit_progress_to("settings", "model-progress", std::min(fraction, 1.0));
      last_ = fraction;
    }
  }

  static void finish() { emit_progress_to("settings", "model-progress", 1.0); }

 private:
  double total_;
  double last_ = 0.0;
};

// The state of one transfer: the part file, what was announced, what arrived.
struct Transfer {
  std::filesystem::path part;
  double nominal_bytes = 0;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::optional<std::uint64_t> announced;
  std::uint64_t written = 0;
  std::optional<ProgressReporter> progress;
  std::optional<std::string> error;  // a failure of our own side (status, file)

  bool start(int status, std::optional<std::uint64_t> content_length) {
    if (status < 200 || status > 299) {
      const std::string_view reason = reason_phrase(status);
      error = "Download failed (" + std::to_string(status) + (reason.empty() ? "" : " ") + std::string(reason) + ")";
      return false;
    }
    announced = content_length;
    progress.emplace(content_length ? static_cast<double>(*content_length) : nominal_bytes);
    file.reset(std::fopen(part.c_str(), "wb"));
    if (!file) {
      error = os_error_text(errno);
      return false;
    }
    return true;
  }

  bool write(std::string_view piece) {
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      error = os_error_text(errno);
      return false;
    }
    written += piece.size();
    progress->advance(written);
    return true;
  }

  // Flushes and closes the part file.
  bool close() {
    std::FILE* f = file.release();
    if (std::fclose(f) != 0) {
      error = os_error_text(errno);
      return false;
    }
    return true;
  }
};

std::string repository_base(const DownloadOptions& options) {
  std::string base = options.repository.empty() ? std::string(build::model_repository) : options.repository;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A short or wrong file never replaces a model: the body must be as long as announced and as long
// as a present model must be.
std::optional<std::string> check_complete(const Transfer& t, std::string_view id) {
  if (t.announced && t.written != *t.announced)
    return "Download incomplete: received " + std::to_string(t.written) + " of " + std::to_string(*t.announced) +
           " bytes";
  if (static_cast<double>(t.written) < local_model_min_bytes(id))
    return "Download incomplete: received only " + std::to_string(t.written) + " bytes, too few for this model";
  return std::nullopt;
}

std::optional<std::string> finish(Transfer& t, std::string_view id) {
  if (!t.close()) return t.error;
  if (auto short_file = check_complete(t, id)) {
    std::error_code ignored;
    std::filesystem::remove(t.part, ignored);
    return short_file;
  }
  // On disk before it takes the model's name, and the name on disk after: a power loss never
  // leaves a model file whose bytes were lost.
  if (auto error = platform::current().files->put_in_place(t.part, local_model_path(id))) return error;
  clear_local_model_cache();
  ProgressReporter::finish();
  return std::nullopt;
}

}  // namespace

std::filesystem::path model_part_path(std::string_view id) {
  return std::filesystem::path(local_model_path(id)).replace_extension("part");
}

std::optional<std::string> download_model(std::string_view id, const DownloadOptions& options) {
  RunningDownload running;
  if (!running.owner()) return "A model download is already running";

  const LocalModel& row = local_model_row(id);
  if (auto error = platform::current().files->make_folders(models_dir())) return error;

  Transfer transfer;
  transfer.part = model_part_path(id);
  transfer.nominal_bytes = static_cast<double>(row.size_mb) * 1'000'000.0;

  StreamHandlers handlers;
  handlers.on_response = [&](int status, std::optional<std::uint64_t> length) { return transfer.start(status, length); };
  handlers.on_chunk = [&](std::string_view piece) { return transfer.write(piece); };
  StreamOptions stream_options;
  stream_options.timeout = std::chrono::milliseconds(0);
  stream_options.stall = options.stall;

  const std::string url = repository_base(options) + "/whisper.cpp/resolve/main/" + std::string(row.file_name);
  const StreamResult result = http_client().stream_get(url, handlers, stream_options);

  if (transfer.error) return transfer.error;
  if (!result.got_response) return "Download failed: " + result.error;
  if (!result.completed) return "Download interrupted: " + result.error;
  return finish(transfer, id);
}

}  // namespace quintava
