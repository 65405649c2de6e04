/*
 * Exercises meeting records from their JSON text to the file that holds them: the exact output in
 * two layouts, a reader that fills in absent fields but refuses a whole file for one fault, and
 * the calls that store, replace, delete and mark records. The file tests share a fixture that
 * gives them a temporary data folder. They change records through the store calls or place a file
 * directly, then compare what load_meetings answers with the bytes on disk, because the two differ
 * while a record waits to be saved.
 */
#include "meetings/meeting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "meetings/ending.h"
#include "meetings/meetings_file.h"
#include "testing/full_disk.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;
using testing_support::DataFolders;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ::testing::HasSubstr;

// The notes hold quotes, a backslash, a newline, a tab and multi-byte characters, so escaping is
// exercised wherever a sample is written. Two samples with the same id are equal, which lets a
// test rebuild the record it expects instead of keeping a copy. The error is left at its default.
Meeting sample(std::string id) {
  Meeting m;
  m.id = std::move(id);
  m.title = "Meeting 5 Mar, 09:07";
  m.date = "2025-03-05T09:07:00+01:00";
  m.duration = 12;
  m.status = "ready";
  m.notes = "# Plan\n- \"quoted\" \\ café — 🙂\ttab";
  m.transcript = "[0:02] Them: hello\n[0:05] You: hi";
  m.heardCall = true;
  m.templateId = "sales";
  return m;
}

TEST(MeetingJson, PrettyAndCompactFormsAreByteExact) {
  Meeting m = sample("a");
  m.error = std::nullopt;
  EXPECT_EQ(serialize_meetings_pretty({}), "[]");
  EXPECT_EQ(serialize_meetings_pretty({m}),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"title\": \"Meeting 5 Mar, 09:07\",\n"
            "    \"date\": \"2025-03-05T09:07:00+01:00\",\n"
            "    \"duration\": 12.0,\n"
            "    \"status\": \"ready\",\n"
            "    \"notes\": \"# Plan\\n- \\\"quoted\\\" \\\\ café — 🙂\\ttab\",\n"
            "    \"transcript\": \"[0:02] Them: hello\\n[0:05] You: hi\",\n"
            "    \"error\": null,\n"
            "    \"heardCall\": true,\n"
            "    \"template\": \"sales\"\n"
            "  }\n"
            "]");
  // A record with nearly everything at its default still writes all its keys: an unset template
  // becomes null and is not left out.
  Meeting d;
  d.duration = 61.25;
  d.error = "x";
  EXPECT_EQ(serialize_meeting_compact(d),
            R"({"id":"","title":"","date":"","duration":61.25,"status":"","notes":"","transcript":"",)"
            R"("error":"x","heardCall":false,"template":null})");
  EXPECT_EQ(meeting_reply_value(d)["duration"], 61.25);
  EXPECT_EQ(meeting_reply_value(d)["template"], nullptr);
}

TEST(MeetingJson, WrittenRecordsReadBackUnchanged) {
  std::vector<Meeting> list{sample("a"), sample("b")};
  list[1].status = "someday";  // free text survives
  list[1].templateId = std::nullopt;
  list[1].error = "Add an API key";
  // In binary this sum is not the double nearest to 0.3, so the equality below holds only if the
  // number is written with enough digits to restore the same double.
  list[1].duration = 0.1 + 0.2;
  for (const auto& text : {serialize_meetings_pretty(list), serialize_meetings_compact(list)}) {
    auto read = read_meetings_json(text);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, list);
  }
}

TEST(MeetingJson, ReaderAcceptsEveryAllowedShape) {
  // ASSERT_TRUE cannot be used in a lambda that returns a value, so a refusal is recorded with its
  // reason and an empty list comes back.
  auto read = [](std::string_view text) {
    auto r = read_meetings_json(text);
    EXPECT_TRUE(r) << text << ": " << r.error;
    return r ? *r.value : std::vector<Meeting>{};
  };
  EXPECT_TRUE(read(" \n\t[ \r\n ]\r\n ").empty());
  // An absent key is no fault: its field keeps the default of a new Meeting.
  EXPECT_EQ(read("[{}]"), std::vector<Meeting>{Meeting{}});

  Meeting partial;
  partial.id = "x";
  partial.title = "T";
  EXPECT_EQ(read(R"([{"title":"T","id":"x"}])"), std::vector<Meeting>{partial});
  // A record may also be an array whose values fill the fields by position, id first and then
  // title; fields past its end keep their defaults.
  EXPECT_EQ(read(R"([["x","T"]])"), std::vector<Meeting>{partial});
  EXPECT_EQ(read("[[]]"), std::vector<Meeting>{Meeting{}});

  // Unknown keys (a capital T is one) are skipped whatever they hold, also when repeated.
  EXPECT_EQ(read(R"([{"Title":"no","x":{"a":[1,{"b":null}]},"x":[],"id":"x","title":"T"}])"),
            std::vector<Meeting>{partial});

  // A number without a fraction is accepted for the floating-point field, as are a sign and an
  // exponent: -3.5e1 is -35.
  EXPECT_EQ(read(R"([{"duration":12}])")[0].duration, 12.0);
  EXPECT_EQ(read(R"([{"duration":-3.5e1}])")[0].duration, -35.0);
  EXPECT_EQ(read(R"([{"error":null,"template":null}])")[0], Meeting{});
  EXPECT_EQ(read(R"([{"id":"\u00e9\n"}])")[0].id, "é\n");

  // The reader does not merge records that share an id; both stay, in the order of the file.
  auto twins = read(R"([{"id":"same","title":"1"},{"id":"same","title":"2"}])");
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[1].title, "2");
}

TEST(MeetingJson, ReaderRefusesTheWholeFileForAnyFault) {
  struct Case {
    std::string text;
    std::string error;  // a part of the fault's description
  };
  // Several cases sit just beside an accepted text. A repeated known key is refused while a
  // repeated unknown one is skipped, and null is allowed for error and template but not for title,
  // notes or duration. A record has ten fields, so the array of eleven values fails on its length.
  // The literal with \x01 is split because the b after it is a hex digit and would become part of
  // the escape.
  const std::vector<Case> cases{
      {"", ""},
      {"  ", ""},
      {"\xEF\xBB\xBF[]", ""},
      {"{}", "expected a sequence"},
      {R"({"meetings":[]})", "expected a sequence"},
      {"null", ""},
      {"[] []", "expected end of input"},
      {"[]x", ""},
      {"[{},]", ""},
      {"[{} {}]", ""},
      {"[{}", ""},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id`"},
      {R"([{"error":null,"error":"x"}])", "duplicate field `error`"},
      {R"([{"title":null}])", "expected a string"},
      {R"([{"notes":null}])", "expected a string"},
      {R"([{"duration":null}])", "expected f64"},
      {R"([{"duration":"12"}])", "expected f64"},
      {R"([{"heardCall":"true"}])", "expected a boolean"},
      {R"([{"heardCall":1}])", "expected a boolean"},
      {R"([{"template":3}])", ""},
      {R"([{"id":"a",}])", ""},
      {R"(["a"])", "expected struct Meeting"},
      {"[null]", "expected struct Meeting"},
      {"[1]", "expected struct Meeting"},
      {R"([["1","2","3",4,"5","6","7",null,false,null,"11"]])", "invalid length 11"},
      {R"([["a",]])", ""},
      {"[{\"title\":\"\xff\"}]", ""},
      {"[{\"title\":\"a\x01" "b\"}]", ""},
      {R"([{"duration":012}])", ""},
      {R"([{"duration":+1}])", ""},
      {R"([{"duration":0x10}])", ""},
  };
  for (const auto& c : cases) {
    auto read = read_meetings_json(c.text);
    EXPECT_FALSE(read) << c.text;
    EXPECT_THAT(read.error, HasSubstr(c.error)) << c.text;
  }
}

TEST(MeetingJson, FieldIndexAndClone) {
  // The index is the key's place in the written record, counted from 0: id comes first and
  // template tenth, hence 9. Names match by case, and the member name templateId is not a key.
  EXPECT_EQ(meeting_field_index("id"), 0u);
  EXPECT_EQ(meeting_field_index("template"), 9u);
  EXPECT_EQ(meeting_field_index("Template"), std::nullopt);
  EXPECT_EQ(meeting_field_index("templateId"), std::nullopt);
  Meeting m = sample("a");
  Meeting copy = clone_meeting(m);
  // Changing the source after the copy shows that the clone holds text of its own.
  m.notes.clear();
  EXPECT_EQ(copy.notes, sample("a").notes);
}

class MeetingsFile : public ::testing::Test {
 protected:
  // Declared first because folders_ and dir_ are built from its path; members are initialised in
  // the order of declaration.
  TempDir root_;
  DataFolders folders_{root_.path()};
  fs::path dir_ = root_.path() / "config/Quintava/Quintava/config";

  // Reads through load_meetings, so records that still wait to be saved are listed too, in the
  // order of the list.
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& m : load_meetings()) ids.push_back(m.id);
    return ids;
  }
};

TEST_F(MeetingsFile, UpsertReplacesInPlaceOrInsertsAtTheFront) {
  EXPECT_EQ(meetings_path(), dir_ / "meetings.json");
  EXPECT_EQ(get_meetings_reply(), "[]");
  // Asking for the path or the list creates nothing; the folder appears with the first store.
  EXPECT_FALSE(fs::exists(dir_));

  EXPECT_EQ(upsert_meeting(sample("a")), std::nullopt);
  EXPECT_EQ(read_file(meetings_path()), serialize_meetings_pretty({sample("a")}));
  EXPECT_FALSE(fs::exists(dir_ / "meetings.tmp"));

  EXPECT_EQ(upsert_meeting(sample("b")), std::nullopt);
  EXPECT_EQ(upsert_meeting(sample("c")), std::nullopt);
  Meeting b = sample("b");
  b.status = "failed";
  // The list is c, b, a by now. Storing b again changes the middle record where it stands and does
  // not move it to the front.
  EXPECT_EQ(upsert_meeting(b), std::nullopt);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(load_meetings()[1].status, "failed");
  EXPECT_EQ(get_meetings_reply(), serialize_meetings_compact(load_meetings()));
}

TEST_F(MeetingsFile, DeleteRemovesEveryRecordWithTheIdAndRewritesTheFile) {
  write_file(meetings_path(), serialize_meetings_pretty({sample("a"), sample("b"), sample("a")}));
  // Ids match by case, so "A" removes nothing, and an id without a match is not an error. The next
  // call removes both records named "a".
  EXPECT_EQ(delete_meeting_record("A"), std::nullopt);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(delete_meeting_record("a"), std::nullopt);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"b"});
  EXPECT_EQ(delete_meeting_record("b"), std::nullopt);
  // Deleting the last record leaves a file with an empty list, not a missing file.
  EXPECT_EQ(read_file(meetings_path()), "[]");
}

TEST_F(MeetingsFile, OnlyAnIdThatWasStoredIsKeptAsDeleted) {
  // An id that matched nothing leaves nothing behind: a meeting with it is stored as usual.
  EXPECT_EQ(delete_meeting_record("never-stored"), std::nullopt);
  EXPECT_EQ(store_meeting_unless_deleted(sample("never-stored")), std::nullopt);
  // A deleted record does not come back from its own later stores.
  EXPECT_EQ(upsert_meeting(sample("deleted")), std::nullopt);
  EXPECT_EQ(delete_meeting_record("deleted"), std::nullopt);
  // The store is dropped, yet it answers no error, so the caller cannot tell it from one that was
  // written.
  EXPECT_EQ(store_meeting_unless_deleted(sample("deleted")), std::nullopt);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"never-stored"});
}

TEST_F(MeetingsFile, AnUnreadableFileIsMovedAsideBeforeAStoreReplacesIt) {
  // One comma after the closing bracket is enough to make the whole file unreadable, although the
  // record in it is intact.
  const std::string broken = serialize_meetings_pretty({sample("a")}) + ",";
  write_file(meetings_path(), broken);
  EXPECT_TRUE(load_meetings().empty());
  EXPECT_EQ(read_file(meetings_path()), broken);  // reading changes nothing
  EXPECT_EQ(upsert_meeting(sample("b")), std::nullopt);
  std::vector<fs::path> aside;
  // The middle of the name is not fixed, so the moved file is found by its beginning and its
  // extension.
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().filename().string().starts_with("meetings.json.") && entry.path().extension() == ".bad")
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  // The new list starts empty: record "a" remains only in the file moved aside and is not taken
  // over.
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"b"});
}

// On a full disk (a small tmpfs, or an injected write failure where this process may not mount)
// every store answers its error and the old file stays; what could not be written is read with the
// stored records and written by the next store that succeeds.
TEST_F(MeetingsFile, StoreFailuresComeBackAsErrorsAndWhatWaitsIsWrittenLater) {
  // Set up before the first store, because a tmpfs mounted over the folder later would hide the
  // file already in it.
  testing::FullDisk disk(dir_);
  EXPECT_EQ(upsert_meeting(sample("a")), std::nullopt);
  // Kept as bytes to show that the failed calls below neither truncate nor rewrite the file.
  const std::string stored_a = read_file(meetings_path());
  disk.fill();
  auto error = upsert_meeting(sample("b"));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Couldn't save the meetings: No space left on device") << disk.mounted();
  Meeting a = sample("a");
  a.status = "ready";
  EXPECT_TRUE(upsert_meeting(a));
  // Deleting an id that matches nothing succeeds on a working disk, but here it reports the
  // failure too.
  EXPECT_TRUE(delete_meeting_record("gone"));
  EXPECT_EQ(read_file(meetings_path()), stored_a);
  // The file holds only "a"; "b" comes from memory and stands at the front, where a successful
  // store would have put it.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(load_meetings()[1].status, "ready");
  EXPECT_TRUE(has_unsaved_meetings());

  disk.free();
  // Storing "c" also writes what was waiting, so one success brings the file level with the list:
  // c, b, a.
  EXPECT_EQ(upsert_meeting(sample("c")), std::nullopt);
  EXPECT_FALSE(has_unsaved_meetings());
  EXPECT_EQ(read_file(meetings_path()), serialize_meetings_pretty({sample("c"), sample("b"), a}));
}

// Records that a program left "recording" or "processing" (it ended without storing them again)
// are marked "interrupted" at the next start; the others, and a file with none, stay as they are.
TEST_F(MeetingsFile, AtStartRecordsLeftUnfinishedAreMarkedInterrupted) {
  // Starts from a sample, so fields such as notes and duration are filled in and the comparison
  // below shows that marking leaves them alone.
  auto with = [](const char* id, const char* status, const char* transcript = "", const char* error = nullptr) {
    Meeting m = sample(id);
    m.status = status;
    m.transcript = transcript;
    m.error = error ? std::optional<std::string>(error) : std::nullopt;
    return m;
  };
  // The text a record gets depends on three things. The status chooses between "during this
  // meeting" and "while this meeting's notes were being written"; a transcript, as in "c",
  // replaces the lost recording with advice to choose a template; an error already present, as in
  // "d", is kept and just the status changes. "g" is already interrupted and stays whole.
  const std::vector<Meeting> before{
      with("a", "recording"),
      with("b", "processing"),
      with("c", "processing", "[0:00] You: hello"),
      with("d", "recording", "", "an error of its own"),
      with("e", "ready", "[0:00] You: hello"),
      with("f", "failed"),
      with("g", "interrupted", "", "said before"),
  };
  write_file(meetings_path(), serialize_meetings_pretty(before));
  EXPECT_EQ(mark_interrupted_meetings(), std::nullopt);
  std::vector<Meeting> after = before;
  after[0] = with("a", "interrupted", "", "Quintava ended during this meeting. Its recording could not be saved.");
  after[1] = with("b", "interrupted", "",
                  "Quintava ended while this meeting's notes were being written. Its recording could not be saved.");
  after[2] = with("c", "interrupted", "[0:00] You: hello",
                  "Quintava ended while this meeting's notes were being written. Choose a template to write notes "
                  "from the transcript.");
  after[3].status = "interrupted";
  EXPECT_EQ(load_meetings(), after);

  // Nothing to mark: nothing is written, not even over a file that cannot be read.
  EXPECT_EQ(mark_interrupted_meetings(), std::nullopt);
  write_file(meetings_path(), "not json");
  EXPECT_EQ(mark_interrupted_meetings(), std::nullopt);
  EXPECT_EQ(read_file(meetings_path()), "not json");
}

TEST_F(MeetingsFile, ConcurrentStoresAllLand) {
  // 8 threads with 5 stores each make 40 different ids, from "0-0" to "7-4". If two stores read
  // the same list and each wrote its own version, one record would be lost and the count would
  // fall short.
  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(upsert_meeting(sample(std::to_string(t) + "-" + std::to_string(i))), std::nullopt);
    });
  for (auto& t : threads) t.join();
  auto ids = stored_ids();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  // The threads finish in no fixed order, and std::unique finds only neighbouring duplicates, so
  // the ids are sorted first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace quintava
