// The user's clipboard around a paste on the real X display: whatever another application owned
// (images, rich text, its own forms, large ones in increments) is served again afterwards, byte for
// byte; an empty clipboard stays empty; an owner that hangs or never ends a transfer costs at most
// what it would not give, not the paste, and the program keeps no memory of it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "dictation/output.h"
#include "platform/linux/tests/forms_owner.h"
#include "platform/linux/tests/x_desktop.h"
#include "platform/linux/tests/x_session_fixture.h"
#include "platform/linux/x_clipboard.h"
#include "platform/platform.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;

// `size` bytes of every value, starting as a PNG file does.
std::string png_like_bytes(std::size_t size, unsigned seed) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::mt19937 random(seed);
  while (bytes.size() < size) bytes += static_cast<char>(random() & 0xFF);
  bytes.resize(size);
  return bytes;
}

// The forms the CLIPBOARD offers as its owner lists them (TARGETS), without the requests every
// owner may answer or not (TARGETS, MULTIPLE, TIMESTAMP).
std::set<std::string> offered_forms() {
  std::set<std::string> forms;
  std::istringstream lines(testing::xclip_read("TARGETS").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line != "TARGETS" && line != "MULTIPLE" && line != "TIMESTAMP") forms.insert(line);
  }
  return forms;
}

// True when nobody owns the CLIPBOARD.
bool clipboard_is_empty() {
  auto x = std::get<std::unique_ptr<XConnection>>(XConnection::open());
  auto* c = x->get();
  XcbPtr<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x->atom("CLIPBOARD")), nullptr));
  return reply && reply->owner == XCB_NONE;
}

// Leaves the CLIPBOARD without an owner, as after the owning application has ended.
void empty_the_clipboard() {
  auto x = std::get<std::unique_ptr<XConnection>>(XConnection::open());
  auto* c = x->get();
  xcb_set_selection_owner(c, XCB_NONE, x->atom("CLIPBOARD"), XCB_CURRENT_TIME);
  XcbPtr<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Asks the CLIPBOARD's owner for several forms in one MULTIPLE request, as some applications do: the
// bytes of each form, nothing for one the owner refused.
std::map<std::string, std::optional<std::string>> read_multiple(const std::vector<std::string>& targets) {
  auto x = std::get<std::unique_ptr<XConnection>>(XConnection::open());
  auto* c = x->get();
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  std::vector<xcb_atom_t> pairs;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(x->atom(targets[i]));
    pairs.push_back(x->atom("QUINTAVA_TEST_FORM_" + std::to_string(i)));
  }
  const xcb_atom_t list = x->atom("QUINTAVA_TEST_PAIRS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, list, x->atom("ATOM_PAIR"), 32,
                      static_cast<std::uint32_t>(pairs.size()), pairs.data());
  xcb_convert_selection(c, window, x->atom("CLIPBOARD"), x->atom("MULTIPLE"), list, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::map<std::string, std::optional<std::string>> read;
  const bool answered = testing::wait_until([&] {
    XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)};
    return event && (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
           reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == list;
  }, 20s);
  if (!answered) return read;
  auto answer = x->property(window, list);
  if (!answer || answer->data.size() != pairs.size() * 4) return read;
  std::memcpy(pairs.data(), answer->data.data(), answer->data.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (pairs[2 * i + 1] == XCB_NONE) {
      read[targets[i]] = std::nullopt;
    } else {
      auto form = x->property(window, pairs[2 * i + 1]);
      read[targets[i]] = form ? std::optional(form->data) : std::nullopt;
    }
  }
  return read;
}

// The program's resident memory, and its peak since reset_peak_memory().
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The paste of the dictation into the test application.
class XClipboardRestoreTest : public XSessionTest {
 protected:
  // Pastes a dictation into the field; true when it arrived there.
  bool dictate(const std::string& text) {
    const std::string before = field_.text();
    if (paste_text(text, focused_target()) != std::nullopt) return false;
    return field_.wait_text(before + text);
  }

 public:
  using Field = testing::TextField;
};

TEST_F(XClipboardRestoreTest, AnImageComesBackByteForByteSmallOrInIncrements) {
  // xclip serves one form; the 5 MB image goes to a reader in increments (INCR), both ways.
  for (std::size_t size : {std::size_t{2000}, std::size_t{5} << 20}) {
    const std::string png = png_like_bytes(size, static_cast<unsigned>(size));
    testing::XclipOwner image(png, "image/png");
    ASSERT_TRUE(testing::wait_until([&] { return testing::xclip_read("image/png") == png; }, 30s));
    const auto forms = offered_forms();

    ASSERT_TRUE(dictate("A picture. "));
    EXPECT_TRUE(image.ended(20s));  // the paste took the clipboard from xclip
    EXPECT_EQ(testing::xclip_read("image/png"), png) << size;
    EXPECT_EQ(offered_forms(), forms);
    EXPECT_EQ(current().clipboard->read_text(), std::nullopt);
  }
}

TEST_F(XClipboardRestoreTest, EveryFormOfARichClipboardComesBack) {
  const std::map<std::string, std::string> forms{
      {"UTF8_STRING", "Grüße from the browser"},
      {"text/html", "<meta charset=utf-8><b>Grüße</b> from the browser"},
      {"text/uri-list", "https://example.org/a\r\nfile:///tmp/b.png\r\n"},
      {"application/x-quintava-test-cells", std::string("\0\1\2 cells \xFF\0", 11)},
      {"image/png", png_like_bytes(700 * 1024, 7)},  // in increments
  };
  testing::FormsOwner owner(forms);
  ASSERT_TRUE(owner.ready());
  const auto offered = offered_forms();
  ASSERT_EQ(offered.size(), forms.size());

  ASSERT_TRUE(dictate("Rich text stays. "));
  for (const auto& [target, bytes] : forms) EXPECT_EQ(testing::xclip_read(target), bytes) << target;
  EXPECT_EQ(offered_forms(), offered);
  // Applications read it as they would from the first owner: GTK its text, others several forms at
  // once; the time it was taken is answered.
  EXPECT_EQ(field_.read_clipboard(), "Grüße from the browser");
  const auto multiple = read_multiple({"text/html", "application/x-quintava-test-cells", "image/jpeg"});
  EXPECT_EQ(multiple.at("text/html"), forms.at("text/html"));
  EXPECT_EQ(multiple.at("application/x-quintava-test-cells"), forms.at("application/x-quintava-test-cells"));
  EXPECT_EQ(multiple.at("image/jpeg"), std::nullopt);
  EXPECT_TRUE(testing::xclip_read("TIMESTAMP"));

  // A second dictation keeps what the program now serves, whole.
  ASSERT_TRUE(dictate("Again. "));
  for (const auto& [target, bytes] : forms) EXPECT_EQ(testing::xclip_read(target), bytes) << target;
}

TEST_F(XClipboardRestoreTest, AnEmptyClipboardStaysEmpty) {
  empty_the_clipboard();
  ASSERT_TRUE(clipboard_is_empty());
  ASSERT_TRUE(dictate("Nothing was copied. "));
  EXPECT_TRUE(clipboard_is_empty());
  EXPECT_EQ(testing::xclip_read(), std::nullopt);
}

TEST_F(XClipboardRestoreTest, AnOwnerThatNeverAnswersCostsItsContentNotThePaste) {
  testing::FormsOwner owner({{"UTF8_STRING", "never given"}}, {"--silent"});
  ASSERT_TRUE(owner.ready());
  ::testing::internal::CaptureStderr();
  const bool arrived = dictate("Still pasted. ");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(arrived);
  EXPECT_NE(said.find("The clipboard could not be kept"), std::string::npos) << said;
  EXPECT_NE(said.find("did not answer in time"), std::string::npos) << said;
  // Nothing could be kept: the dictated text stays, as the message says.
  EXPECT_EQ(testing::xclip_read(), "Still pasted. ");
}

TEST_F(XClipboardRestoreTest, AFormThatNeverEndsIsGivenUpTheRestComesBackAndNoMemoryIsKept) {
  struct Case {
    const char* option;
    const char* never_ends;  // the form that never ends
    const char* kept;        // the form that comes back
    int most_increments;     // what the owner can have sent before the read gave up
  } cases[] = {
      // As fast as it is fetched: the form's byte limit ends it (256 KiB per increment).
      {"--endless", "image/png", "UTF8_STRING", static_cast<int>(XClipboard::kFormLimit / (256 * 1024)) + 4},
      // 1 KiB every 50 ms: the time limit ends it, long before the 150 increments of 7.5 s.
      {"--trickle", "UTF8_STRING", "text/html", 150},
  };
  for (const auto& c : cases) {
    testing::FormsOwner owner({{c.kept, "the user's words"}}, {c.option, c.never_ends});
    ASSERT_TRUE(owner.ready());
    const std::size_t before = resident_bytes();
    reset_peak_memory();
    ::testing::internal::CaptureStderr();
    const bool arrived = dictate("Pasted anyway. ");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::size_t after = resident_bytes(), peak = peak_resident_bytes();

    EXPECT_TRUE(arrived) << c.option;
    EXPECT_EQ(testing::xclip_read(c.kept), "the user's words") << c.option;
    EXPECT_EQ(offered_forms(), (std::set<std::string>{c.kept})) << c.option;
    EXPECT_NE(said.find(std::string(c.never_ends) + ": "), std::string::npos) << said;
    const auto sent = owner.increments_sent();
    ASSERT_TRUE(sent) << c.option;
    EXPECT_LE(*sent, c.most_increments) << c.option;
    // What was read of the endless form is given back to the system (a sanitizer's allocator keeps
    // freed blocks a while on purpose).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after, before + (4u << 20)) << c.option << ": " << (before >> 20) << " MiB before, " << (after >> 20)
                                          << " MiB after";
#endif
    std::printf("%s: %d increments; resident memory %zu KiB before, %zu KiB at the peak, %zu KiB after\n", c.option,
                *sent, before >> 10, peak >> 10, after >> 10);
  }
}

// Another client of the display, with windows of its own, that asks the CLIPBOARD's owner as it
// likes.
class Requestor {
 public:
  Requestor() : x_(std::get<std::unique_ptr<XConnection>>(XConnection::open())), c_(x_->get()) {}

  xcb_window_t window() {
    const xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return window;
  }
  XConnection& x() { return *x_; }
  xcb_window_t owner() {
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, x_->atom("CLIPBOARD")), nullptr));
    return reply ? reply->owner : XCB_NONE;
  }
  void convert(xcb_window_t requestor, const std::string& target, xcb_atom_t property) {
    xcb_convert_selection(c_, requestor, x_->atom("CLIPBOARD"), x_->atom(target), property, XCB_CURRENT_TIME);
  }
  // Every request so far has reached the server.
  void sync() {
    XcbPtr<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  std::unique_ptr<XConnection> x_;
  xcb_connection_t* c_;
};

// A paste that does not end (a hung clipboard) would hold the test: it runs on a thread of its own,
// given up after `limit`. True when the text arrived in the field.
bool dictate_within(XClipboardRestoreTest::Field& field, const std::string& text, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<bool>>();
  auto ended = done->get_future();
  const std::string before = field.text();
  std::thread([done, text] { done->set_value(paste_text(text, focused_target()) == std::nullopt); }).detach();
  if (ended.wait_for(limit) != std::future_status::ready || !ended.get()) return false;
  return field.wait_text(before + text);
}

// One request in the name of the program's own clipboard window, for a form that goes in increments:
// the window's events were given up with the transfer 10 s later, and every later paste waited for
// an event that never came.
TEST_F(XClipboardRestoreTest, ARequestInTheProgramsOwnWindowsNameBreaksNoLaterPaste) {
  const std::string png = png_like_bytes(300 * 1024, 11);
  {
    testing::FormsOwner owner({{"image/png", png}, {"UTF8_STRING", "the user's words"}});
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(dictate("First. "));
  }
  Requestor attacker;
  const xcb_window_t ours = attacker.owner();
  ASSERT_NE(ours, XCB_NONE);
  attacker.convert(ours, "image/png", attacker.x().atom("QUINTAVA_TEST_TAKEN"));
  attacker.sync();
  // Until the time a transfer waits for its requestor has passed.
  std::this_thread::sleep_for(SelectionServer::kServeStall + 3s);

  EXPECT_TRUE(dictate_within(field_, "Second. ", 60s));
  EXPECT_TRUE(dictate_within(field_, "Third. ", 60s));
  EXPECT_EQ(testing::xclip_read("image/png"), png);
  EXPECT_EQ(testing::xclip_read(), "the user's words");
}

// Requests for a large form in many MULTIPLE requests whose increments are never fetched: what waits
// is bounded per requestor and in all, and another application still reads the clipboard.
TEST_F(XClipboardRestoreTest, TransfersNeverFetchedAreBoundedAndKeepNoMemory) {
  const std::string png = png_like_bytes(300 * 1024, 12);
  {
    testing::FormsOwner owner({{"image/png", png}});
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(dictate("Owned. "));
  }
  constexpr int kRequests = 200, kPairs = 1024;
  for (int windows : {1, kRequests}) {
    SCOPED_TRACE(std::to_string(windows) + " requestor windows");
    Requestor flood;
    std::vector<xcb_atom_t> pairs;
    for (int i = 0; i < kPairs; ++i) {
      pairs.push_back(flood.x().atom("image/png"));
      pairs.push_back(flood.x().atom("QUINTAVA_TEST_FLOOD_" + std::to_string(i)));
    }
    const xcb_atom_t list = flood.x().atom("QUINTAVA_TEST_PAIRS");
    std::vector<xcb_window_t> requestors;
    for (int i = 0; i < windows; ++i) requestors.push_back(flood.window());
    const std::size_t before = resident_bytes();
    for (int i = 0; i < kRequests; ++i) {
      const xcb_window_t requestor = requestors[static_cast<std::size_t>(i) % requestors.size()];
      xcb_change_property(flood.x().get(), XCB_PROP_MODE_REPLACE, requestor, list, flood.x().atom("ATOM_PAIR"), 32,
                          static_cast<std::uint32_t>(pairs.size()), pairs.data());
      flood.convert(requestor, "MULTIPLE", list);
    }
    flood.sync();
    // The program answers in order: another application's read comes after the flood's requests.
    EXPECT_EQ(testing::xclip_read("image/png"), png);
    const std::size_t after = resident_bytes();
    // The last answer of one window: the forms beyond its bound were refused (None in the list).
    if (windows == 1) {
      auto answer = flood.x().property(requestors[0], list, XCB_GET_PROPERTY_TYPE_ANY, kPairs * 8);
      ASSERT_TRUE(answer && answer->data.size() == pairs.size() * 4);
      std::vector<xcb_atom_t> answered(pairs.size());
      std::memcpy(answered.data(), answer->data.data(), answer->data.size());
      int taken = 0;
      for (std::size_t i = 1; i < answered.size(); i += 2) taken += answered[i] != XCB_NONE;
      EXPECT_EQ(taken, static_cast<int>(SelectionServer::kTransfersPerRequestor));
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after, before + (8u << 20)) << (before >> 20) << " MiB before, " << (after >> 20) << " MiB after";
#endif
    std::printf("%d windows: resident memory %zu KiB before, %zu KiB after\n", windows, before >> 10, after >> 10);
  }
  // A dictation still pastes, and the clipboard comes back.
  EXPECT_TRUE(dictate_within(field_, "Still pasted. ", 60s));
  EXPECT_EQ(testing::xclip_read("image/png"), png);
}

// A display that stops answering (another client holds the server grabbed): the clipboard's writes
// and reads end with an error said on standard error within their bounds, and work again after.
TEST(XClipboardWaits, EveryWaitEndsWhenTheDisplayStopsAnswering) {
  SKIP_WITHOUT_X_DESKTOP();
  XClipboard clipboard;
  ASSERT_EQ(clipboard.write_text("before"), std::nullopt);
  Requestor grabber;
  xcb_grab_server(grabber.x().get());
  grabber.sync();
  ::testing::internal::CaptureStderr();
  const auto written = clipboard.write_text("while held");
  const auto read = clipboard.read_text();
  const std::string said = ::testing::internal::GetCapturedStderr();
  xcb_ungrab_server(grabber.x().get());
  grabber.sync();
  EXPECT_NE(written, std::nullopt);
  EXPECT_EQ(read, std::nullopt);
  EXPECT_NE(said.find("The text could not be put on the clipboard: "), std::string::npos) << said;
  EXPECT_NE(said.find("The clipboard could not be read: the X display did not answer"), std::string::npos) << said;

  ASSERT_EQ(clipboard.write_text("after"), std::nullopt);
  EXPECT_EQ(testing::xclip_read(), "after");
  EXPECT_EQ(clipboard.read_text(), "after");
}

}  // namespace
}  // namespace quintava::platform::lnx
