// Opening History over a large history, in the process: the real settings page in the Linux
// desktop's host with the program's commands, on a private X desktop (desktop_host_session.h). The
// host runs once per process (WebKit binds to one thread): run each size on its own,
//   scripts/desktop-servers build/default/bench/bench_history_open --benchmark_filter=/10000
//   scripts/desktop-servers build/default/bench/bench_history_open --benchmark_filter=/110000
// The argument is the bytes of each of 2,000 entries (text and what was heard together): 10,000 (a
// history of about 20 MB) and 110,000 (about 220 MB).
// Goals: 2,000 entries of 10 KB open in History (from the click to the entries and figures drawn)
// under 1 s on a quiet machine; with 110 KB entries the entries are drawn and the event loop never
// waits more than 100 ms on the history meanwhile. Figures, each a counter:
//   home_ms            from showing the window to Home's rows drawn (the page's start)
//   open_cold_ms       a dictation was added since the history was last read: History opened
//   open_warm_ms       History opened again, the file unchanged
//   scroll_N_ms        the list scrolled down until N entries are drawn: all 200, or 5 of the long
//                      ones (each some 20,000 pixels high)
//   search_ms          Home's search for a word of 30 entries spread over the history, from the
//                      keystroke to its 30 rows drawn; search_miss_ms for a word of none
//   loop_wait_ms       the event loop's longest wait over the opening, the scrolling and the
//                      searches (a timer
//                      every 5 ms), and idle_loop_wait_ms the same for 10 s of the page standing
//                      still before, the machine's own share
//   program_rss_mb, web_rss_mb   resident memory after, of this process (the program's side, with
//                      GTK and WebKit's own part) and of the web process; program_rss_at_home_mb
//                      the former once Home was drawn
//   get_history_ms     for reference (QUINTAVA_BENCH_WHOLE=1): the whole list crossing to the page,
//                      as the page asked for it before it asked for pages, with its loop wait
//   load_1min          the machine's load average meanwhile
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/datetime.h"
#include "desktop_host_session.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "records/history.h"
#include "records/settings_file.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/program_runtime.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"
#include "desktop_program.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using namespace desktop_bench;
using nlohmann::json;

// 2,000 dictations of `bytes` each, half the text and half what was heard, words from a fixed seed.
std::vector<Item> long_history(std::size_t bytes) {
  static const std::vector<std::string> words = {"the", "budget", "forecast", "launch", "review", "marketing",
                                                 "finance", "team", "deck", "room", "thursday", "contract",
                                                 "legal", "numbers", "office", "approved", "send", "update"};
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto text_of = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) text += words[next() % words.size()] + (next() % 12 == 0 ? ". " : " ");
    return text;
  };
  const auto now = std::chrono::system_clock::now();
  std::vector<Item> items;
  for (int i = 0; i < 2000; ++i) {
    Item item;
    item.id = "h-" + std::to_string(i);
    item.date = UtcTime::from(now - std::chrono::hours(i));
    item.appName = "Mail";
    item.text = text_of(bytes / 2);
    if (i % 66 == 33) item.text += " zebra";  // 30 entries spread over the history
    item.raw = text_of(bytes / 2);
    item.engine = "cloud";
    item.seconds = 30;
    item.latencyMs = 900;
    item.mode = "dictation";
    items.push_back(std::move(item));
  }
  return items;
}

double resident_mb(pid_t pid) { return proc_mb("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }

// The event loop's longest wait between two turns of a 5 ms timer, since the last reset.
struct LoopWatch {
  std::atomic<std::int64_t> longest_us{0};
  std::atomic<bool> reset{true};
  std::chrono::steady_clock::time_point last;

  static gboolean tick(gpointer data) {
    auto* self = static_cast<LoopWatch*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (!self->reset.exchange(false)) {
      const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - self->last).count();
      if (waited > self->longest_us) self->longest_us = waited;
    }
    self->last = now;
    return G_SOURCE_CONTINUE;
  }
  double longest_ms() const { return static_cast<double>(longest_us.load()) / 1000.0; }
};

// Milliseconds the page takes from running `action` until `drawn` holds (polled each frame).
std::string timed_until(const std::string& action, const std::string& drawn) {
  return "const start = performance.now();" + action +
         "await new Promise((resolve) => { const look = () => (" + drawn +
         ") ? resolve() : requestAnimationFrame(look); look(); });"
         "return performance.now() - start;";
}

void BM_OpenHistory(benchmark::State& state) {
  if (auto why = cannot_run()) return state.SkipWithError(why->c_str());
  const auto bytes = static_cast<std::size_t>(state.range(0));
  testing_support::TempDir root;
  testing_support::DataFolders folders{root.path()};
  Settings settings;
  settings.onboarded = true;
  save_settings_file(settings);
  Item added;  // the dictation added before History opens
  {
    std::vector<Item> items = long_history(bytes);
    std::ofstream(history_path(), std::ios::binary) << serialize_history(items);
    added = items.front();
    added.id = "added";
  }
  state.counters["history_mb"] = static_cast<double>(std::filesystem::file_size(history_path())) / 1e6;
  AppState app_state = make_app_state(load_settings());
  boost::asio::thread_pool& tasks = *new boost::asio::thread_pool(2);  // outlives the host's last call
  const auto context = build_app_context(embedded_pages());
  testing::DesktopHostSession session(page_host_setup(context));
  if (!session.host) return state.SkipWithError(session.error.c_str());
  CommandCheck allowed = [permissions = context.permissions](std::string_view command, std::string_view window) {
    return permissions.allows_program_command(command, window);
  };
  session.host->set_command_handler(make_command_handler(program_commands(program_sync_app()), session.host,
                                                         app_state, tasks.get_executor(), std::move(allowed)));
  auto* watch = new LoopWatch;  // the timer may turn once more as the host ends
  session.host->run_on_loop([watch] { g_timeout_add(5, &LoopWatch::tick, watch); });
  const double load_before = load_average();

  const auto shown = Clock::now();
  session.host->show("settings");
  if (!testing::wait_until([&] {
        return session.run_in_page("settings", "return document.querySelectorAll('#homeDictations .dictation').length > 0") ==
               json(true);
      }, 300s))
    return state.SkipWithError("the settings page did not draw Home's rows");
  const double home_ms = ms_since(shown);

  const double rss_at_home = resident_mb(::getpid());
  // The control: the loop's longest wait with the page standing still, for 10 s.
  watch->reset = true;
  watch->longest_us = 0;
  std::this_thread::sleep_for(10s);
  const double idle_wait_ms = watch->longest_ms();

  const std::string drawn_history =
      "document.querySelectorAll('#historyList .entry').length > 0 && document.getElementById('historyCount').textContent !== '0'";
  std::map<std::string, double> measured;
  // The list's end: all 200 entries, or 5 of the long ones (each some 20,000 pixels high).
  const int scroll_to = bytes <= 10000 ? 200 : 5;
  for (auto _ : state) {
    watch->reset = true;
    watch->longest_us = 0;
    // A new dictation since the history was last read: the first page reads the file anew.
    (void)add_history_entry(added);
    auto cold = session.run_in_page("settings", timed_until("document.querySelector('nav [data-tab=history]').click();", drawn_history));
    auto home = session.run_in_page("settings", "document.querySelector('nav [data-tab=home]').click(); return true;");
    auto warm = session.run_in_page("settings", timed_until("document.querySelector('nav [data-tab=history]').click();", drawn_history));
    auto scrolled = session.run_in_page(
        "settings", timed_until("", "(document.querySelector('main').scrollTop = 1e9, "
                                    "document.querySelectorAll('#historyList .entry').length === " +
                                        std::to_string(scroll_to) + ")"));
    const auto searched = [&](const std::string& word, const std::string& drawn) {
      return session.run_in_page(
          "settings", timed_until("document.querySelector('nav [data-tab=home]').click();"
                                  "const box = document.getElementById('search'); box.value = '" + word + "';"
                                  "box.dispatchEvent(new Event('input'));",
                                  "document.querySelector('#results')?.textContent.includes('" + drawn + "')"));
    };
    auto search = searched("zebra", "Dictated · 30");
    auto miss = searched("quagga", "Nothing matches");
    session.run_in_page("settings", "const box = document.getElementById('search'); box.value = '';"
                                    "box.dispatchEvent(new Event('input')); return true;");
    if (!cold || !warm || !scrolled || !home || !search || !miss)
      return state.SkipWithError("the page could not open History");
    measured["search_ms"] = search->get<double>();
    measured["search_miss_ms"] = miss->get<double>();
    measured["open_cold_ms"] = cold->get<double>();
    measured["open_warm_ms"] = warm->get<double>();
    measured["scroll_" + std::to_string(scroll_to) + "_ms"] = scrolled->get<double>();
    state.SetIterationTime(measured["open_cold_ms"] / 1000.0);
  }
  measured["loop_wait_ms"] = watch->longest_ms();
  measured["home_ms"] = home_ms;
  measured["idle_loop_wait_ms"] = idle_wait_ms;
  if (const char* whole = std::getenv("QUINTAVA_BENCH_WHOLE"); whole && std::string(whole) == "1") {
    watch->reset = true;
    watch->longest_us = 0;
    auto took = session.run_in_page("settings",
                                    "const start = performance.now(); await __QUINTAVA__.invoke('get_history'); "
                                    "return performance.now() - start;");
    measured["get_history_ms"] = took && took->is_number() ? took->get<double>() : -1;
    measured["get_history_loop_wait_ms"] = watch->longest_ms();
  }
  for (const auto& [name, value] : measured) state.counters[name] = value;
  state.counters["program_rss_at_home_mb"] = rss_at_home;
  state.counters["program_rss_mb"] = resident_mb(::getpid());
  double web = 0;
  for (pid_t pid : process_tree(::getpid()))
    if (is_web_process(pid)) web += resident_mb(pid);
  state.counters["web_rss_mb"] = web;
  state.counters["load_1min"] = (load_before + load_average()) / 2;
}
BENCHMARK(BM_OpenHistory)->Arg(10000)->Arg(110000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintava
