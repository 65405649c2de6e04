// The Linux desktop's windows, measured on a private X desktop of the benchmark's own (Xvfb, openbox
// and a session bus; the sound server comes from scripts/desktop-servers, since the program picks the
// Linux desktop only where one answers). Run it as
//   scripts/desktop-servers build/default/bench/bench_desktop_windows
// Goals: from the program's start to the settings window drawn under 1 s; the program and its web
// processes, idle, under 150 MB resident with one web process for the three pages; a search's page
// commands (the whole history and every meeting) answered under 50 ms for a heavy user (2,000
// dictations, 60 one-hour meetings). Each figure is a counter; the machine's load average is
// reported beside them, since a loaded machine stretches every one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/datetime.h"
#include "desktop_host_session.h"
#include "meetings/meeting.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "private_desktop.h"
#include "records/history.h"
#include "records/settings_file.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/program_runtime.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"
#include "x_probe.h"
#include "desktop_program.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using namespace desktop_bench;
using nlohmann::json;

// ---- a heavy user's records ----

// 2,000 dictations and 60 one-hour meetings (a line every 6 s), from a fixed seed, as the data
// folder holds them, and settings of a user who has finished the onboarding.
void write_heavy_user(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir);
  static const std::vector<std::string> words = {
      "the", "budget", "forecast", "launch", "review", "marketing", "finance", "team", "deck", "room",
      "thursday", "friday", "priya", "tom", "contract", "legal", "numbers", "office", "approved", "send",
      "update", "book", "call", "notes", "meeting", "plan", "design", "ship", "week", "next", "customer",
      "pricing", "roadmap", "hiring", "sprint", "release", "we", "should", "can", "you", "please", "thanks"};
  static const std::vector<std::string> apps = {"Mail", "Slack", "Notion", "Chrome", "Word", "Teams", "Code", ""};
  static const std::vector<std::string> speakers = {"You", "Speaker 1", "Speaker 2", "Priya Nair", "Tom"};
  std::uint32_t seed = 42;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto sentence = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + words[next() % words.size()];
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
  };
  const auto now = std::chrono::system_clock::now();

  std::vector<Item> history;
  for (int i = 0; i < 2000; ++i) {
    Item item;
    item.id = "h-" + std::to_string(i);
    item.date = UtcTime::from(now - std::chrono::hours(i));
    item.appName = apps[next() % apps.size()];
    item.text = sentence(8 + static_cast<int>(next() % 30));
    item.raw = item.text;
    std::transform(item.raw.begin(), item.raw.end(), item.raw.begin(), [](unsigned char c) { return std::tolower(c); });
    item.engine = "cloud";
    item.seconds = 6.5;
    item.latencyMs = 900 + i % 700;
    item.mode = "dictation";
    if (i % 3) item.language = "en";
    history.push_back(std::move(item));
  }
  std::ofstream(data_dir / "history.json") << serialize_history(history);

  std::vector<Meeting> meetings;
  for (int i = 0; i < 60; ++i) {
    Meeting meeting;
    meeting.id = "m-" + std::to_string(i);
    meeting.title = "Planning " + std::to_string(i) + ": " + sentence(4);
    meeting.date = format_rfc3339(UtcTime::from(now - std::chrono::hours(24 * i)));
    meeting.duration = 3600;
    meeting.status = std::string(kStatusReady);
    for (int s = 3; s < 3600; s += 6) {
      std::ostringstream line;
      line << "[" << s / 60 << ":" << (s % 60 < 10 ? "0" : "") << s % 60 << "] " << speakers[next() % speakers.size()]
           << ": " << sentence(6 + static_cast<int>(next() % 6)) << "\n";
      meeting.transcript += line.str();
    }
    meeting.notes = "# Planning " + std::to_string(i) + "\n## Summary\n";
    for (int n = 0; n < 6; ++n) meeting.notes += "- " + sentence(14) + "\n";
    meeting.heardCall = true;
    meeting.templateId = "general";
    meetings.push_back(std::move(meeting));
  }
  std::ofstream(data_dir / "meetings.json") << serialize_meetings_pretty(meetings);
}

// ---- the program as a child process on the Linux desktop ----

// Where a start is timed to: the settings window shown, and its page drawn (its picture holds the
// page's colours). A new user and one without a tray host both get the settings window at start.
struct Start {
  double shown_ms = 0, drawn_ms = 0;
  double web_process_ms = 0;  // when its web process was seen (the sandbox's helpers run before it)
  // The processor time used by then: the program's own, and its helper processes' (web, network,
  // sandbox), which a machine with a core to spare for each runs beside the program.
  double program_cpu_ms = 0, helpers_cpu_ms = 0;
  Window window = None;
};

std::optional<Start> time_start(const testing::XProbe& x, const DesktopProgram& program, Clock::time_point began) {
  Start start;
  auto web_process_runs = [&] {
    const auto tree = process_tree(program.pid());
    return std::any_of(tree.begin(), tree.end(), [](pid_t pid) { return is_web_process(pid); });
  };
  if (!poll_until([&] {
        if (start.web_process_ms == 0 && web_process_runs()) start.web_process_ms = ms_since(began);
        return (start.window = shown_window_of(x, program.pid())) != None;
      }, 60s))
    return std::nullopt;
  start.shown_ms = ms_since(began);
  if (start.web_process_ms == 0 && web_process_runs()) start.web_process_ms = ms_since(began);
  if (!poll_until([&] { return colours_in(x, start.window) >= 24; }, 60s)) return std::nullopt;
  start.drawn_ms = ms_since(began);
  for (pid_t pid : process_tree(program.pid()))
    (pid == program.pid() ? start.program_cpu_ms : start.helpers_cpu_ms) += cpu_ms(pid);
  return start;
}

// Start to the settings window drawn, over a new user's empty data folder (0) or a heavy user's (1),
// and beside it, in turns with it so that both meet the same load, the floor: a bare WebKitGTK
// window (bench/helpers) showing the same page from the same processes' start, with the same
// sandbox (and the baseline build, when QUINTAVA_BASELINE names one).
void BM_StartToSettingsWindowDrawn(benchmark::State& state) {
  if (auto why = cannot_run()) return state.SkipWithError(why->c_str());
  testing::XProbe x;
  auto starts = programs_compared();
  starts.emplace_back("bare", QUINTAVA_BARE_WINDOW);
  const std::vector<std::string> bare_argv{QUINTAVA_BARE_WINDOW, QUINTAVA_SETTINGS_PAGE, "1060", "720",
                                           sandbox_runs() ? "--sandbox" : "--no-sandbox"};
  std::map<std::string, std::vector<double>> figures;  // "<name>_drawn_ms" etc.: one figure per start
  const double load_before = load_average();
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < starts.size(); ++turn) {
      const auto& [name, path] = starts[(turn + round) % starts.size()];
      testing_support::TempDir root;
      if (state.range(0)) write_heavy_user(root.path() / "config" / "Quintava" / "Quintava" / "config");
      const auto began = Clock::now();
      std::vector<pid_t> tree;
      {
        DesktopProgram program(root.path(), name == "bare" ? bare_argv : std::vector<std::string>{path});
        const auto start = time_start(x, program, began);
        if (!start) return state.SkipWithError((name + ": the window was not drawn within 60 s").c_str());
        if (name == "program") state.SetIterationTime(start->drawn_ms / 1000.0);
        figures[name + "_shown_ms"].push_back(start->shown_ms);
        figures[name + "_web_process_ms"].push_back(start->web_process_ms);
        figures[name + "_drawn_ms"].push_back(start->drawn_ms);
        figures[name + "_program_cpu_ms"].push_back(start->program_cpu_ms);
        figures[name + "_helpers_cpu_ms"].push_back(start->helpers_cpu_ms);
        tree = process_tree(program.pid());
      }
      wait_gone(tree);
    }
    ++round;
  }
  for (auto& [name, list] : figures) {
    std::sort(list.begin(), list.end());
    state.counters[name + "_median"] = list[list.size() / 2];
  }
  state.counters["program_drawn_ms_min"] = figures["program_drawn_ms"].front();
  state.counters["program_drawn_ms_max"] = figures["program_drawn_ms"].back();
  state.counters["program_over_bare"] = state.counters["program_drawn_ms_median"] / state.counters["bare_drawn_ms_median"];
  state.counters["load_1min"] = (load_before + load_average()) / 2;
}
BENCHMARK(BM_StartToSettingsWindowDrawn)->Arg(0)->Arg(1)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The idle program and its processes: once the settings window is drawn (and 5 s more), and after
// that window was closed (hidden: the pages stay loaded) and 10 s passed, over a new user's empty
// data folder (0) or a heavy user's (1). Resident memory counts the pages of shared libraries in
// each process (WebKit's are in both); the proportional figure (PSS) shares them out; the
// anonymous one is each process's own.
void BM_IdleMemory(benchmark::State& state) {
  if (auto why = cannot_run()) return state.SkipWithError(why->c_str());
  testing_support::TempDir root;
  if (state.range(0)) write_heavy_user(root.path() / "config" / "Quintava" / "Quintava" / "config");
  testing::XProbe x;
  Memory shown, hidden;
  for (auto _ : state) {
    DesktopProgram program(root.path());
    const auto start = time_start(x, program, Clock::now());
    if (!start) return state.SkipWithError("the settings window was not drawn within 60 s");
    std::this_thread::sleep_for(5s);
    shown = memory_of(program.pid());
    x.request_close(start->window);
    if (!testing::wait_until([&] { return shown_window_of(x, program.pid()) == None; }, 20s))
      return state.SkipWithError("the settings window did not hide");
    std::this_thread::sleep_for(10s);
    hidden = memory_of(program.pid());
  }
  state.counters["shown_rss_mb"] = shown.rss_mb;
  state.counters["shown_pss_mb"] = shown.pss_mb;
  state.counters["hidden_rss_mb"] = hidden.rss_mb;
  state.counters["hidden_pss_mb"] = hidden.pss_mb;
  state.counters["hidden_anon_mb"] = hidden.anon_mb;
  state.counters["program_anon_mb"] = hidden.program_anon_mb;
  state.counters["web_anon_mb"] = hidden.web_anon_mb;
  state.counters["program_rss_mb"] = hidden.program_rss_mb;
  state.counters["web_rss_mb"] = hidden.web_rss_mb;
  state.counters["web_processes"] = hidden.web_processes;
  state.counters["processes"] = hidden.processes;
  state.counters["load_1min"] = load_average();
}
BENCHMARK(BM_IdleMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a page command's round trip, in the process: the real pages, host and dispatcher ----

// The settings page over a heavy user's records: each of its search's commands, both together (as
// a search keystroke asks for them), and a keystroke until its results are drawn, timed in the page
// (median of 15 after 3 to warm up); beside them a small command's round trip and the page's own
// JSON.parse of both answers, the part no host can spare it. The host runs once per process
// (WebKit binds to one thread).
void BM_SearchRoundTrip(benchmark::State& state) {
  if (auto why = cannot_run()) return state.SkipWithError(why->c_str());
  testing_support::TempDir root;
  testing_support::DataFolders folders{root.path()};
  write_heavy_user(root.path() / "config" / "Quintava" / "Quintava" / "config");
  Settings settings = load_settings();
  settings.onboarded = true;
  save_settings_file(settings);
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
  session.host->show("settings");
  if (!testing::wait_until([&] {
        return session.run_in_page("settings", "return document.querySelectorAll('#homeDictations .dictation').length > 0") ==
               json(true);
      }, 120s))
    return state.SkipWithError("the settings page did not draw its history");

  // Helpers defined once in the page; each figure is then measured by a call of its own.
  static const std::string helpers = R"(
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    // `run` answers its own milliseconds, or the whole run is timed; 3 rounds warm up, 15 count.
    window.__timed = async (run) => {
      const times = [];
      for (let round = 0; round < 18; round++) {
        const start = performance.now();
        const own = await run(round);
        if (round >= 3) times.push(typeof own === 'number' ? own : performance.now() - start);
      }
      return median(times);
    };
    const box = document.getElementById('search');
    const type = (text) => { box.value = text; box.dispatchEvent(new Event('input', { bubbles: true })); };
    const settle = () => new Promise((resolve) => setTimeout(resolve, 100));
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const queries = ['b', 'bu', 'bud', 'budg', 'budge', 'budget'];
    // From a keystroke to its results drawn: the commands, the search and the frame after it.
    window.__keystroke = async (round) => {
      type('');
      await settle();
      const results = document.getElementById('results');
      const changed = new Promise((resolve) => {
        const observer = new MutationObserver(() => { observer.disconnect(); resolve(); });
        observer.observe(results, { childList: true, subtree: true, characterData: true, attributes: true });
      });
      const start = performance.now();
      type(queries[round % queries.length]);
      await changed;
      await frame();
      return performance.now() - start;
    };
    return true;)";
  if (session.run_in_page("settings", helpers) != json(true)) return state.SkipWithError("the page's helpers failed");
  const std::pair<const char*, const char*> figures[] = {
      {"get_history_ms", "return await __timed(() => __QUINTAVA__.invoke('get_history'))"},
      {"get_meetings_ms", "return await __timed(() => __QUINTAVA__.invoke('get_meetings'))"},
      {"both_ms", "return await __timed(() => Promise.all([__QUINTAVA__.invoke('get_history'), "
                  "__QUINTAVA__.invoke('get_meetings')]))"},
      {"keystroke_drawn_ms", "return await __timed(__keystroke)"},
      {"parse_only_ms", "const text = JSON.stringify([await __QUINTAVA__.invoke('get_history'), "
                        "await __QUINTAVA__.invoke('get_meetings')]); return await __timed(() => { JSON.parse(text); })"},
      {"small_command_ms", "return await __timed(() => __QUINTAVA__.invoke('meeting_status'))"},
  };
  std::map<std::string, double> measured;
  for (auto _ : state) {
    for (const auto& [name, script] : figures) {
      auto value = session.run_in_page("settings", script);
      if (!value || !value->is_number()) return state.SkipWithError((std::string("the page could not measure ") + name).c_str());
      measured[name] = value->get<double>();
    }
    state.SetIterationTime(measured["both_ms"] / 1000.0);
  }
  for (const auto& [name, value] : measured) state.counters[name] = value;
  state.counters["load_1min"] = load_average();
}
BENCHMARK(BM_SearchRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintava
