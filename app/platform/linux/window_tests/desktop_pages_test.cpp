// The pages on the desktop: served through their own scheme under the content-security policy, the
// page interface before their scripts, calls through the script-message channel in their order with
// their answers and errors, events only to pages that listen.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "desktop_host_session.h"
#include "pages/config.h"
#include "pages/permissions.h"
#include "platform/linux/page_bridge.h"
#include "platform/page_document.h"
#include "private_desktop.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;
using testing::DesktopHostSession;

// A page with a listed inline script, an unlisted one and an inline event handler: only the first
// may run.
constexpr std::string_view page_script_text =
    "window.hadInterface = typeof window.__QUINTAVA__ === 'object'; window.received = [];";

std::string test_page() {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>test</title></head><body>\n"
         "<button id=\"inline\" onclick=\"window.inlineRan = true\">x</button>\n"
         "<script>" + std::string(page_script_text) + "</script>\n"
         "<script>window.unlisted = true;</script>\n</body></html>\n";
}

// The test pages as the build would embed them, under the paths of the program's three pages.
PageTable test_pages() {
  static std::deque<std::vector<std::uint8_t>> stored;
  static const std::string hash = csp_hash(page_script_text);
  const std::string html = test_page();
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(html.size()) + 64);
  std::size_t size = packed.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, html.size(),
                        reinterpret_cast<const std::uint8_t*>(html.data()), &size, packed.data());
  packed.resize(size);
  stored.push_back(std::move(packed));
  PageTable pages;
  for (const char* path : {"/settings.html", "/pill.html", "/offer.html"})
    pages[path] = EmbeddedPage{"text/html; charset=utf-8", stored.back(), html.size(), hash, ""};
  return pages;
}

PageHostSetup test_setup() {
  PageHostSetup setup;
  setup.app = {"Quintava", "0.10.0", "app.quintava.windows"};
  setup.windows = app_config().windows;
  setup.pages = test_pages();
  setup.allows = [permissions = build_permission_set()](std::string_view command, std::string_view window) {
    return permissions.allows(command, window);
  };
  setup.call_body_limits = {{"roomy", 2 * 1024 * 1024}};
  return setup;
}

struct Call {
  std::string name;
  std::string window;
  Payload payload;
};

class DesktopPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINTAVA_NEED_DESKTOP();
    session_ = std::make_unique<DesktopHostSession>(test_setup());
    ASSERT_TRUE(session_->host) << session_->error;
    session_->host->set_command_handler([this](CommandRequest request) { return answer(std::move(request)); });
    // The bar ("pill") is drawn by the host itself: it has no page.
    for (const char* label : {"settings", "offer"})
      ASSERT_TRUE(testing::wait_until([&] { return page(label, "return window.hadInterface === true") == json(true); }))
          << label << " did not load";
  }

  // The host's GUI thread calls answer(): it ends before the members answer() writes are destroyed.
  void TearDown() override { session_.reset(); }

  std::optional<json> page(const std::string& label, const std::string& body) {
    return session_->run_in_page(label, body);
  }

  bool answer(CommandRequest request) {
    {
      std::lock_guard guard(lock_);
      calls_.push_back({request.name, request.window, request.payload});
    }
    const auto* args = std::get_if<json>(&request.payload);
    if (request.name == "echo") request.reply.resolve(*args);
    else if (request.name == "fail") request.reply.reject("It failed: " + args->value("why", std::string()));
    else if (request.name == "bytes") request.reply.resolve(std::get<std::vector<std::uint8_t>>(request.payload));
    else if (request.name == "big") request.reply.resolve(std::string(4 * 1024 * 1024, 'x') + "\u00e9");
    else if (request.name == "elsewhere") std::thread([reply = request.reply] { reply.resolve("from a task"); }).detach();
    else if (request.name == "records") request.reply.resolve_serialized(records());
    else if (request.name == "roomy") request.reply.resolve(args->value("text", std::string()).size());
    else return false;
    return true;
  }

  // A large answer written as JSON, as the history and the meetings are: {"n":N,"text":"aaa..."}.
  std::string records() {
    std::lock_guard guard(lock_);
    return R"({"n":)" + std::to_string(records_version_) + R"(,"text":")" + std::string(100 * 1024, 'a') + "\"}";
  }
  void change_records() {
    std::lock_guard guard(lock_);
    ++records_version_;
  }

  std::vector<Call> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

  std::unique_ptr<DesktopHostSession> session_;
  std::mutex lock_;
  std::vector<Call> calls_;
  int records_version_ = 1;
};

TEST_F(DesktopPagesTest, ServesEachPageThroughItsSchemeUnderThePolicyWithTheInterfaceFirst) {
  const auto policy = prepare_page(test_pages().at("/offer.html"), page_bridge_script())->policy;
  EXPECT_EQ(page("offer", R"(
    document.getElementById('inline').click();
    const served = await fetch('/offer.html');
    let missing;
    try { missing = (await fetch('/secret.html')).status; } catch (error) { missing = 'refused'; }
    return [window.inlineRan === undefined, window.unlisted === undefined, __QUINTAVA__.currentWindow.label,
            location.href, served.status, served.headers.get('Content-Security-Policy'),
            served.headers.get('X-Content-Type-Options'), served.headers.get('Cache-Control'), missing];)"),
            json({true, true, "offer", "quintava://app/offer.html", 200, policy, "nosniff", "no-store", "refused"}));

  // A window shows its own page only: a page that sends it elsewhere stays.
  page("offer", "location.href = 'quintava://app/settings.html'; return true;");
  page("offer", "window.open('quintava://app/settings.html'); return true;");
  EXPECT_FALSE(testing::wait_until([&] { return page("offer", "return location.pathname") != json("/offer.html"); },
                                   std::chrono::seconds(1)));
}

TEST_F(DesktopPagesTest, CallsReachTheHandlerInTheirOrderAndTheirAnswersAndErrorsComeBack) {
  auto result = page("settings", R"(
    const q = __QUINTAVA__;
    const pending = [];
    for (let n = 1; n <= 50; n++) pending.push(q.invoke('echo', { n }));
    const echoed = (await Promise.all(pending)).map((value) => value.n);
    const errors = [];
    let deep = [];
    for (let n = 0; n < 200; n++) deep = [deep];
    for (const [command, args] of [['fail', { why: 'no key' }], ['nope', {}], ['window.set_position', { x: 1 }],
                                   ['echo', { text: 'x'.repeat(1024 * 1024) }], ['echo', { deep }]]) {
      try { await q.invoke(command, args); errors.push('resolved'); } catch (error) { errors.push(error); }
    }
    const big = await q.invoke('big');
    return { echoed, errors, bytes: await q.invoke('bytes', new Uint8Array([1, 2, 3, 250])),
             big: [big.length, big.slice(-1)], elsewhere: await q.invoke('elsewhere', {}) };)");
  ASSERT_TRUE(result);
  std::vector<int> in_order;
  for (int n = 1; n <= 50; ++n) in_order.push_back(n);
  EXPECT_EQ((*result)["echoed"], json(in_order));
  EXPECT_EQ((*result)["errors"], json({"It failed: no key", "Command nope not found",
                                       "Command window.set_position not allowed by ACL",
                                       "Command echo has a payload over 1048576 bytes",
                                       "Command echo has an unreadable payload"}));
  EXPECT_EQ((*result)["bytes"], json({1, 2, 3, 250}));
  EXPECT_EQ((*result)["big"], json({4 * 1024 * 1024 + 1, "\u00e9"}));
  EXPECT_EQ((*result)["elsewhere"], "from a task");

  // The handler saw the echo calls in the order the page made them, each from the settings window.
  std::vector<int> seen;
  for (const auto& call : calls()) {
    EXPECT_EQ(call.window, "settings");
    if (call.name == "echo" && std::get<json>(call.payload).contains("n")) seen.push_back(std::get<json>(call.payload)["n"]);
  }
  EXPECT_EQ(seen, in_order);

  // Each call carries the window its page is in, which the program's command check goes by.
  EXPECT_EQ(page("offer", "return await __QUINTAVA__.invoke('echo', { from: 'offer' })"), json({{"from", "offer"}}));
  EXPECT_EQ(calls().back().window, "offer");
}

// A command the setup gives a larger limit (the settings record's) takes a larger payload, up to it.
TEST_F(DesktopPagesTest, ACommandWithItsOwnLimitTakesPayloadsUpToIt) {
  EXPECT_EQ(page("settings", R"(
    const results = [];
    for (const [command, size] of [['roomy', 1536 * 1024], ['echo', 1536 * 1024], ['roomy', 3 * 1024 * 1024]]) {
      try { results.push(await __QUINTAVA__.invoke(command, { text: 'x'.repeat(size) })); } catch (error) { results.push(error); }
    }
    return results;)"),
            json({1536 * 1024, "Command echo has a payload over 1048576 bytes",
                  "Command roomy has a payload over 2097152 bytes"}));
}

// A message is measured before it is read: one over its command's limit is refused as such, also
// when it could not be read at all, and a command name longer than any is not read. Sent on the
// channel itself, as any script of the page can.
TEST_F(DesktopPagesTest, AMessageIsMeasuredBeforeItIsRead) {
  EXPECT_EQ(page("settings", R"(
    const channel = window.webkit.messageHandlers.quintava;
    const results = [];
    for (const message of [['echo', '['.repeat(1024 * 1024 + 1), false, 0],
                           ['echo', 'AAAA'.repeat(350 * 1024), true, 0],
                           ['x'.repeat(100 * 1024), '{}', false, 0],
                           ['echo', '{"fits":true}', false, 0]]) {
      try { results.push(await channel.postMessage(message)); } catch (error) { results.push(String(error)); }
    }
    return results;)"),
            json({"0\"Command echo has a payload over 1048576 bytes\"",
                  "0\"Command echo has a payload over 1048576 bytes\"", "0\"The page's call cannot be read\"",
                  "1{\"fits\":true}"}));
}

// The channel answers the window's own page only, also when another document came into its view
// (here past the navigation policy, which the test takes away).
TEST_F(DesktopPagesTest, OnlyTheWindowsOwnPageIsAnswered) {
  auto& host = *session_->host;
  host.run_on_loop([&] {
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host.widget("offer"))));
    const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    while (const gulong handler = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, policy, 0, nullptr, nullptr, nullptr))
      g_signal_handler_disconnect(view, handler);
    webkit_web_view_load_html(view, "<!doctype html><title>other</title>", "quintava://app/other.html");
  });
  ASSERT_TRUE(testing::wait_until([&] { return page("offer", "return document.title") == json("other"); }));
  EXPECT_EQ(page("offer", R"(
    try { return await window.webkit.messageHandlers.quintava.postMessage(['echo', '{"from":"other"}', false, 0]); }
    catch (error) { return String((error && error.message) || error); })"),
            json("Only the window's own page can call the program"));
  for (const auto& call : calls()) EXPECT_NE(call.window, "offer") << call.name;
  // The other windows' pages are answered as before.
  EXPECT_EQ(page("settings", "return await __QUINTAVA__.invoke('echo', { from: 'settings' })"),
            json({{"from", "settings"}}));
}

TEST_F(DesktopPagesTest, EventsReachOnlyThePagesThatListenWithTheirPayloadAsWritten) {
  auto& host = *session_->host;
  EXPECT_FALSE(host.send_serialized_event("offer", "offer", R"({"phase":"done"})")) << "nothing listens yet";
  ASSERT_EQ(page("offer", R"(
    window.stop = await __QUINTAVA__.listen('offer', (event) => window.received.push(event));
    return true;)"), json(true));

  EXPECT_TRUE(host.send_serialized_event("offer", "offer", R"({"phase":"done","b":1,"a":"line\u2028two"})"));
  EXPECT_TRUE(host.send_event("offer", "offer", json::array({1, "two"})));
  EXPECT_FALSE(host.send_serialized_event("settings", "offer", R"({"phase":"done"})"))
      << "the settings page does not listen";
  EXPECT_FALSE(host.send_serialized_event("offer", "offer", "{\"phase\":")) << "no JSON";
  EXPECT_FALSE(host.send_serialized_event("offer", "offer", "{\n}")) << "not on one line";
  ASSERT_TRUE(testing::wait_until([&] { return page("offer", "return window.received.length") == json(2); }));
  EXPECT_EQ(page("offer", R"(return window.received.map((e) => [e.event, Object.keys(e.payload), e.payload]);)"),
            json({{"offer", {"phase", "b", "a"}, {{"phase", "done"}, {"b", 1}, {"a", "line\u2028two"}}},
                  {"offer", {"0", "1"}, {1, "two"}}}));

  page("offer", "window.stop(); return true;");
  ASSERT_TRUE(testing::wait_until([&] { return host.listening("offer").empty(); }));
  EXPECT_FALSE(host.send_event("offer", "offer", "after"));

  // A page that loads again listens to nothing until its script asks again.
  page("settings", "await __QUINTAVA__.listen('open-tab', () => {}); return true;");
  ASSERT_TRUE(host.listening("settings").count("open-tab"));
  host.run_on_loop([&] { webkit_web_view_reload(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host.widget("settings"))))); });
  EXPECT_TRUE(testing::wait_until([&] { return host.listening("settings").empty(); }));
}

// A large answer that the page already holds is sent as a reference to it; the page must still get
// a value of its own each time, the changed records once they change, and after it loads again.
TEST_F(DesktopPagesTest, ALargeAnswerAskedAgainArrivesWholeAndAChangeArrives) {
  const std::string ask = R"(
    const value = await __QUINTAVA__.invoke('records');
    const answer = [value.n, value.text.length];
    value.n = 'spoiled';  // a page's own copy: the next answer is not this object
    return answer;)";
  const json first = {1, 100 * 1024};
  EXPECT_EQ(page("settings", ask), first);
  EXPECT_EQ(page("settings", ask), first);
  EXPECT_EQ(page("settings", ask), first);
  change_records();
  const json second = {2, 100 * 1024};
  EXPECT_EQ(page("settings", ask), second);
  EXPECT_EQ(page("settings", ask), second);
  EXPECT_EQ(page("offer", ask), second);

  auto& host = *session_->host;
  page("settings", "window.before = true; return true;");
  host.run_on_loop([&] { webkit_web_view_reload(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host.widget("settings"))))); });
  ASSERT_TRUE(testing::wait_until(
      [&] { return page("settings", "return window.hadInterface === true && window.before === undefined") == json(true); }));
  EXPECT_EQ(page("settings", ask), second);
  EXPECT_EQ(page("settings", ask), second);
}

TEST_F(DesktopPagesTest, APageHidesItsOwnWindowAndNoOther) {
  auto& host = *session_->host;
  host.show("settings");
  host.show("offer");
  ASSERT_TRUE(testing::wait_until([&] { return host.window("settings")->visible && host.window("offer")->visible; }));
  EXPECT_EQ(page("offer", "await __QUINTAVA__.currentWindow.hide(); return true;"), json(true));
  EXPECT_TRUE(testing::wait_until([&] { return !host.window("offer")->visible; }));
  EXPECT_TRUE(host.window("settings")->visible);
}

// The pages take the desktop's colour scheme: GTK's dark preference reaches their style sheets' media
// queries, and its end brings them back to light.
TEST_F(DesktopPagesTest, ThePagesFollowTheDesktopsDarkPreference) {
  for (const bool dark : {true, false}) {
    session_->host->run_on_loop([dark] {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
    });
    for (const char* label : {"settings", "offer"})
      EXPECT_TRUE(testing::wait_until([&] {
        return page(label, "return matchMedia('(prefers-color-scheme: dark)').matches") == json(dark);
      })) << label << (dark ? " stays light" : " stays dark");
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
