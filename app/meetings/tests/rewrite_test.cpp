/*
 * Checks that notes can be written again for a stored meeting: the record is read, a request goes
 * to the model, and the new notes, title and template are put into the record as it stands after
 * the reply. The tests work on a meetings file in a temporary folder and compare it with the
 * returned record, so they depend on the order in which records are added.
 */
#include "meetings/rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/meetings_file.h"
#include "meetings/tasks.h"
#include "meetings/templates.h"
#include "meeting_test_support.h"
#include "testing/fake_openai.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

Meeting record(std::string id, std::string status = "ready") {
  Meeting m;
  m.id = std::move(id);
  m.title = "Meeting 5 Mar, 09:07";
  m.date = "2025-03-05T09:07:00+00:00";
  m.duration = 61.5;
  m.status = std::move(status);
  m.notes = "# Old\n- x";
  m.transcript = "[0:01] You: we ship friday";
  m.heardCall = false;
  m.templateId = "general";
  return m;
}

class RewriteMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!meeting_test::use_fake_provider(fake_, settings_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
    // A new record goes to the front of the list, so after these two calls it reads a, b.
    upsert_meeting(record("b"));
    upsert_meeting(record("a"));
  }
  Outcome<Meeting> rewrite(const std::string& id, const std::string& template_id) {
    return run_meeting_task(rewrite_meeting(id, template_id, settings_));
  }

  // Declared before folders_ because members are built in this order and folders_ takes its path;
  // they are destroyed in reverse.
  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
  testing::FakeOpenAi fake_;
  Settings settings_;
};

TEST_F(RewriteMeeting, NewNotesTitleAndTemplateInPlace) {
  // Replaces b where it stands. Its status and error must survive the rewrite, which changes
  // title, notes and template alone.
  Meeting failed = record("b", "failed");
  failed.error = "Add an API key";
  upsert_meeting(failed);
  fake_.script("/chat/completions", {{200, testing::chat_reply("# Deal review\n## Summary\nGood.")},
                                     {200, testing::chat_reply("## Summary\nNo title line.")}});
  auto rewritten = rewrite("b", "Sales");
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  Meeting expected = failed;
  expected.title = "Deal review";
  expected.notes = "# Deal review\n## Summary\nGood.";
  expected.templateId = "Sales";  // any text, stored as given
  EXPECT_EQ(rewritten.value(), expected);
  EXPECT_EQ(load_meetings(), (std::vector<Meeting>{record("a"), expected}));
  EXPECT_EQ(fake_.requests()[0].json()["messages"][0]["content"], build_notes_prompt(settings_, false, "Sales"));
  EXPECT_EQ(fake_.requests()[0].json()["messages"][1]["content"], "[0:01] You: we ship friday");

  // The second reply has no title line, so the title from the first rewrite stays.
  auto untitled = rewrite("b", "sales");
  ASSERT_TRUE(untitled.ok());
  EXPECT_EQ(untitled.value().title, "Deal review");
}

TEST_F(RewriteMeeting, FailuresStoreNothing) {
  const auto before = load_meetings();
  EXPECT_EQ(rewrite("missing", "general").error(), "Meeting not found");
  Meeting empty = record("empty");
  empty.transcript = " \n";
  upsert_meeting(empty);
  EXPECT_EQ(rewrite("empty", "general").error(), "This meeting has no transcript to write notes from.");
  upsert_meeting(record("empty"));  // back to a transcript
  settings_.provider = "provider-without-key";
  EXPECT_EQ(rewrite("a", "general").error(), kNoKeyText);
  settings_.provider = "custom";
  fake_.script("/chat/completions", {{401, "{}"}});
  EXPECT_EQ(rewrite("a", "general").error(), "Your API key was rejected. Check it in Settings");
  // Adding the record named empty moved a from index 0 to 1. The one request counted below is from
  // the 401 case; the refusals before it come without one.
  EXPECT_EQ(load_meetings()[1], before[0]);
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(RewriteMeeting, ChangesMadeWhileWritingAreKept) {
  // The meeting finishes while its notes are rewritten: the finished record keeps its status.
  fake_.respond("/chat/completions", [](const testing::RecordedRequest&) {
    // Runs while the rewrite waits for its reply, so the record changes after the rewrite has read
    // it and before it stores the notes.
    Meeting finished = record("a", "failed");
    finished.transcript = "[0:01] You: we ship friday\n[0:09] Them: agreed";
    upsert_meeting(finished);
    return testing::ScriptedReply{200, testing::chat_reply("# New")};
  });
  auto rewritten = rewrite("a", "standup");
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ(rewritten.value().status, "failed");
  EXPECT_EQ(rewritten.value().transcript, "[0:01] You: we ship friday\n[0:09] Them: agreed");
  EXPECT_EQ(load_meetings()[0], rewritten.value());

  // A meeting deleted while its notes are rewritten stays deleted.
  fake_.respond("/chat/completions", [](const testing::RecordedRequest&) {
    delete_meeting_record("b");
    return testing::ScriptedReply{200, testing::chat_reply("# New")};
  });
  // The reply is a good one, yet with the record gone there is nowhere to put the notes, so the
  // rewrite fails instead of adding it again.
  EXPECT_EQ(rewrite("b", "general").error(), "Meeting not found");
  EXPECT_EQ(load_meetings().size(), 1u);
}

}  // namespace
}  // namespace quintava
