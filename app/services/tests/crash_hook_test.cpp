#include "services/crash_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

#include "platform/platform.h"
#include "platform/machine/posix_files.h"
#include "services/insights_upload.h"
#include "testing/settings_test_support.h"

extern char** environ;

namespace quintava {
namespace {

TEST(CrashReportTest, TheTextHasTheDescriptionTheVersionAndTheBacktrace) {
  const std::vector<CrashFrame> frames{{"quintava::write_crash_file", "/src/app/services/crash_report.cpp", 90},
                                       {"abort", "", 0},
                                       {"quintava::save()", "/src/app/records/x.cpp", 12},
                                       {"", "", 0}};
  const std::string backtrace =
      "   0: quintava::write_crash_file at /src/app/services/crash_report.cpp:90\n"
      "   1: abort\n"
      "   2: quintava::save() at /src/app/records/x.cpp:12\n"
      "   3: <unknown>\n";
  EXPECT_EQ(crash_report_text({SourcePlace{"src/a.cpp", 10, 5}, "one line"}, frames),
            "panic: panicked at src/a.cpp:10:5:\none line\nversion 0.10.0\n" + backtrace);
  EXPECT_EQ(crash_report_text({SourcePlace{"src/a.cpp", 10, 5}, std::nullopt}, frames),
            "panic: panicked at src/a.cpp:10:5\nversion 0.10.0\n" + backtrace);
  // Without a place, the failing code's frame: past the hook and the runtime's abort.
  EXPECT_EQ(crash_report_text({std::nullopt, "two\nlines"}, frames),
            "panic: panicked at /src/app/records/x.cpp:12:0:\ntwo\nlines\nversion 0.10.0\n" + backtrace);
  EXPECT_EQ(failing_place({{"abort", "", 0}, {"", "", 0}}).file, "<unknown>");
}

TEST(CrashReportTest, EachReportReplacesTheLastAndAnUnwritableFolderIsIgnored) {
  testing_support::TempDir root;
  testing_support::DataFolders folders(root.path());
  // Each flush to disk: a file or a folder, and its path below the root.
  std::vector<std::string> flushes;
  const auto saved_files = platform::current().files;
  platform::current().files = std::make_shared<platform::PosixFiles>([&](int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd))
                           .lexically_relative(std::filesystem::canonical(root.path()))
                           .string();
    // The temporary file's name ends in a number of its own.
    if (auto at = path.find(".tmp."); at != std::string::npos) path = path.substr(0, at) + ".tmp.<n>";
    flushes.push_back((S_ISDIR(info.st_mode) ? "folder " : "file ") + path);
    return 0;
  });
  write_crash_file({SourcePlace{"a.cpp", 1, 1}, "first"});
  platform::current().files = saved_files;
  // The new data folder's parents, then the report before it takes its name and its folder after.
  EXPECT_EQ(flushes, (std::vector<std::string>{"folder .", "folder config", "folder config/Quintava",
                                               "folder config/Quintava/Quintava",
                                               "file config/Quintava/Quintava/config/last-crash.tmp.<n>",
                                               "folder config/Quintava/Quintava/config"}));
  EXPECT_TRUE(testing_support::read_file(crash_file_path()).starts_with("panic: panicked at a.cpp:1:1:\nfirst\n"));
  write_crash_file({SourcePlace{"b.cpp", 2, 2}, "second"});
  const std::string report = testing_support::read_file(crash_file_path());
  EXPECT_TRUE(report.starts_with("panic: panicked at b.cpp:2:2:\nsecond\nversion 0.10.0\n   0: ")) << report;
  EXPECT_NE(report.find("CrashReportTest_EachReportReplacesTheLast"), std::string::npos) << report;

  // The data folder cannot be made below a file.
  testing_support::write_file(root.path() / "blocked", "");
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "blocked").string());
  write_crash_file({SourcePlace{"c.cpp", 3, 3}, "third"});
  EXPECT_FALSE(std::filesystem::exists(crash_file_path()));
}

struct ChildOutcome {
  int status = 0;
  std::string err;     // standard error
  std::string report;  // last-crash.txt, empty when none
  bool has_report = false;
};

// Runs the crash child with `mode` and a data folder below `root`.
ChildOutcome run_child(const std::string& mode, const std::filesystem::path& root) {
  testing_support::DataFolders folders(root);
  const auto err_path = root / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);  // what a handler prints on standard output too
  const std::string program = QUINTAVA_CRASH_CHILD;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid = 0;
  ChildOutcome outcome;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(waitpid(pid, &outcome.status, 0), pid);
  outcome.err = testing_support::read_file(err_path);
  outcome.has_report = std::filesystem::exists(crash_file_path());
  if (outcome.has_report) outcome.report = testing_support::read_file(crash_file_path());
  return outcome;
}

// Whether the failure took its course: the signal ended the process. A sanitizer's own fault
// handler, when it is the previous hook, ends it with a failing exit code instead.
bool killed_by(const ChildOutcome& outcome, int signal) {
  if (WIFSIGNALED(outcome.status)) return WTERMSIG(outcome.status) == signal;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) != 0;
#else
  return false;
#endif
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CrashHookTest, AFailureWritesTheReportAndThenTakesItsCourse) {
  struct Case {
    std::string mode;
    int signal;
    std::string first_lines;  // a pattern
    std::string function;     // a frame of the backtrace
    std::string err;          // what the previous hook wrote
  };
  const Case cases[] = {
      {"abort", SIGABRT, R"(panic: panicked at \S*crash_child\.cpp:\d+:0:\nSIGABRT: aborted\n)", "fail_by_abort", ""},
      {"segfault", SIGSEGV, R"(panic: panicked at \S*crash_child\.cpp:\d+:0:\nSIGSEGV: invalid memory reference\n)",
       "fail_by_bad_write", ""},
      // On the installing thread's alternate stack: the report names the frames of the overflow.
      {"stack-overflow", SIGSEGV, R"(panic: panicked at \S*crash_child\.cpp:\d+:0:\nSIGSEGV: invalid memory reference\n)",
       "overflow_the_stack", ""},
      {"segfault-after-handler", SIGSEGV, R"(panic: panicked at \S*crash_child\.cpp:\d+:0:\nSIGSEGV)",
       "fail_by_bad_write", "the previous signal handler ran\n"},
      {"thread-exception", SIGABRT,
       R"(panic: panicked at \S*crash_child\.cpp:\d+:0:\n)"
       R"(uncaught exception of type std::runtime_error: boom in a thread\n)",
       "throw_in_a_thread", "terminate called after throwing an instance of 'std::runtime_error'"},
      {"fatal-error", SIGABRT,
       R"(panic: panicked at \S*crash_child\.cpp:\d+:\d+:\nthe generator failed\nsecond line\n)", "main",
       "terminate called after throwing an instance of 'quintava::FatalError'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs the handler with every signal blocked (the alarm cannot end it) and its
    // report of thirty thousand frames grows for minutes into gigabytes.
    if (c.mode == "stack-overflow") continue;
#endif
    testing_support::TempDir root;  // no data folder yet: the hook makes it
    const ChildOutcome outcome = run_child(c.mode, root.path());
    EXPECT_TRUE(killed_by(outcome, c.signal)) << c.mode << " " << outcome.status;
    ASSERT_TRUE(outcome.has_report) << c.mode << "\n" << outcome.err;
    const std::regex head(c.first_lines + R"([\s\S]*version 0\.10\.0\n   0: [\s\S]*)");
    // The head only: the overflow's report runs to megabytes, too much for the recursive matcher.
    const std::string report_head = outcome.report.substr(0, 2048);
    EXPECT_TRUE(std::regex_match(report_head, head)) << c.mode << "\n" << report_head;
    EXPECT_NE(outcome.report.find(c.function), std::string::npos) << c.mode << "\n" << report_head;
    EXPECT_EQ(count(outcome.report, "panic: "), 1u) << c.mode;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << c.mode << "\n" << outcome.err;
  }
}

TEST(CrashHookTest, AFatalFailureIsRecordedBeforeTheStandardErrorReportAndExit101) {
  testing_support::TempDir root;
  const ChildOutcome outcome = run_child("fatal", root.path());
  EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 101) << outcome.status;
  EXPECT_TRUE(std::regex_match(outcome.report, std::regex(R"(panic: panicked at \S*crash_child\.cpp:\d+:\d+:\n)"
                                                           R"(error while running Quintava: no window\n)"
                                                           R"(version 0\.10\.0\n   0: [\s\S]*)")))
      << outcome.report;
  EXPECT_TRUE(outcome.err.starts_with("fatal error at ")) << outcome.err;
}

TEST(CrashHookTest, TwoThreadsFailingAtOnceLeaveOneWholeReport) {
  testing_support::TempDir root;
  const ChildOutcome outcome = run_child("two-threads", root.path());
  EXPECT_TRUE(killed_by(outcome, SIGABRT)) << outcome.status;
  EXPECT_EQ(count(outcome.report, "panic: "), 1u) << outcome.report;
  EXPECT_EQ(count(outcome.report, "version 0.10.0\n"), 1u) << outcome.report;
  EXPECT_TRUE(outcome.report.ends_with("\n")) << outcome.report;
  // No debugger was attached to print the stack a second time (it can wait for ever on two threads).
  EXPECT_EQ(outcome.err.find("Inferior"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("libggml"), std::string::npos) << outcome.err;
}

TEST(CrashHookTest, WithoutAWritableDataFolderThePreviousHookStillRuns) {
  testing_support::TempDir root;
  testing_support::write_file(root.path() / "config", "a file where the folder would be");
  const ChildOutcome outcome = run_child("thread-exception", root.path());
  EXPECT_TRUE(killed_by(outcome, SIGABRT)) << outcome.status;
  EXPECT_FALSE(outcome.has_report);
  EXPECT_NE(outcome.err.find("boom in a thread"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace quintava
