// Typing into the settings window on the desktop: keys typed just before a click on another field
// stay in the field they were typed into, and the keys after the click go to the field clicked, in
// their order, also while the page is busy or the machine is loaded. Keys and clicks come from the
// X server's test extension, as xdotool sends them; the page's fields and the saved settings are
// read back.
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "desktop_host_session.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "private_desktop.h"
#include "program_commands.h"
#include "records/settings_file.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/program_runtime.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;
using testing::DesktopHostSession;
using testing::XProbe;
using namespace std::chrono_literals;

// Threads that keep every processor busy while they live.
class ProcessorHog {
 public:
  explicit ProcessorHog(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~ProcessorHog() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class DesktopTypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINTAVA_NEED_DESKTOP();
    const auto context = build_app_context(embedded_pages());
    session_ = std::make_unique<DesktopHostSession>(page_host_setup(context));
    ASSERT_TRUE(session_->host) << session_->error;
    testing::serve_program_commands(session_->host, context, state_, tasks_);
    x_ = std::make_unique<XProbe>();
  }

  std::optional<json> page(const std::string& body) { return session_->run_in_page("settings", body); }

  // The middle of the element of `selector` in root coordinates.
  std::pair<int, int> middle(Window window, const std::string& selector) {
    std::optional<json> rect;
    EXPECT_TRUE(testing::wait_until([&] {
      rect = page("const r = document.querySelector('" + selector +
                  "').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
      return rect.has_value();
    }));
    const auto client = x_->geometry(window);
    return rect ? std::pair{client.x + (*rect)[0].get<int>(), client.y + (*rect)[1].get<int>()} : std::pair{0, 0};
  }

  void type(const std::string& letters) {
    for (char letter : letters) {
      x_->key(XStringToKeysym(std::string(1, letter).c_str()));
      std::this_thread::sleep_for(40ms);
    }
  }

  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
  AppState state_ = make_app_state(load_settings());
  boost::asio::thread_pool& tasks_ = *new boost::asio::thread_pool(2);
  std::unique_ptr<DesktopHostSession> session_;
  std::unique_ptr<XProbe> x_;
};

TEST_F(DesktopTypingTest, KeysTypedJustBeforeAClickStayInTheirField) {
  const Window window = session_->shown("settings", *x_);
  ASSERT_NE(window, None);
  // The page has its settings once it greets the user by name or time of day (a page call can also
  // go unanswered on a loaded machine: only an answer counts).
  ASSERT_TRUE(testing::wait_until([&] {
    const auto greeting = page("return document.getElementById('greeting').textContent");
    return session_->host->listening("settings").count("open-tab") && greeting && greeting->is_string() &&
           *greeting != json("Hello");
  }));
  // The engine with a base URL field next to the API key field; a listener of the test's own sees
  // every key the page's listeners would.
  ASSERT_TRUE(testing::wait_until([&] {
    return page(R"(
      if (!window.strangeKeys) {
        window.strangeKeys = [];
        window.addEventListener('keydown', (event) => {
          if (event.key === 'Unidentified') window.strangeKeys.push(event.keyCode);
        }, true);
      }
      document.querySelector('[data-tab="general"]').click();
      const engine = document.getElementById('provider');
      engine.value = 'custom';
      engine.dispatchEvent(new Event('change'));
      return true;)") == json(true);
  }));
  ASSERT_TRUE(testing::wait_until([&] { return page("return !document.getElementById('baseUrlRow').hidden") == json(true); }));
  const auto url_field = middle(window, "[data-key=baseUrl]");
  const auto key_field = middle(window, "#apiKey");

  const std::string url = "abcdefghijklmnop", key = "key";
  struct Load {
    const char* name;
    unsigned hogs;   // threads that keep a processor busy
    bool busy_page;  // the page's own thread busy for 1.5 s from its first key
  };
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  for (const Load& load : {Load{"at rest", 0, false}, Load{"while the page is busy", 0, true},
                           Load{"beside a processor hog", processors, false}}) {
    SCOPED_TRACE(load.name);
    // Empty fields, and nothing saved.
    ASSERT_EQ(page(R"(
      const url = document.querySelector('[data-key=baseUrl]');
      url.value = '';
      url.dispatchEvent(new Event('change'));
      document.getElementById('apiKey').value = '';
      return true;)"),
              json(true));
    ASSERT_TRUE(testing::wait_until([] { return load_settings().baseUrl.empty(); }));
    x_->click(url_field.first, url_field.second);
    ASSERT_TRUE(testing::wait_until([&] { return page("return document.activeElement.dataset.key") == json("baseUrl"); }));
    {
      ProcessorHog hog(load.hogs);
      if (load.busy_page)
        page(R"(document.addEventListener('keydown', () => setTimeout(() => {
                  const start = performance.now();
                  while (performance.now() - start < 1500);
                }), { once: true });
                return true;)");
      type(url);
      std::this_thread::sleep_for(10ms);  // 50 ms after the last key, with type()'s own 40 ms
      x_->click(key_field.first, key_field.second);
      // The window manager holds each click a moment (its grab to focus and raise), while keys
      // go on to the window: keys typed within that moment would reach the window before it.
      std::this_thread::sleep_for(200ms);
      type(key);
      EXPECT_TRUE(testing::wait_until([&] {
        return page("return [document.querySelector('[data-key=baseUrl]').value, document.getElementById('apiKey').value]") ==
               json({url, key});
      })) << page("return [document.querySelector('[data-key=baseUrl]').value, document.getElementById('apiKey').value]")
                 ->dump();
    }
    // The field the click left saved what was typed into it.
    EXPECT_TRUE(testing::wait_until([&] { return load_settings().baseUrl == url; })) << load_settings().baseUrl;
  }
  EXPECT_EQ(page("return window.strangeKeys"), json::array()) << "the page saw a key no one typed";
}

// A flood of synthetic input into a field (keys and clicks in turn, 80,000 events as fast as the X
// server takes them): once it has ended, a click on a tab is taken within a moment (it held the
// window for many minutes, each event behind the order's last marker; then for seconds, while the
// window manager read back the window's user time at each press and the page handled thousands of
// clicks). The time it took is printed.
TEST_F(DesktopTypingTest, AfterAFloodOfInputTheWindowTakesAClick) {
  const Window window = session_->shown("settings", *x_);
  ASSERT_NE(window, None);
  ASSERT_TRUE(testing::wait_until([&] {
    const auto greeting = page("return document.getElementById('greeting').textContent");
    return greeting && greeting->is_string() && *greeting != json("Hello");
  }));
  // Keys go into the base URL field, and each click lands on it again.
  ASSERT_TRUE(testing::wait_until([&] {
    return page(R"(
      document.querySelector('[data-tab="general"]').click();
      const engine = document.getElementById('provider');
      engine.value = 'custom';
      engine.dispatchEvent(new Event('change'));
      return true;)") == json(true);
  }));
  ASSERT_TRUE(testing::wait_until([&] { return page("return !document.getElementById('baseUrlRow').hidden") == json(true); }));
  const auto text = middle(window, "[data-key=baseUrl]");
  const auto tab = middle(window, "[data-tab=appearance]");
  x_->click(text.first, text.second);
  ASSERT_TRUE(testing::wait_until([&] { return page("return document.activeElement.dataset.key") == json("baseUrl"); }));

  Display* display = x_->display();
  const KeyCode letter = XKeysymToKeycode(display, XK_Right);
  constexpr int kTurns = 20000;  // four events each
  XTestFakeMotionEvent(display, -1, text.first, text.second, CurrentTime);
  for (int i = 0; i < kTurns; ++i) {
    XTestFakeKeyEvent(display, letter, True, CurrentTime);
    XTestFakeKeyEvent(display, letter, False, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    if (i % 500 == 0) XFlush(display);
  }
  XSync(display, False);
  const auto flood_end = std::chrono::steady_clock::now();

  x_->click(tab.first, tab.second);
  const bool taken = testing::wait_until(
      [&] { return page("return document.querySelector('[data-tab=appearance]').getAttribute('aria-current')") == json("page"); },
      60s);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_end).count();
  EXPECT_TRUE(taken);
  std::printf("the click after the flood was taken %.1f s after its end\n", seconds);
}

}  // namespace
}  // namespace quintava::platform::lnx
