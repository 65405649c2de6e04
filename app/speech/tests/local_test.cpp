// Offline models: table, files, prompt, caption filter, and the whole load-and-decode path with a
// generated model and speech made by espeak-ng.
#include "speech/local.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "records/settings.h"
#include "testing/speech_samples.h"
#include "testing/tiny_whisper_model.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder that serves as both per-user data folders.
class LocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quintava-local-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The models folder is built below this one; the test of ids checks the full path.
    setenv("XDG_CONFIG_HOME", (root_ / "roaming").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "local").c_str(), 1);
    // The cache belongs to the process, not to the fixture, so a context from an earlier test
    // could outlive its folder.
    clear_local_model_cache();
  }
  void TearDown() override {
    clear_local_model_cache();
    fs::remove_all(root_);
  }

  // A file of `size` bytes that takes no room on disk, with `head` at its start.
  static void sparse_file(const fs::path& path, std::uintmax_t size, const std::string& head = "") {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the head is on disk before the
    // resize. The added bytes read as zeros, and a size below the head's length would cut the
    // head.
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, size);
  }

  fs::path root_;
};

// Only the turbo file exists, yet the small row is still listed, as not downloaded. The comparison
// is on text, so the order of keys counts too; ordered_json keeps them as they were inserted.
TEST_F(LocalTest, ModelListAlwaysHasBothRowsInTableOrderAsCompactJson) {
  // This is exactly 97 % of the nominal 574,000,000 bytes, the least that counts as downloaded.
  sparse_file(local_model_path("turbo"), 556'780'000);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& info : list_local_models()) list.push_back(model_info_json(info));
  EXPECT_EQ(list.dump(),
            R"([{"id":"small","label":"Small: quick on any PC","sizeMb":190,"downloaded":false},)"
            R"({"id":"turbo","label":"Large turbo: most accurate, needs a fast PC","sizeMb":574,"downloaded":true}])");
}

// Ids are matched exactly, including case, so "Turbo" falls back to the small file just as an
// empty or unknown id does.
TEST_F(LocalTest, IdsOtherThanTheTwoRowsUseTheSmallRow) {
  const fs::path folder = root_ / "roaming" / "Quintava" / "Quintava" / "data" / "models";
  EXPECT_EQ(models_dir(), folder);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"small", "ggml-small-q5_1.bin"}, {"turbo", "ggml-large-v3-turbo-q5_0.bin"},
      {"", "ggml-small-q5_1.bin"},      {"medium", "ggml-small-q5_1.bin"},
      {"Turbo", "ggml-small-q5_1.bin"},
  };
  for (const auto& [id, file] : cases) EXPECT_EQ(local_model_path(id), folder / file) << id;
}

// The limit is 97 % of the row's nominal size and is inclusive: 184,300,000 bytes pass for small
// and one byte fewer fails. An unknown id is measured against the small row.
TEST_F(LocalTest, ReadinessFollowsTheSizeThreshold) {
  struct Case {
    std::string id;
    std::uintmax_t size;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"small", 184'300'000, true},  {"small", 184'299'999, false}, {"turbo", 500'000'000, false},
      {"turbo", 556'780'000, true},  {"medium", 184'300'000, true},
  };
  for (const auto& c : cases) {
    sparse_file(local_model_path(c.id), c.size);
    EXPECT_EQ(local_model_ready(c.id), c.ready) << c.id << " " << c.size;
    // "small" and "medium" share one path, so a file left behind could affect a later case. It
    // also leaves nothing in place for the check of a missing file after the loop.
    fs::remove(local_model_path(c.id));
  }
  EXPECT_FALSE(local_model_ready("small"));  // missing
  // Makes a folder named like the model file: something existing under that name isn't enough, it
  // has to be a regular file.
  fs::create_directories(local_model_path("small"));
  EXPECT_FALSE(local_model_ready("small"));  // a folder in its place
}

TEST_F(LocalTest, PromptJoinsSampleSentenceAndFirstFortyEntries) {
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("w" + std::to_string(i));
  // Builds the expected text "w0, w1, ..., w39"; the entries w40 to w49 must be dropped.
  std::string forty = "w0";
  for (int i = 1; i < 40; ++i) forty += ", w" + std::to_string(i);
  const std::string hindi = "नमस्ते, आज हम योजना पर बात करेंगे।";

  EXPECT_EQ(transcription_prompt("en", fifty), forty);
  EXPECT_EQ(transcription_prompt("hi", {}), hindi);
  // Entries are joined untrimmed. One space follows the sentence and " Quintava " brings its own,
  // which gives two spaces before the word and one before the comma.
  EXPECT_EQ(transcription_prompt("hi", {" Quintava ", "k8s"}), hindi + "  Quintava , k8s");
  EXPECT_EQ(transcription_prompt("", {}), "");
  EXPECT_EQ(transcription_prompt("en", {}), "");
}

// Matching ignores case and takes a closing full stop or exclamation mark along, but not a
// question mark, so "Thanks for watching?" leaves "?". Some phrases run on to the end of their
// sentence. Spaces on both sides of a removed phrase stay, while the ends of the whole text are
// trimmed.
TEST_F(LocalTest, CaptionPhrasesAreRemoved) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Thanks for watching!", ""},
      {"THANK YOU FOR WATCHING.", ""},
      {"thank you for watching", ""},
      {"Thanks for watching?", "?"},
      {"I agree. Please like and subscribe to the channel. See you soon.", "I agree.  See you soon."},
      {"Subtitles by the community", ""},
      {"Hello. Subtitle created by someone! Bye.", "Hello.  Bye."},
      {"Hi there amara.org community.", "Hi there"},
      {"Transcribed by ESO, translated by someone", ""},
      {"A plain sentence about watching TV.", "A plain sentence about watching TV."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_hallucinations(in), out) << in;
}

// Text that is empty after trimming asks for detection, so a setting of blanks behaves like an
// unset one.
TEST_F(LocalTest, DecodingLanguageIsTrimmedOrAuto) {
  EXPECT_EQ(decoding_language(" en "), "en");
  EXPECT_EQ(decoding_language(""), "auto");
  EXPECT_EQ(decoding_language(" \t"), "auto");
  EXPECT_EQ(decoding_language("de"), "de");
}

TEST_F(LocalTest, MissingOrUnreadableModelFileGivesItsMessage) {
  Settings settings;
  settings.localModel = "small";
  const std::vector<float> second(16000, 0.0f);

  auto missing = transcribe_local(second, settings);
  EXPECT_EQ(missing.error, "Download the offline model in Settings first");

  // The size is just enough to pass for a downloaded model, so the call gets beyond the readiness
  // check and it is the loader that rejects the contents.
  sparse_file(local_model_path("small"), 184'300'000, "not a model at all");
  auto junk = transcribe_local(second, settings);
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error, "Couldn't load the model: Failed to create a new whisper context.");
}

// The generated model and a recording of real speech, made once for the decoding tests.
class LocalDecodeTest : public LocalTest {
 protected:
  void SetUp() override {
    // The base part has to run first, because it creates the folder that the model and the
    // recording are written to.
    LocalTest::SetUp();
    model_ = root_ / "tiny.bin";
    ASSERT_TRUE(testing::write_tiny_whisper_model(model_));
    speech_ = testing::speech_samples(root_, "Please write this down, the meeting moves to Thursday.");
    // More than 16,000 samples means more than one second of sound. A failure here keeps the test
    // body from running, so a missing tool shows up as this message rather than as odd decoding
    // results.
    ASSERT_GT(speech_.size(), 16000u) << "espeak-ng and sox are needed";
  }

  // The file is the same at each call and only the key varies, so a test can tell whether a result
  // came from the cache or from a fresh load.
  OfflineResult run(std::string_view key, std::string_view language, const std::vector<std::string>& dictionary = {}) {
    return transcribe_model_file(model_, key, speech_, language, dictionary, decode_threads);
  }

  // One thread: the tiny model decodes fastest that way, and test processes run side by side.
  static constexpr int decode_threads = 1;

  // Truncates the file to four bytes that no loader accepts, while a context already in memory
  // keeps working.
  void spoil_model() { std::ofstream(model_, std::ios::binary | std::ios::trunc) << "junk"; }

  fs::path model_;
  std::vector<float> speech_;
};

TEST_F(LocalDecodeTest, SpeechDecodesIntoFilteredSegmentsAndALanguageCode) {
  // The model's two segments are " Hello world." and " Thanks for watching! Bye.": joined as they
  // are, trimmed, and the caption phrase removed with the spaces around it left in place.
  auto automatic = run("small", "");
  ASSERT_TRUE(automatic.ok()) << automatic.error;
  EXPECT_EQ(automatic.transcript->text, "Hello world.  Bye.");
  EXPECT_EQ(automatic.transcript->language, "de");  // detected

  auto english = run("small", " en ", {"Quintava", "Kubernetes"});
  ASSERT_TRUE(english.ok()) << english.error;
  EXPECT_EQ(english.transcript->text, "Hello world.  Bye.");
  // Without a given language the same speech was detected as "de", so "en" here shows that the
  // trimmed setting decides.
  EXPECT_EQ(english.transcript->language, "en");

  auto hindi = run("small", "hi", {"Quintava"});  // a prompt in another script
  ASSERT_TRUE(hindi.ok()) << hindi.error;
  EXPECT_EQ(hindi.transcript->language, "hi");

  // The model loads as usual; it is the decoding step that rejects an empty recording, hence the
  // different start of the message.
  auto empty = transcribe_model_file(model_, "small", {}, "en", {}, decode_threads);
  EXPECT_EQ(empty.error, "Recognition failed: Input sample buffer was empty.");
}

TEST_F(LocalDecodeTest, LoadedContextServesItsKeyUntilAnotherKeyOrTheCacheIsEmptied) {
  ASSERT_TRUE(run("small", "en").ok());
  spoil_model();  // from now on only the cached context can decode

  EXPECT_TRUE(run("small", "en").ok()) << "the same key reuses the loaded context";

  // The failed load must not throw away the context held for "small", which the next call still
  // needs since its file is spoiled as well.
  auto other = run("", "en");  // another key (the empty text), so the file is loaded again
  EXPECT_EQ(other.error, "Couldn't load the model: Failed to create a new whisper context.");
  EXPECT_TRUE(run("small", "en").ok()) << "a failed load keeps the cached context";

  clear_local_model_cache();
  EXPECT_FALSE(run("small", "en").ok());
}

// Both calls have to block on the one lock: emptying the cache during a decode would free the
// context in use.
TEST_F(LocalDecodeTest, TranscriptionAndEmptyingTheCacheWaitForTheModelLock) {
  // Keep the checks made under this lock non-fatal. Leaving the test early would destroy the two
  // futures first, and their destructors wait for tasks that are themselves waiting for this lock.
  std::unique_lock held(local_model_lock());
  auto pending = std::async(std::launch::async, [&] { return run("small", "en"); });
  auto clearing = std::async(std::launch::async, [] { clear_local_model_cache(); });
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  // Both tasks have already had the full second of the check above, so looking without waiting is
  // enough.
  EXPECT_EQ(clearing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held.unlock();
  // Either task may get the lock first. The model file is intact, so the transcription succeeds
  // from the cache or by loading again.
  clearing.get();
  auto result = pending.get();
  EXPECT_TRUE(result.ok()) << result.error;
}

}  // namespace
}  // namespace quintava
