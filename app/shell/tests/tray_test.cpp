// The tray menu: its entries, and what each choice does to the windows, the events, the clipboard,
// the focused application and the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "pages/meeting_menu_item.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"
#include "records/credentials.h"
#include "records/history.h"
#include "shell/tests/shell_test_support.h"
#include "shell/tray.h"

namespace quintava {
namespace {

using nlohmann::json;
using shell_testing::eventually;
using shell_testing::SentEvent;
// state_ is built from default settings for each test and passed to the menu handler. The app, its
// event loop and the recorded events are inherited from the base fixture.
struct Tray : shell_testing::ShellTest {
  const AppState state_ = make_app_state(default_settings());
};

// The meeting entry is checked in its idle form, because tray_icon builds its label without an
// elapsed time. The status line is the one entry that is disabled: it informs and cannot be
// chosen.
TEST(TrayMenu, ElevenEntriesInDisplayOrder) {
  const auto icon = tray_icon(tray_status_text("Ctrl + Win"));
  EXPECT_EQ(icon.id, "main");
  EXPECT_EQ(icon.tooltip, "Quintava");
  // Flattening each item to a tuple lets a single comparison cover the count, the order and all
  // four fields, so an entry that is added, moved or renamed in tray_icon fails here.
  std::vector<std::tuple<std::string, std::string, bool, bool>> entries;
  for (const auto& item : icon.items) entries.emplace_back(item.id, item.text, item.enabled, item.separator);
  const std::vector<std::tuple<std::string, std::string, bool, bool>> expected{
      {"status", "Hold Ctrl + Win to dictate \u00B7 tap for hands-free", false, false},
      {"", "", true, true},
      {"paste", "Paste Last Dictation", true, false},
      {"meeting", "\u25CF Start Meeting Notes", true, false},
      {"notes", "Meeting Notes\u2026", true, false},
      {"history", "History\u2026", true, false},
      {"settings", "Settings\u2026", true, false},
      {"share", "Share Quintava (copy link)", true, false},
      {"update", "Check for Updates\u2026", true, false},
      {"", "", true, true},
      {"quit", "Quit Quintava", true, false},
  };
  EXPECT_EQ(entries, expected);
}

// Elapsed time is cut to whole seconds, not rounded, and minutes never roll over into hours.
// 65,999 ms counts as 65 s, which is 1:05, and 75 * 60 + 1 = 4501 s gives 75:01. No elapsed time
// means that no meeting runs, which differs from a meeting at 0 s.
TEST(TrayMenu, MeetingItemLabelCountsMinutesAndSeconds) {
  using std::chrono::seconds;
  using std::chrono::milliseconds;
  const std::pair<std::optional<std::chrono::steady_clock::duration>, std::string> cases[] = {
      {std::nullopt, "\u25CF Start Meeting Notes"},
      {seconds(0), "\u25A0 Stop Meeting Notes (0:00)"},
      {seconds(9), "\u25A0 Stop Meeting Notes (0:09)"},
      {milliseconds(65'999), "\u25A0 Stop Meeting Notes (1:05)"},
      {seconds(3600), "\u25A0 Stop Meeting Notes (60:00)"},
      {seconds(75 * 60 + 1), "\u25A0 Stop Meeting Notes (75:01)"},
  };
  for (const auto& [elapsed, label] : cases) EXPECT_EQ(meeting_menu_label(elapsed), label);
}

// The three choices share show_settings_window; history and notes then also send an open-tab
// event. The id "notes" opens the tab called "meetings", so item ids and tab names must not be
// taken for each other.
TEST_F(Tray, SettingsHistoryAndNotesBringTheWindowBackAndOpenTheirTab) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"settings", std::nullopt}, {"history", "history"}, {"notes", "meetings"}};
  // The recorded events add up over the cases, so this list grows with them: still empty after
  // settings, one entry after history, two after notes.
  std::vector<SentEvent> expected;
  for (const auto& [id, tab] : cases) {
    SCOPED_TRACE(id);
    // The window is shown and then minimised before every choice. Otherwise the state left by the
    // previous case would already satisfy the checks below.
    app_->show("settings");
    app_->minimize("settings");
    on_tray_menu_event(app_, state_, id);
    auto window = app_->window("settings");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->minimised);
    EXPECT_TRUE(window->focused);
    if (tab) expected.push_back({"settings", "open-tab", *tab});
    EXPECT_EQ(events_->events(), expected);
  }
  // Ids are compared exactly: "Settings" with a capital matches no action, and "status" is an
  // entry without one. None of them may add an event.
  for (const char* ignored : {"status", "Settings", "nothing"}) on_tray_menu_event(app_, state_, ignored);
  EXPECT_EQ(events_->events(), expected);
}

TEST_F(Tray, QuitEndsTheEventLoopWithCodeZero) {
  // The tray icon has to exist first, or its absence after the exit would prove nothing.
  ASSERT_TRUE(app_->create_tray(tray_icon("status")));
  app_->show("settings");
  on_tray_menu_event(app_, state_, "quit");
  // The quit action saves and then calls exit on a detached thread, so the loop ends some time
  // after the menu call returns. The bounded wait makes a quit that never arrives fail here
  // instead of blocking in get().
  ASSERT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(loop_.get(), 0);
  EXPECT_FALSE(app_->tray()) << "the tray icon is removed";
  EXPECT_FALSE(app_->window("settings")->visible);
}

// The paste takes the text field of the front history item, and it borrows the clipboard for the
// purpose. Both the typed text and the restored clipboard are therefore checked.
TEST_F(Tray, PasteTypesTheNewestTextIntoTheFocusedApplication) {
  auto desktop = platform::machine_desktop();
  desktop->focus(platform::ActiveWindow{"Notes", "/usr/bin/notes", "Notes"});
  // The raw words, the finished text and the older entry's text all differ, so pasting the wrong
  // field or the wrong entry shows up in the text box.
  Item newest;
  newest.id = "2";
  newest.raw = "the raw words";
  newest.text = "The finished words.";
  Item older = newest;
  older.id = "1";
  older.text = "Older.";
  ASSERT_EQ(save_history({newest, older}), std::nullopt);
  // A known clipboard content set beforehand is what makes its restoration recognisable in the
  // desktop's list of actions.
  desktop->set_clipboard({platform::ClipboardContent::Kind::Text, "the user's own"});
  on_tray_menu_event(app_, state_, "paste");
  EXPECT_TRUE(eventually([&] { return desktop->text_box().text == "The finished words."; }))
      << desktop->text_box().text;
  // The paste thread ends once it has put the user's clipboard back.
  EXPECT_TRUE(eventually([&] {
    auto actions = desktop->actions();
    return !actions.empty() && actions.back().what == "clipboard <- the user's own";
  }));
}

// history.json as a pipe holds every read of it until the test writes the file's bytes: meanwhile
// the event loop must go on with other work, whether the tray's paste, get_history or a page of
// the settings window's History reads.
TEST_F(Tray, TheEventLoopNeverWaitsForAReadOfTheHistory) {
  auto desktop = platform::machine_desktop();
  desktop->focus(platform::ActiveWindow{"Notes", "/usr/bin/notes", "Notes"});
  desktop->set_clipboard({platform::ClipboardContent::Kind::Text, "the user's own"});
  // The two history commands are called through the command table, as a request from the settings
  // window would be, so the handlers' own choice of thread is what gets tested.
  const CommandTable table = commands();
  Item newest;
  newest.id = "1";
  newest.text = "From a slow disk.";
  // The reply callbacks hold copies of these pointers, so a promise outlives this test's scope if
  // a late answer comes after a failed assertion.
  auto answered = std::make_shared<std::promise<json>>();
  auto paged = std::make_shared<std::promise<json>>();
  struct Reader {
    const char* name;
    std::function<void()> on_loop;
    std::function<bool()> done;
  } readers[] = {
      // The paste's thread ends once it has put the user's clipboard back.
      {"tray paste", [&] { on_tray_menu_event(app_, state_, "paste"); },
       [&] {
         const auto actions = desktop->actions();
         return desktop->text_box().text == "From a slow disk." && !actions.empty() &&
                actions.back().what == "clipboard <- the user's own";
       }},
      {"get_history",
       [&] {
         platform::Reply reply("get_history", [answered](bool, const json& value) { answered->set_value(value); });
         invoke_handler(table, context(state_), {"get_history", json::object(), "settings", reply});
       },
       [future = answered->get_future().share()] {
         // A wait of zero seconds only polls, so eventually can ask again. The future is shared
         // because an ordinary one allows get() just once, and the condition may read it
         // repeatedly.
         return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready && future.get().size() == 1;
       }},
      // The settings window's History and Home ask for it a page at a time.
      {"history_page",
       [&] {
         platform::Reply reply("history_page", [paged](bool, const json& value) { paged->set_value(value); });
         // Asks for up to 20 items from the first one on. With one entry stored, the page holds
         // one item and the total is 1.
         invoke_handler(table, context(state_), {"history_page", json{{"from", 0}, {"count", 20}}, "settings", reply});
       },
       [future = paged->get_future().share()] {
         return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                future.get()["items"].size() == 1 && future.get()["total"] == 1;
       }},
  };
  std::filesystem::create_directories(history_path().parent_path());
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    // mkfifo fails when the path exists, so the pipe of the previous reader is removed first. On
    // the first round there may be nothing to remove, which is no error.
    std::filesystem::remove(history_path());
    ASSERT_EQ(::mkfifo(history_path().c_str(), 0600), 0);
    // Posting runs the reader on the event loop itself. Called directly, it would run on the
    // test's thread and could not show whether the loop is held up.
    app_->post(reader.on_loop);
    // The loop still runs what is posted after it.
    auto later = std::make_shared<std::promise<void>>();
    app_->post([later] { later->set_value(); });
    // Nobody has opened the pipe for writing yet, so a read made on the loop would still be stuck
    // here and the later task would never run.
    EXPECT_EQ(later->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The read gets the file's bytes once a reader has opened the pipe.
    int fd = -1;
    // A non-blocking open for writing fails on a pipe until some reader has it open. Success
    // therefore also proves that the history is really being read; a blocking open could hang the
    // test instead.
    ASSERT_TRUE(eventually([&] { return (fd = ::open(history_path().c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    const std::string bytes = serialize_history({newest});
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // The reader must finish before the next round replaces the pipe under the same path.
    EXPECT_TRUE(eventually(reader.done));
  }
}

TEST_F(Tray, ShareCopiesALinkWithAStoredEightDigitCode) {
  auto desktop = platform::machine_desktop();
  const auto clipboard_text = [&] { return desktop->clipboard_content().text; };
  // The whole clipboard text has to match, with any host accepted. The one capture group holds the
  // code, which is compared with the keyring below.
  const std::regex link(
      "I've been using Quintava: hold a key, talk, and clean text appears in any app\\. Free for Windows and Mac: "
      "https?://[^/]+/\\?r=([0-9a-f]{8})");
  // The bar's hide waits through the clock; a manual one lets it pass at once.
  auto real_clock = std::exchange(platform::current().clock, std::make_shared<platform::ManualClock>());

  credential_set("referral-code", "");
  on_tray_menu_event(app_, state_, "share");
  // The code is read off the event loop, on the keyring's lane.
  ASSERT_TRUE(eventually([&] { return clipboard_text().find("?r=") != std::string::npos; }));
  std::smatch first;
  const std::string first_text = clipboard_text();
  ASSERT_TRUE(std::regex_match(first_text, first, link)) << first_text;
  EXPECT_EQ(credential_get("referral-code"), first[1].str());
  // Both events must be in before the second share. A newer state on the bar cancels an older
  // toast's hide, so sharing too early would leave fewer than the four events awaited later.
  ASSERT_TRUE(eventually([this] { return events_->events().size() == 2; })) << "shown, then hidden";

  // Emptying the clipboard ensures that the text found next was written by the second share.
  desktop->set_clipboard({platform::ClipboardContent::Kind::Empty, ""});
  on_tray_menu_event(app_, state_, "share");
  EXPECT_TRUE(eventually([&] { return !clipboard_text().empty(); }));
  EXPECT_EQ(clipboard_text(), first_text) << "the stored code is reused";

  // Each share confirms on the bar in its default look, shown and then hidden.
  ASSERT_TRUE(eventually([this] { return events_->events().size() == 4; }));
  // The real clock returns only after the second hide has arrived, since that hide waits on the
  // manual one.
  platform::current().clock = real_clock;
  const json confirmed = json::parse(
      R"({"phase":"done","level":0.0,"mode":"","locked":false,"message":"Link copied. Paste it to a friend",)"
      R"("theme":"","accent":"","scale":0.0,"elapsed":0.0})");
  for (const auto& event : events_->events()) {
    EXPECT_EQ(event.window, "pill");
    if (event.payload["phase"] != "hidden") {
      EXPECT_EQ(event.payload, confirmed);
    }
  }
  EXPECT_TRUE(app_->window("pill")->visible);

  // Seven and nine characters lie on either side of the required eight. Each stored value must be
  // replaced by a new code, and the new one stored.
  for (const char* wrong_length : {"abcdefg", "abcdefghi"}) {
    credential_set("referral-code", wrong_length);
    const auto code = referral_code();
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{8}"))) << code;
    EXPECT_EQ(credential_get("referral-code"), code);
  }
}

TEST_F(Tray, AShareTheClipboardRefusesSaysSoAndTheToastHidesAfterTwoSeconds) {
  auto desktop = platform::machine_desktop();
  desktop->fail_clipboard_writes("the clipboard is locked");
  auto real_clock = std::exchange(platform::current().clock, std::make_shared<platform::ManualClock>());
  // Taken after the exchange, so both readings come from the manual clock.
  const auto before = platform::current().clock->now();
  on_tray_menu_event(app_, state_, "share");
  ASSERT_TRUE(eventually([this] { return events_->events().size() == 2; }));
  // The manual clock advances by what is waited on it, so the difference is exactly the toast's
  // two seconds, however long the test really takes.
  EXPECT_EQ(platform::current().clock->now() - before, std::chrono::seconds(2));
  platform::current().clock = real_clock;
  // Lifts the refusal again, so that it does not outlast the share it was meant for.
  desktop->fail_clipboard_writes(std::nullopt);

  const auto events = events_->events();
  EXPECT_EQ(events[0].payload["phase"], "error");
  EXPECT_EQ(events[0].payload["message"], "Couldn't copy the link");
  EXPECT_EQ(events[1].payload["phase"], "hidden");
  EXPECT_TRUE(app_->window("pill")->visible) << "the page hides its window when the hidden state arrives";
}

}  // namespace
}  // namespace quintava
