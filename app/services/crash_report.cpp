#include "services/crash_report.h"

#include <array>
#include <filesystem>

#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace/stacktrace.hpp>

#include "common/build_settings.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "services/insights_upload.h"

namespace quintava {
namespace {

// Frames of the runtime that a failure passes through on its way to the hook.
constexpr std::array<std::string_view, 19> kMachinery{
    "raise", "gsignal", "abort", "__GI_raise", "__GI_abort", "pthread_kill", "__pthread_kill",
    "__pthread_kill_implementation", "__pthread_kill_internal", "__restore_rt", "std::terminate()",
    "__cxxabiv1::__terminate(void (*)())", "__gnu_cxx::__verbose_terminate_handler()", "__cxa_throw",
    "__cxa_rethrow", "__cxa_call_terminate", "__cxa_call_unexpected", "_Unwind_RaiseException", "_Unwind_Resume"};

bool hook_frame(const CrashFrame& frame) {
  const std::string_view file = frame.source_file;
  return file.ends_with("/services/crash_report.cpp") || file.ends_with("/services/crash_hook.cpp") ||
         file.find("/boost/stacktrace/") != std::string_view::npos;
}

bool machinery_frame(const CrashFrame& frame) {
  if (frame.function.empty()) return true;  // the signal return, and frames without symbols
  if (frame.source_file.find("/libsanitizer/") != std::string::npos) return true;  // sanitized test builds
  for (std::string_view name : kMachinery)
    if (frame.function == name) return true;
  return false;
}

// Through the platform's durable write in its form for a failing process (a signal handler may be
// writing): the data folder made when missing, the report on disk before it takes its name, and
// never half written.
void write_whole(const std::filesystem::path& path, std::string_view text) {
  const auto temp = path.parent_path() / "last-crash.tmp";
  if (const auto& files = platform::current().files)
    (void)files->replace_file_while_failing(path.c_str(), temp.c_str(), text);
}

}  // namespace

std::string failure_description(const SourcePlace& where, const std::optional<std::string>& message) {
  std::string text =
      "panicked at " + where.file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
  if (message) text += ":\n" + *message;
  return text;
}

std::string format_backtrace(const std::vector<CrashFrame>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const CrashFrame& frame = frames[i];
    const std::string number = std::to_string(i);
    text.append(number.size() < 4 ? 4 - number.size() : 0, ' ');
    text += number + ": ";
    text += frame.function.empty() ? "<unknown>" : frame.function;
    if (!frame.source_file.empty()) text += " at " + frame.source_file + ":" + std::to_string(frame.line);
    text += '\n';
  }
  return text;
}

SourcePlace failing_place(const std::vector<CrashFrame>& frames) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (hook_frame(frames[i])) start = i + 1;
  for (std::size_t i = start; i < frames.size(); ++i) {
    const CrashFrame& frame = frames[i];
    if (machinery_frame(frame)) continue;
    if (frame.source_file.empty()) break;
    return {frame.source_file, frame.line, 0};
  }
  return {"<unknown>", 0, 0};
}

std::string crash_report_text(const CrashFailure& failure, const std::vector<CrashFrame>& frames) {
  const SourcePlace where = failure.where ? *failure.where : failing_place(frames);
  return "panic: " + failure_description(where, failure.message) + "\nversion " + build::version + "\n" +
         format_backtrace(frames);
}

__attribute__((noinline)) std::vector<CrashFrame> capture_backtrace() {
  const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
  std::vector<CrashFrame> frames;
  frames.reserve(trace.size());
  for (std::size_t i = 0; i < trace.size(); ++i) {
    // Outer frames hold return addresses, which may lie past the end of the calling function (a
    // call that never returns ends it): look up the call instruction itself.
    auto address = reinterpret_cast<std::uintptr_t>(trace[i].address());
    if (i > 0 && address > 0) --address;
    const boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
    frames.push_back({frame.name(), frame.source_file(), static_cast<std::uint32_t>(frame.source_line())});
  }
  return frames;
}

void write_crash_file(const CrashFailure& failure) {
  try {
    write_whole(crash_file_path(), crash_report_text(failure, capture_backtrace()));
  } catch (...) {
    // A report that cannot be made is left out; the failure takes its course.
  }
}

}  // namespace quintava
