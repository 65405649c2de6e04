// Text output against the virtual focused application: what its text box and the clipboard hold
// after each operation, which keys were sent in what order, and the waits between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/unicode.h"
#include "dictation/output.h"
#include "platform/platform.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardContent;

// Compared whole: the output functions must hand on the simulator's message unchanged.
const std::string kUipi =
    "simulating input failed: (not all input events were sent. they may have been blocked by UIPI)";

// Swaps this machine's desktop services for a fresh virtual desktop on a manual clock.
class OutputTest : public ::testing::Test {
 protected:
  // The services are saved before the desktop replaces them. A window gets the focus here because
  // focused_target() needs one to name; without it each output call would refuse to send keys.
  void SetUp() override {
    saved_ = platform::current();
    desktop_->serve(platform::current());
    desktop_->focus(platform::ActiveWindow{"Notes", "C:\\Apps\\notes.exe", "Notes"});
  }
  // Putting back the whole record also undoes a clock that a test has swapped in.
  void TearDown() override { platform::current() = saved_; }

  void clipboard_text(std::string text) { desktop_->set_clipboard({ClipboardContent::Kind::Text, std::move(text)}); }
  // Absent for an image and for an empty clipboard alike, so a test that needs to tell them apart
  // has to look at the content's kind.
  std::optional<std::string> clipboard() {
    auto content = desktop_->clipboard_content();
    if (content.kind != ClipboardContent::Kind::Text) return std::nullopt;
    return content.text;
  }

  // The action log as "+<ms since the first action> <what>" lines.
  std::vector<std::string> timeline() {
    // Times count from the first logged action, so a wait before that action does not show here;
    // tests of such a wait compare with the clock instead. An empty log gives an empty list, as
    // front() is used only inside the loop.
    std::vector<std::string> out;
    auto actions = desktop_->actions();
    for (const auto& action : actions) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(action.time - actions.front().time).count();
      out.push_back("+" + std::to_string(ms) + " " + action.what);
    }
    return out;
  }

  bool any_key_down() {
    // The virtual-key codes of Backspace, Shift, Control, the left arrow, C and V. A key left down
    // after a failure would change whatever the user types next.
    for (std::uint16_t code : {0x08, 0x10, 0x11, 0x25, 0x43, 0x56}) {
      if (platform::current().keyboard->is_key_down(code)) return true;
    }
    return false;
  }

  platform::Platform saved_;
  // Declared before the desktop, whose initializer uses it. Sharing one manual clock is what makes
  // the waits in the log exact.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::VirtualDesktop> desktop_ = std::make_shared<platform::VirtualDesktop>(clock_);
};

using Lines = std::vector<std::string>;

// The paste reads the old text, writes its own, waits 40 ms and sends Ctrl+V. The old text returns
// at 40 + 350 = 390 ms; putting it back too early could make the application paste the user's old
// text.
TEST_F(OutputTest, PastePutsTheUsersTextBack350msAfterCtrlIsReleased) {
  desktop_->set_text("Dear ");
  clipboard_text("user's text");
  EXPECT_EQ(paste_text("Hello world", focused_target()), std::nullopt);
  EXPECT_EQ(desktop_->text_box().text, "Dear Hello world");
  EXPECT_EQ(clipboard(), "user's text");
  EXPECT_EQ(timeline(), (Lines{"+0 clipboard read", "+0 clipboard <- Hello world", "+40 Control down", "+40 V down",
                               "+40 V up", "+40 Control up", "+390 clipboard <- user's text"}));
}

// Only text can be put back. With an image or nothing there before, the pasted text simply stays.
TEST_F(OutputTest, PasteOverAnImageOrNothingLeavesThePastedText) {
  for (auto kind : {ClipboardContent::Kind::Other, ClipboardContent::Kind::Empty}) {
    desktop_->set_text("");
    desktop_->set_clipboard({kind, ""});
    EXPECT_EQ(paste_text("ünïcode ✓", focused_target()), std::nullopt);
    EXPECT_EQ(desktop_->text_box().text, "ünïcode ✓");
    EXPECT_EQ(clipboard(), "ünïcode ✓");
  }
}

TEST_F(OutputTest, PasteReplacesTheSelection) {
  desktop_->set_text("one two three");
  // The end is exclusive: characters 4 to 6 are "two".
  desktop_->select(4, 7);
  EXPECT_EQ(paste_text("2", focused_target()), std::nullopt);
  EXPECT_EQ(desktop_->text_box().text, "one 2 three");
}

// Unlike a paste that worked, a refused one does not bring back the user's text, so the dictation
// can still be pasted by hand.
TEST_F(OutputTest, RefusedPasteLeavesItsTextOnTheClipboardAndNoKeyDown) {
  desktop_->set_text("x");
  clipboard_text("user's text");
  desktop_->set_elevated(true);
  EXPECT_EQ(paste_text("dictated", focused_target()), kUipi);
  EXPECT_EQ(clipboard(), "dictated");
  EXPECT_EQ(desktop_->text_box().text, "x");
  EXPECT_FALSE(any_key_down());
}

TEST_F(OutputTest, FailedClipboardWriteFailsThePasteAndChangesNothing) {
  clipboard_text("user's text");
  desktop_->fail_clipboard_writes("Could not place the specified text to the clipboard");
  EXPECT_EQ(paste_text("dictated", focused_target()), "Could not place the specified text to the clipboard");
  EXPECT_EQ(clipboard(), "user's text");
  // Only the read is logged: the paste ends at the failed write, before any key, since Ctrl+V
  // would insert the user's old text.
  EXPECT_EQ(timeline(), Lines{"+0 clipboard read"});
}

// Keys meant for one window never reach another: when the window that had the focus at the
// release has lost it (or none had it), nothing is typed, deleted or copied, and a paste leaves its
// text on the clipboard for the user.
TEST_F(OutputTest, KeysGoOnlyToTheWindowThatHadTheFocus) {
  // Taken while Notes has the focus. The loop then focuses Mail, which makes this target outdated,
  // while the empty target stands for no window at the release.
  const OutputTarget notes = focused_target();
  ASSERT_TRUE(notes);
  for (const OutputTarget& target : {OutputTarget(std::nullopt), notes}) {
    desktop_->focus(platform::ActiveWindow{"Mail", "C:\\Apps\\mail.exe", "Mail"});
    desktop_->set_text("the user's mail");
    desktop_->select(4, 10);
    clipboard_text("user's text");
    desktop_->clear_actions();
    EXPECT_EQ(capture_selected_text(target), std::nullopt);
    EXPECT_EQ(clipboard(), "user's text");
    // An OutputError with a value is a failure, so each of these calls must report that it sent
    // nothing.
    EXPECT_TRUE(backspace_chars(3, target));
    EXPECT_TRUE(select_back_chars(3, target));
    EXPECT_TRUE(paste_text("dictated", target));
    EXPECT_EQ(clipboard(), "dictated");
    EXPECT_EQ(desktop_->text_box().text, "the user's mail");
    const auto actions = timeline();
    EXPECT_TRUE(std::none_of(actions.begin(), actions.end(), [](const std::string& a) { return a.ends_with(" down"); }))
        << actions.size();
    // Without a window, the user's clipboard is not even read: the text only goes onto it.
    if (!target) {
      EXPECT_EQ(actions, Lines{"+0 clipboard <- dictated"});
    }
  }
}

TEST_F(OutputTest, CaptureReturnsTheSelectionExactlyAndPutsTheClipboardBack) {
  desktop_->set_text("before  two words\n");
  // Characters 6 to 17 take in both leading blanks and the line break, which must come back
  // untrimmed.
  desktop_->select(6, 18);
  clipboard_text("user's text");
  EXPECT_EQ(capture_selected_text(focused_target()), "  two words\n");
  EXPECT_EQ(clipboard(), "user's text");
  auto lines = timeline();
  // The eight steps are a read, the marker's write, four key events, a read 150 ms later and the
  // restoring write. The marker differs on each call, so its line is checked by prefix and the
  // other six after the first read exactly.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[1].starts_with("+0 clipboard <- \u2063quintava-")) << lines[1];
  EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
            (Lines{"+0 Control down", "+0 C down", "+0 C up", "+0 Control up", "+150 clipboard read",
                   "+150 clipboard <- user's text"}));
}

TEST_F(OutputTest, CaptureWithoutAUsableSelectionIsAbsent) {
  struct Case {
    std::string text;
    std::size_t from, to;
  };
  // Nothing selected (the application copies nothing), and selections of blanks only.
  for (const auto& c : {Case{"abc", 3, 3}, Case{" \n\t x", 0, 4}, Case{"\u3000\u00a0x", 0, 2}}) {
    desktop_->set_text(c.text);
    desktop_->select(c.from, c.to);
    clipboard_text("user's text");
    EXPECT_EQ(capture_selected_text(focused_target()), std::nullopt) << c.text;
    EXPECT_EQ(clipboard(), "user's text");
  }
}

// The marker is already on the clipboard when the keys are refused, so the capture has to remove
// it even though nothing was copied.
TEST_F(OutputTest, RefusedCopyPutsTheUsersTextBack) {
  desktop_->set_text("secret");
  desktop_->select(0, 6);
  desktop_->set_elevated(true);
  clipboard_text("user's text");
  EXPECT_EQ(capture_selected_text(focused_target()), std::nullopt);
  EXPECT_EQ(clipboard(), "user's text");
  EXPECT_FALSE(any_key_down());

  // Without a text to put back, the marker stays.
  desktop_->set_clipboard({ClipboardContent::Kind::Other, ""});
  EXPECT_EQ(capture_selected_text(focused_target()), std::nullopt);
  EXPECT_TRUE(clipboard().value_or("").starts_with("\u2063quintava-"));
}

TEST_F(OutputTest, CaptureWithALockedClipboardSendsNoKeys) {
  desktop_->set_text("abc");
  desktop_->select(0, 3);
  desktop_->lock_clipboard(true);
  EXPECT_EQ(capture_selected_text(focused_target()), std::nullopt);
  // Neither the marker nor a key follows the read: without a marker in place, a later read could
  // not tell a fresh copy from old text.
  EXPECT_EQ(timeline(), Lines{"+0 clipboard read"});
}

TEST_F(OutputTest, SelectionMarkerIsFreshAndWellFormed) {
  const auto a = make_selection_marker();
  const auto b = make_selection_marker();
  EXPECT_NE(a, b);
  // One invisible separator, nine characters of "quintava-" and 36 of the UUID make 46. The
  // separator alone is three bytes in UTF-8, so a byte count would differ.
  EXPECT_EQ(char_count(a), 46u);
  ASSERT_TRUE(a.starts_with("\u2063quintava-"));
  const auto uuid = a.substr(std::string("\u2063quintava-").size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The dashes of the 8-4-4-4-12 grouping; everything else must be a lower-case hexadecimal
    // digit.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(dash ? uuid[i] == '-' : std::isxdigit(uuid[i]) && !std::isupper(uuid[i])) << uuid;
  }
  // The first digit of the third group is the UUID's version, and 4 means randomly generated.
  EXPECT_EQ(uuid[14], '4');
}

TEST_F(OutputTest, BackspaceDeletesCharactersNotBytes) {
  desktop_->set_text("naïve café");
  // Five characters, " café", are six bytes; counting bytes would also delete the last letter of
  // "naïve".
  EXPECT_EQ(backspace_chars(5, focused_target()), std::nullopt);
  EXPECT_EQ(desktop_->text_box().text, "naïve");
  EXPECT_EQ(backspace_chars(0, focused_target()), std::nullopt);
  EXPECT_EQ(desktop_->text_box().text, "naïve");
  desktop_->clear_actions();
  EXPECT_EQ(backspace_chars(2, focused_target()), std::nullopt);
  EXPECT_EQ(timeline(), (Lines{"+0 Backspace down", "+0 Backspace up", "+0 Backspace down", "+0 Backspace up"}));
}

TEST_F(OutputTest, SelectBackHoldsShiftAndWaits60ms) {
  desktop_->set_text("hello wörld");
  EXPECT_EQ(select_back_chars(5, focused_target()), std::nullopt);
  EXPECT_EQ(desktop_->selected_text(), "wörld");
  EXPECT_FALSE(any_key_down());

  desktop_->clear_actions();
  const auto start = clock_->now();
  EXPECT_EQ(select_back_chars(0, focused_target()), std::nullopt);
  // A count of zero still presses and releases Shift. Both happen at +0, so the 60 ms measured
  // below pass after the release.
  EXPECT_EQ(timeline(), (Lines{"+0 Shift down", "+0 Shift up"}));
  EXPECT_EQ(clock_->now() - start, 60ms);
}

TEST_F(OutputTest, RefusedKeysFailWithTheSimulatorsText) {
  desktop_->set_text("abc");
  desktop_->set_elevated(true);
  EXPECT_EQ(backspace_chars(2, focused_target()), kUipi);
  EXPECT_EQ(select_back_chars(2, focused_target()), kUipi);
  EXPECT_EQ(desktop_->text_box().text, "abc");
  // Select back holds Shift around its arrow keys, so a refusal must not leave Shift pressed.
  EXPECT_FALSE(any_key_down());
}

TEST_F(OutputTest, TrayPasteWaits250msAndFailsSilently) {
  clipboard_text("user's text");
  const auto start = clock_->now();
  // It returns no error, so the refused second call shows only through its text staying on the
  // clipboard.
  paste_last_thread("last dictation");
  EXPECT_EQ(desktop_->text_box().text, "last dictation");
  auto actions = desktop_->actions();
  ASSERT_FALSE(actions.empty());
  // Measured from the clock, because the timeline starts at the first action and would hide this
  // wait.
  EXPECT_EQ(actions.front().time - start, 250ms);

  desktop_->set_elevated(true);
  paste_last_thread("again");
  EXPECT_EQ(clipboard(), "again");
}

// The desktop's clock, through which the user lets go of a held key once `after` has passed.
class LetGoClock : public platform::Clock {
 public:
  // The moment is fixed on construction, from the member and not the parameter, which has been
  // moved from by then; desktop_ must therefore stay declared before at_.
  LetGoClock(std::shared_ptr<platform::VirtualDesktop> desktop, std::uint16_t key, Duration after)
      : desktop_(std::move(desktop)), key_(key), at_(desktop_->clock()->now() + after) {}
  TimePoint now() override { return desktop_->clock()->now(); }
  // The key goes up at the end of the first sleep that reaches the moment, so code that never
  // sleeps sees it held forever. Time comes from the desktop's own clock, since
  // platform::current().clock is this object during the test.
  void sleep_for(Duration duration) override {
    desktop_->clock()->sleep_for(duration);
    if (now() >= at_) desktop_->release(key_);
  }

 private:
  std::shared_ptr<platform::VirtualDesktop> desktop_;
  std::uint16_t key_;
  TimePoint at_;
};

// A talk key let go a moment after the other would otherwise turn Backspace into Ctrl+Backspace (a
// whole word) or V into Win+V (no paste): the keys wait until the user holds no modifier, at most a
// second.
TEST_F(OutputTest, DeletingSelectingAndPastingWaitForTheUsersModifiersToBeLetGo) {
  struct Case {
    std::uint16_t held;
    platform::Clock::Duration let_go;
    std::function<OutputError()> output;
    std::string first_key;
    platform::Clock::Duration sent_at;  // after the start
  };
  // The held keys are left Control, left Windows, left Alt and right Shift. In the third case the
  // paste's 40 ms run within the 100 ms wait, so Control goes down at 100 and not 140. In the last
  // the key outlasts the limit, and Backspace is sent anyway after 1000 ms.
  const std::vector<Case> cases = {
      {0xA2, 30ms, [] { return backspace_chars(1, focused_target()); }, "Backspace down", 30ms},
      {0x5B, 20ms, [] { return select_back_chars(1, focused_target()); }, "Shift down", 20ms},
      {0xA4, 100ms, [] { return paste_text("x", focused_target()); }, "Control down", 100ms},  // the paste's own 40 ms inside
      {0xA1, 10s, [] { return backspace_chars(1, focused_target()); }, "Backspace down", 1000ms},
  };
  for (const auto& c : cases) {
    desktop_->set_text("one two");
    desktop_->press(c.held);
    const auto start = clock_->now();
    platform::current().clock = std::make_shared<LetGoClock>(desktop_, c.held, c.let_go);
    // Drops what was logged so far, so that the search below finds only what the output call sent.
    desktop_->clear_actions();
    EXPECT_EQ(c.output(), std::nullopt) << c.first_key;
    const auto actions = desktop_->actions();
    const auto sent = std::find_if(actions.begin(), actions.end(), [&](auto& a) { return a.what == c.first_key; });
    ASSERT_NE(sent, actions.end()) << c.first_key;
    EXPECT_EQ(sent->time - start, c.sent_at) << c.first_key;
    // Needed after the last case, whose 10 s never pass, so that no key stays held.
    desktop_->release(c.held);
  }
}

// An unchanged marker means that nothing was copied. Blank text counts as no selection, but blanks
// around other text are kept, as in " x ".
TEST(OutputSelection, OnlyAChangedNonBlankReadCounts) {
  const std::string marker = "\u2063quintava-00000000-0000-4000-8000-000000000000";
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt}, {marker, std::nullopt},     {"", std::nullopt},
      {" \r\n\t", std::nullopt},    {"\u2003\u3000", std::nullopt}, {" x ", " x "},
      {"\u2063", "\u2063"},  // the invisible separator is not white space
  };
  for (const auto& [read, expected] : cases) EXPECT_EQ(selection_if_changed(read, marker), expected);
}

}  // namespace
}  // namespace quintava
