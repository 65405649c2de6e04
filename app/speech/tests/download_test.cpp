// Model download against a model repository on 127.0.0.1.
#include "speech/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "pages/events.h"
#include "platform/platform.h"
#include "platform/machine/posix_files.h"
#include "speech/local.h"
#include "testing/loopback_server.h"
#include "testing/tiny_whisper_model.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;

// The "/repo" start is the base address given by options(); the downloader has to add the rest
// itself. The test with an unknown id also compares the path it really requested with this one.
constexpr const char* small_route = "/repo/whisper.cpp/resolve/main/ggml-small-q5_1.bin";
// This is the smallest size that still counts as a complete small model, so a body of exactly this
// many bytes tests the accepting side of the limit.
constexpr std::size_t small_threshold = 184'300'000;  // 97 % of the nominal 190 MB

// Keeps the progress fractions sent to the settings window, in order of arrival, and drops other
// events. The lock is needed because a download may run on a thread of its own, as in the test
// with two downloads.
class RecordingSink : public EventSink {
 public:
  bool send(std::string_view window, std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard guard(lock_);
    if (window == "settings" && event == "model-progress") progress_.push_back(payload.get<double>());
    return true;
  }
  // Hands out a copy made under the lock, so a test can walk through it while more events arrive.
  std::vector<double> progress() {
    std::lock_guard guard(lock_);
    return progress_;
  }

 private:
  std::mutex lock_;
  std::vector<double> progress_;
};

// Lets a test hold a response in the middle of its body until it says so.
class Gate {
 public:
  // Reports that the handler got here, then blocks until open(). One condition variable serves
  // both directions, so each side waits on its own flag and a wake-up meant for the other does no
  // harm.
  void wait() {
    std::unique_lock guard(lock_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  void wait_until_reached() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return reached_; });
  }
  // The flag stays set, so a handler that reaches wait() after this call passes straight through.
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool reached_ = false, open_ = false;
};

// Serves `total` bytes, optionally cut (the connection drops) after `cut_at` bytes, or held at
// `gate` after the first piece.
void serve_bytes(httplib::Response& res, std::size_t total, std::size_t cut_at = SIZE_MAX, Gate* gate = nullptr) {
  // The given total becomes the announced length, and the server calls the provider again with a
  // growing offset until that many bytes are sent or it returns false, which drops the connection.
  res.set_content_provider(total, "application/octet-stream",
                           [cut_at, gate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             static const std::string block(1 << 20, 'm');
                             if (offset >= cut_at) return false;
                             // The first call, at offset 0, sends up to 1 MiB. The second one
                             // blocks here and, once released, returns false, so a gated response
                             // is always cut and never completes.
                             if (gate && offset > 0) {
                               gate->wait();
                               return false;
                             }
                             // The subtraction can't wrap, because offsets at or past cut_at have
                             // already returned. With a total of 2,000,000 and a cut at 1,000,000,
                             // the first call writes min(2,000,000, 1,048,576, 1,000,000) =
                             // 1,000,000 bytes and the second one refuses.
                             sink.write(block.data(), std::min({length, block.size(), cut_at - offset}));
                             return true;
                           });
}

// Gives each test a data folder, an event sink and a loopback repository of its own. The sink, the
// file layer, the model cache and the environment are shared by the whole process, so SetUp and
// TearDown have to put them in a known state.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quintava-download-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The models folder lies below the configuration folder, so this keeps downloads away from the
    // user's real models.
    setenv("XDG_CONFIG_HOME", (root_ / "roaming").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "local").c_str(), 1);
    set_event_sink(sink_);
    // A context loaded by an earlier test in the same process would otherwise answer for a file
    // that this test never wrote.
    clear_local_model_cache();
  }
  void TearDown() override {
    set_event_sink(nullptr);
    // The file layer installed by watch_flushes() holds a pointer to this fixture, so it must be
    // gone before the fixture is destroyed.
    platform::current().files = saved_files_;
    clear_local_model_cache();
    fs::remove_all(root_);
  }

  // Sixty seconds without data is far more than a loopback transfer needs, so only the stall test,
  // which lowers the limit, should run into it.
  DownloadOptions options() const { return {repo_.url("/repo"), std::chrono::seconds(60)}; }

  // An earlier download that failures must leave alone.
  void write_old_model() {
    fs::create_directories(models_dir());
    // The text is 9 bytes long, a size that the flush log in the first test relies on. The
    // temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(local_model_path("small")) << "old model";
  }
  static std::string contents(const fs::path& path) {
    // A missing file reads as an empty text, which fails a comparison with "old model" just as
    // changed contents do.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Notes each flush to disk from now on in flushes_, as "<file or folder name>: <size of the small
  // model's file>".
  void watch_flushes() {
    // The callback gets only a descriptor, so the name comes from its link under /proc. file_size
    // throws if the small model's file doesn't exist, so write_old_model() has to run first.
    // Returning 0 reports success without a real flush.
    platform::current().files = std::make_shared<platform::PosixFiles>([this](int fd) {
      const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
      flushes_.push_back(path.filename().string() + ": " + std::to_string(fs::file_size(local_model_path("small"))));
      return 0;
    });
  }

  fs::path root_;
  std::shared_ptr<platform::Files> saved_files_ = platform::current().files;
  std::vector<std::string> flushes_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  Gate gate_;  // outlives the server, whose handlers may still be leaving it
  testing::LoopbackServer repo_;
};

// The body is 184,300,000 bytes, so progress measured against the nominal 190,000,000 would stop
// at 0.97 instead of 1.
TEST_F(DownloadTest, AnnouncedLengthReplacesTheModelReportsPercentStepsAndEmptiesTheCache) {
  // A model in the cache under "small", whose file then goes bad: only the cache can decode it.
  const fs::path cached = root_ / "tiny.bin";
  ASSERT_TRUE(testing::write_tiny_whisper_model(cached));
  const std::vector<float> tone(16000, 0.1f);
  // This call loads the file into the cache under "small". Once the file is junk, a later success
  // under that key could only come from the cache, so the failure expected after the download
  // proves that it was emptied.
  ASSERT_TRUE(transcribe_model_file(cached, "small", tone, "en", {}, 1).ok());
  std::ofstream(cached, std::ios::trunc) << "junk";
  write_old_model();
  repo_.server.Get(small_route, [](const httplib::Request&, httplib::Response& res) { serve_bytes(res, small_threshold); });

  // Two flushes are expected: the part file's while the model's name still leads to the 9 old
  // bytes, then the folder's once the name leads to the new size. The reverse order could leave a
  // half-written model under the final name after a power cut.
  watch_flushes();

  EXPECT_EQ(download_model("small", options()), std::nullopt);

  EXPECT_EQ(fs::file_size(local_model_path("small")), small_threshold);
  // The new bytes are on disk before they take the model's name, and the name after.
  EXPECT_EQ(flushes_, (std::vector<std::string>{"ggml-small-q5_1.part: 9",
                                                "models: " + std::to_string(small_threshold)}));
  EXPECT_FALSE(fs::exists(model_part_path("small")));
  EXPECT_TRUE(local_model_ready("small"));
  EXPECT_FALSE(transcribe_model_file(cached, "small", tone, "en", {}, 1).ok()) << "the cache was emptied";

  const auto events = sink_->progress();
  // Steps of at least 1 % allow about 100 events and a closing one. The lower limit leaves room
  // for large network pieces that skip a step.
  ASSERT_GE(events.size(), 90u);
  EXPECT_LE(events.size(), 102u);
  EXPECT_GE(events.front(), 0.01);
  // The last event is left out because the closing 1.0 may follow less than 1 % after the one
  // before it. The tiny tolerance absorbs floating-point rounding.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_GE(events[i] - events[i - 1], 0.01 - 1e-12);
  EXPECT_EQ(events.back(), 1.0);
}

TEST_F(DownloadTest, WithoutALengthTheNominalSizeMeasuresProgressAndALargerFileEndsAtOne) {
  // Steps at 190.0, 191.9 and 193.8 million bytes reach 1.00, 1.01 and 1.02 of the nominal size,
  // which gives the three events capped at 1 that are expected below.
  const std::size_t total = 195'000'000;  // the nominal size is 190,000,000
  repo_.server.Get(small_route, [total](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
      static const std::string block(1 << 20, 'c');
      const std::size_t n = std::min(block.size(), total - offset);
      sink.write(block.data(), n);
      // A chunked response has no length at which the server could stop, so done() has to end it.
      // The last of the 186 pieces is 1,013,440 bytes.
      if (offset + n == total) sink.done();
      return true;
    });
  });

  EXPECT_EQ(download_model("small", options()), std::nullopt);

  EXPECT_EQ(fs::file_size(local_model_path("small")), total);
  const auto events = sink_->progress();
  ASSERT_FALSE(events.empty());
  for (double v : events) EXPECT_LE(v, 1.0);
  // Past 190,000,000 bytes the fraction keeps rising by 1 % steps but is sent as 1.
  EXPECT_GE(std::count(events.begin(), events.end(), 1.0), 3);
  // Capped values repeat, so the order is checked as never falling rather than strictly rising.
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end()));
}

// The error page has a body too, but it must neither be saved nor counted as progress: the status
// is judged before a part file is made.
TEST_F(DownloadTest, ErrorStatusAnswersItsReasonAndCreatesNoPartFile) {
  write_old_model();
  repo_.server.Get(small_route, [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("Entry not found", "text/plain");
  });

  EXPECT_EQ(download_model("small", options()), "Download failed (404 Not Found)");
  EXPECT_FALSE(fs::exists(model_part_path("small")));
  EXPECT_EQ(contents(local_model_path("small")), "old model");
  EXPECT_TRUE(sink_->progress().empty());
}

TEST_F(DownloadTest, DroppedConnectionLeavesThePartFileAndTheOldModel) {
  write_old_model();
  repo_.server.Get(small_route, [](const httplib::Request&, httplib::Response& res) { serve_bytes(res, 2'000'000, 1'000'000); });

  const auto error = download_model("small", options());

  ASSERT_TRUE(error);
  // rfind with position 0 tests for a prefix. The next check asks for some cause after it without
  // fixing the wording.
  EXPECT_EQ(error->rfind("Download interrupted: ", 0), 0u) << *error;
  EXPECT_GT(error->size(), std::string("Download interrupted: ").size());
  EXPECT_EQ(model_part_path("small").filename(), "ggml-small-q5_1.part");
  EXPECT_EQ(fs::file_size(model_part_path("small")), 1'000'000u);
  EXPECT_EQ(contents(local_model_path("small")), "old model");
}

// The status is 200 and all 24 announced bytes arrive, so only the size limit can reject this
// page. Unlike after a dropped connection, the part file is removed.
TEST_F(DownloadTest, CompleteButTooShortFileNeverReplacesTheModel) {
  write_old_model();
  std::string requested;
  // The pattern accepts any file name, so a wrong choice of model would show in the recorded path
  // instead of as a 404.
  repo_.server.Get(R"(/repo/whisper.cpp/resolve/main/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    requested = req.path;
    res.set_content("<html>not a model</html>", "text/html");
  });

  // An id that names no row fetches the "small" file.
  EXPECT_EQ(download_model("medium", options()), "Download incomplete: received only 24 bytes, too few for this model");
  EXPECT_EQ(requested, small_route);
  EXPECT_FALSE(fs::exists(model_part_path("small")));
  EXPECT_EQ(contents(local_model_path("small")), "old model");
}

TEST_F(DownloadTest, SecondDownloadWhileOneRunsIsRefused) {
  repo_.server.Get(small_route, [&](const httplib::Request&, httplib::Response& res) {
    serve_bytes(res, 4'000'000, SIZE_MAX, &gate_);
  });
  // The explicit async policy matters: a deferred task would not start before get(), and the wait
  // below would never end.
  auto first = std::async(std::launch::async, [&] { return download_model("small", options()); });
  // Once the handler is at the gate, the first download is certainly in progress, so the refusals
  // don't depend on timing.
  gate_.wait_until_reached();

  EXPECT_EQ(download_model("small", options()), "A model download is already running");
  EXPECT_EQ(download_model("turbo", options()), "A model download is already running");

  gate_.open();
  // Waiting for the result also makes sure that the first download has given up its place before
  // the next one asks for it. The gate must be open by then.
  EXPECT_TRUE(first.get().has_value());  // the held response was cut
  repo_.server.Get("/repo/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  EXPECT_EQ(download_model("turbo", options()), "Download failed (500 Internal Server Error)") << "free again";
}

// The gate stays shut until download_model returns, so after the first piece only the 200 ms limit
// can end the call.
TEST_F(DownloadTest, StalledTransferEndsWithAnError) {
  repo_.server.Get(small_route, [&](const httplib::Request&, httplib::Response& res) {
    serve_bytes(res, 4'000'000, SIZE_MAX, &gate_);
  });
  auto opts = options();
  opts.stall = std::chrono::milliseconds(200);

  const auto error = download_model("small", opts);

  // Releases the handler still blocked in the server, which could not finish otherwise.
  gate_.open();
  EXPECT_EQ(error, "Download interrupted: no data arrived for 200 ms");
}

TEST_F(DownloadTest, UnreachableRepositoryAndUncreatableFolderAnswerTheirCauses) {
  // The repository itself refuses, or it sends the download on to an address that refuses.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // The redirect shows that a refusal one hop later is reported in the same form as a refusal by
  // the repository itself.
  repo_.server.Get(small_route, [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(closed + "/cdn"); });
  for (const auto& base : {closed, repo_.url("/repo")}) {
    const auto refused = download_model("small", {base, std::chrono::seconds(60)});
    ASSERT_TRUE(refused) << base;
    EXPECT_EQ(refused->rfind("Download failed: ", 0), 0u) << *refused;
    EXPECT_GT(refused->size(), std::string("Download failed: ").size());
    EXPECT_FALSE(fs::exists(model_part_path("small")));
  }

  // A plain file stands where the configuration folder should be, so no folder can be created
  // below it. The repository still redirects to the closed port, so getting this message shows
  // that the folder is tried before the network.
  std::ofstream(root_ / "file") << "x";
  setenv("XDG_CONFIG_HOME", (root_ / "file").c_str(), 1);
  EXPECT_EQ(download_model("small", options()), "Not a directory");
}

}  // namespace
}  // namespace quintava
