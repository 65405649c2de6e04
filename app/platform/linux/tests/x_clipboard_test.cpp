// The CLIPBOARD of the real X display as UTF-8 text, against real applications: xclip and the GTK
// test application read what this program owns (large texts in increments too) and own what it reads;
// a text that never ends is given up within the read's limits.
#include <gtest/gtest.h>

#include "platform/linux/tests/forms_owner.h"
#include "platform/linux/tests/x_desktop.h"
#include "platform/linux/x_clipboard.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;

// A text of `bytes` bytes or a little more, with characters of one to four bytes.
std::string large_text(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) text += "Zeile " + std::to_string(line) + ": Grüße, ☕ and 🎉 again\n";
  return text;
}

class XClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_X_DESKTOP(); }
  XClipboard clipboard_;
};

TEST_F(XClipboardTest, AWrittenTextIsServedToOtherApplicationsUntilAnotherOwnerTakesIt) {
  const std::string text = "Grüße — ✓ from Quintava\n  with blanks ";
  ASSERT_EQ(clipboard_.write_text(text), std::nullopt);
  EXPECT_EQ(testing::xclip_read(), text);
  EXPECT_EQ(testing::xclip_read("TEXT"), text);
  EXPECT_EQ(testing::xclip_read("text/plain;charset=utf-8"), text);
  const auto targets = testing::xclip_read("TARGETS").value_or("");
  for (const char* target : {"TARGETS", "UTF8_STRING", "TEXT", "text/plain;charset=utf-8"})
    EXPECT_NE(targets.find(target), std::string::npos) << targets;
  EXPECT_EQ(testing::xclip_read("image/png"), std::nullopt);

  testing::TextField field;
  ASSERT_TRUE(field.wait_focused());
  EXPECT_EQ(field.read_clipboard(), text);

  // A text larger than one request goes in increments.
  const std::string large = large_text(3 << 20);
  ASSERT_EQ(clipboard_.write_text(large), std::nullopt);
  EXPECT_EQ(testing::xclip_read(), large);
  EXPECT_EQ(field.read_clipboard(), large);

  // Another owner takes it: this program reads theirs, and no longer answers for its own.
  field.copy("the application's text");
  EXPECT_EQ(clipboard_.read_text(), "the application's text");
  EXPECT_EQ(testing::xclip_read(), "the application's text");
}

TEST_F(XClipboardTest, ReadsTheTextOfOtherOwnersAndNothingElse) {
  {
    testing::XclipOwner xclip("owned by xclip ✓");
    ASSERT_TRUE(testing::wait_until([&] { return clipboard_.read_text() == "owned by xclip ✓"; }, 20s));
    // Writing takes the selection from xclip, which then ends.
    ASSERT_EQ(clipboard_.write_text("ours"), std::nullopt);
    EXPECT_TRUE(xclip.ended(20s));
  }
  {
    testing::TextField field;
    ASSERT_TRUE(field.wait_focused());
    const std::string large = large_text(2 << 20);
    field.copy(large);
    EXPECT_EQ(clipboard_.read_text(), large);
  }
  {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    testing::XclipOwner image(png, "image/png");
    ASSERT_TRUE(testing::wait_until([&] { return testing::xclip_read("image/png") == png; }, 20s));
    EXPECT_EQ(clipboard_.read_text(), std::nullopt);
  }
  // The owner has gone: nobody holds the clipboard.
  ASSERT_TRUE(testing::wait_until([&] { return !testing::xclip_read("TARGETS"); }, 20s));
  EXPECT_EQ(clipboard_.read_text(), std::nullopt);
}

TEST_F(XClipboardTest, ATextThatNeverEndsIsGivenUpWithinTheLimits) {
  const struct {
    const char* option;
    int most_increments;  // what the owner can have sent before the read gave up
  } cases[] = {
      {"--endless", static_cast<int>(XClipboard::kFormLimit / (256 * 1024)) + 4},  // the byte limit
      {"--trickle", 150},  // 1 KiB every 50 ms: the time limit, long before 7.5 s
  };
  for (const auto& c : cases) {
    testing::FormsOwner owner({}, {c.option, "UTF8_STRING"});
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(clipboard_.read_text(), std::nullopt) << c.option;
    ASSERT_EQ(clipboard_.write_text("taken"), std::nullopt);
    const auto sent = owner.increments_sent();
    ASSERT_TRUE(sent) << c.option;
    EXPECT_LE(*sent, c.most_increments) << c.option;
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
