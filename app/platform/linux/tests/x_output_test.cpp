// Text output into a real application on the X display: the dictation's paste, copy of the
// selection, Backspace and Shift+Left through XTest and the CLIPBOARD, and the focused application
// as the window manager reports it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "dictation/foreground.h"
#include "dictation/output.h"
#include "platform/linux/tests/x_desktop.h"
#include "platform/linux/tests/x_session_fixture.h"
#include "platform/linux/terminals.h"
#include "platform/linux/x_foreground.h"
#include "platform/platform.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;

using XOutputTest = XSessionTest;

TEST_F(XOutputTest, APasteLandsInTheApplicationAndTheUsersClipboardComesBack) {
  field_.set_text("Dear team, ");
  {
    testing::XclipOwner user("the user's clip ✓");
    ASSERT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip ✓"; }, 20s));
    ASSERT_EQ(paste_text("Grüße, the meeting moves. ", focused_target()), std::nullopt);
    EXPECT_TRUE(field_.wait_text("Dear team, Grüße, the meeting moves. "));
    EXPECT_EQ(testing::xclip_read(), "the user's clip ✓");
  }
  // An image comes back too (x_clipboard_restore_test has the other kinds of clipboard).
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  testing::XclipOwner image(png, "image/png");
  ASSERT_TRUE(testing::wait_until([&] { return testing::xclip_read("image/png") == png; }, 20s));
  ASSERT_EQ(paste_text("More.", focused_target()), std::nullopt);
  EXPECT_TRUE(field_.wait_text("Dear team, Grüße, the meeting moves. More."));
  EXPECT_EQ(testing::xclip_read("image/png"), png);
}

TEST_F(XOutputTest, TheSelectionIsCopiedExactlyAndTheUsersClipboardComesBack) {
  field_.set_text("  leading blanks and a line break\nthe rest");
  testing::XclipOwner user("the user's clip");
  ASSERT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, 20s));

  field_.select(0, 34);
  EXPECT_EQ(capture_selected_text(focused_target()), "  leading blanks and a line break\n");
  EXPECT_EQ(testing::xclip_read(), "the user's clip");

  field_.select(3, 3);  // nothing selected: the copy copies nothing
  EXPECT_EQ(capture_selected_text(focused_target()), std::nullopt);
  EXPECT_EQ(testing::xclip_read(), "the user's clip");
}

TEST_F(XOutputTest, BackspaceAndShiftLeftEditTheLastDictation) {
  field_.set_text("Notes: The cat sat. ");
  ASSERT_EQ(select_back_chars(13, focused_target()), std::nullopt);
  ASSERT_EQ(paste_text("The dog sat. ", focused_target()), std::nullopt);
  EXPECT_TRUE(field_.wait_text("Notes: The dog sat. "));
  ASSERT_EQ(backspace_chars(13, focused_target()), std::nullopt);
  EXPECT_TRUE(field_.wait_text("Notes: "));
  ASSERT_EQ(backspace_chars(0, focused_target()), std::nullopt);
  EXPECT_EQ(field_.text(), "Notes: ");
}

TEST_F(XOutputTest, CtrlVTypesTheLayoutsVEvenWhereTheKeyMoved) {
  // In Dvorak, "v" is on the key where the US layout has ".".
  ASSERT_EQ(testing::run({"setxkbmap", "-layout", "us", "-variant", "dvorak"}).status, 0);
  field_.set_text("Dvorak: ");
  const auto pasted = paste_text("pasted", focused_target());
  testing::run({"setxkbmap", "-layout", "us"});
  ASSERT_EQ(pasted, std::nullopt);
  EXPECT_TRUE(field_.wait_text("Dvorak: pasted"));
}

TEST_F(XOutputTest, TheFocusedApplicationHasItsTitleExecutableAndDescription) {
  testing_support::TempDir applications;
  std::ofstream(applications.path() / "quintava-notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Quintava\\sNotes\nName[de]=Notizen\nStartupWMClass=Quintava-text-field\n";
  XForeground foreground({applications.path()});

  auto window = foreground.active_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Quintava test field");
  EXPECT_EQ(window->exe_path, std::filesystem::canonical(QUINTAVA_TEXT_FIELD).string());
  EXPECT_EQ(window->description, "Quintava Notes");

  // Without a matching entry, the class names it; the title is read as UTF-8.
  testing::TextField other("Entwurf — Grüße ✓", "Other-field");
  ASSERT_TRUE(other.wait_focused());
  window = foreground.active_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Entwurf — Grüße ✓");
  EXPECT_EQ(window->description, "Other-field");
  const ForegroundApp app = foreground_app_from(window);
  EXPECT_EQ(app.app_name, "Other-field");
  EXPECT_EQ(app.exe_name, "x11_text_field");
}

// A window's program sets its class and title; hundreds of kilobytes of either are cut where they
// enter, so they neither fill the history nor slow each dictation.
TEST_F(XOutputTest, AWindowsLongClassAndTitleAreCutWhereTheyEnter) {
  auto x = std::get<std::unique_ptr<XConnection>>(XConnection::open());
  auto active = x->property(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  ASSERT_TRUE(active && active->data.size() >= 4);
  std::uint32_t window = 0;
  std::memcpy(&window, active->data.data(), sizeof window);
  const std::string megabyte(1 << 20, 'k');
  const std::string long_name(400 << 10, 'k');
  const std::string classes = long_name + '\0' + long_name + '\0';
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(classes.size()), classes.data());
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_NAME"), x->atom("UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(megabyte.size()), megabyte.data());
  XcbPtr<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
  ASSERT_TRUE(synced);

  XForeground foreground(std::vector<std::filesystem::path>{});
  const auto found = foreground.active_window();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, std::string(254, 'k'));
  EXPECT_EQ(found->description, std::string(256, 'k'));
  EXPECT_EQ(foreground_app_from(found).app_name, std::string(256, 'k'));
  const auto focused = foreground.focused_window();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->id, window);
}

// Browsers and older programs give a title in other text types: the UTF-8 _NET_WM_NAME comes first,
// else WM_NAME in whatever text type it has, else _NET_WM_NAME in another one.
TEST_F(XOutputTest, TheTitleIsReadInWhateverTextTypeTheWindowGivesIt) {
  auto x = std::get<std::unique_ptr<XConnection>>(XConnection::open());
  auto active = x->property(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  ASSERT_TRUE(active && active->data.size() >= 4);
  std::uint32_t window = 0;
  std::memcpy(&window, active->data.data(), sizeof window);
  const xcb_atom_t net_wm_name = x->atom("_NET_WM_NAME"), utf8 = x->atom("UTF8_STRING"),
                   compound = x->atom("COMPOUND_TEXT");
  struct Text {
    xcb_atom_t type;
    std::string bytes;
  };
  const struct {
    std::optional<Text> net_wm_name, wm_name;
    std::string title;
  } cases[] = {
      {Text{utf8, "Inbox — Mail"}, Text{XCB_ATOM_STRING, "Inbox - Mail"}, "Inbox — Mail"},
      // A webmail tab whose browser sets the title as Latin-1 in _NET_WM_NAME: it was read empty.
      {Text{XCB_ATOM_STRING, "Bo\xEEte de r\xE9" "ception - Mail"}, std::nullopt, "Boîte de réception - Mail"},
      {Text{XCB_ATOM_STRING, "the older one wins"}, Text{compound, "\x1B-L\xBF\xDE\xE7\xE2\xD0 - Mail"}, "Почта - Mail"},
      {std::nullopt, Text{XCB_ATOM_STRING, "Compose: r\xE9sum\xE9"}, "Compose: résumé"},
      {Text{XCB_ATOM_INTEGER, "\x01\x00\x00\x00"}, Text{utf8, "Inbox ✓"}, "Inbox ✓"},
      {Text{XCB_ATOM_INTEGER, "\x01\x00\x00\x00"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    for (const auto& [property, text] : {std::pair{net_wm_name, c.net_wm_name}, std::pair{xcb_atom_t{XCB_ATOM_WM_NAME}, c.wm_name}}) {
      if (text) {
        xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, property, text->type, 8,
                            static_cast<std::uint32_t>(text->bytes.size()), text->bytes.data());
      } else {
        xcb_delete_property(x->get(), window, property);
      }
    }
    XcbPtr<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    ASSERT_TRUE(synced);
    XForeground foreground(std::vector<std::filesystem::path>{});
    const auto found = foreground.active_window();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, c.title);
  }
}

TEST(XTerminals, TerminalsAreKnownByTheirWindowClass) {
  const struct {
    WindowClass window_class;
    std::optional<PasteKeys> paste;
  } cases[] = {
      {{"xterm", "XTerm"}, PasteKeys::shift_insert_primary},
      {{"my-shell", "UXTerm"}, PasteKeys::shift_insert_primary},  // the class names the program
      {{"urxvt", "URxvt"}, PasteKeys::shift_insert_primary},
      {{"xfce4-terminal", "Xfce4-terminal"}, PasteKeys::ctrl_shift_v},
      {{"gnome-terminal-server", "Gnome-terminal"}, PasteKeys::ctrl_shift_v},
      {{"kitty", ""}, PasteKeys::ctrl_shift_v},
      {{"Alacritty", "Alacritty"}, PasteKeys::ctrl_shift_v},
      {{"mousepad", "Mousepad"}, std::nullopt},
      {{"", ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_paste_keys(c.window_class), c.paste) << c.window_class.instance;
}

TEST(XTitleText, TitlesAreReadInEachTextTypeAndCutAt254Utf16UnitsWithoutSplittingACharacter) {
  const xcb_atom_t utf8 = 1000, compound = 1001;  // any atoms stand for UTF8_STRING and COMPOUND_TEXT here
  const std::string a253(253, 'a');
  const struct {
    std::string bytes;
    xcb_atom_t type;
    std::optional<std::string> title;
  } cases[] = {
      {a253 + "bc", utf8, a253 + "b"},
      {a253 + "🎉", utf8, a253},  // a surrogate pair does not fit in the last unit
      {std::string(252, 'a') + "🎉x", utf8, std::string(252, 'a') + "🎉"},
      {"caf\xE9", XCB_ATOM_STRING, "café"},  // Latin-1
      {"bad \xFF byte", utf8, "bad \uFFFD byte"},
      // COMPOUND_TEXT as Xlib writes these titles (Xutf8TextListToTextProperty): Latin-1 at first,
      // ISO 8859 right halves, JIS X 0208 in the left half, UTF-8 segments; what follows a segment
      // keeps the set designated before it.
      {"caf\xE9", compound, "café"},
      {"\x1B-L\xB2\xE5\xDE\xD4\xEF\xE9\xD8\xD5 \x1B%G\xE2\x80\x94\x1B%@ \xBF\xDE\xE7\xE2\xD0", compound,
       "Входящие — Почта"},
      {"\x1B-F\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC", compound, "Ελληνικά"},
      {"\x1B$(B<u?.%H%l%$", compound, "受信トレイ"},
      {"emoji \x1B%G\xF0\x9F\x8E\x89\x1B%@ mail", compound, "emoji 🎉 mail"},
      // Cut short, or in a set nobody knows: what cannot be read is marked, the rest kept.
      {"\x1B$(B<u?", compound, "受\uFFFD"},
      {"\x1B-~\xC1" "bc \x1B%G\xE2\x80", compound, "\uFFFDbc \uFFFD"},
      {"\x1B%/1\x80\x89utf-8\x02\xE2\x9C\x93 ok", compound, "✓ ok"},
      // Not text: no title.
      {"\x01\x00\x00\x00", XCB_ATOM_INTEGER, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_text({c.type, 8, c.bytes}, utf8, compound), c.title) << c.bytes;
}

}  // namespace
}  // namespace quintava::platform::lnx
