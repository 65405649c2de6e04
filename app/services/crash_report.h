#pragma once
// The crash report: last-crash.txt in the data folder, the plain-text record of the last fatal
// failure ("panic: " and the failure's description, a line "version " and the program's version,
// then the backtrace of the failing thread). It waits there until an insights upload sends it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

// A place in the source.
struct SourcePlace {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;  // 0 when not known
};

// A fatal failure as the crash hook receives it.
struct CrashFailure {
  // Where it happened; when not known, the innermost frame of the failing code in the backtrace.
  std::optional<SourcePlace> where;
  std::optional<std::string> message;
};

// One frame of a backtrace, innermost first.
struct CrashFrame {
  std::string function;     // empty when not known
  std::string source_file;  // empty when not known
  std::uint32_t line = 0;
};

// "panicked at FILE:LINE:COLUMN", then ":" and a line feed and the message when there is one.
std::string failure_description(const SourcePlace& where, const std::optional<std::string>& message);

// One line per frame, numbered from 0: "   0: function" and " at FILE:LINE" when known.
std::string format_backtrace(const std::vector<CrashFrame>& frames);

// The place of the failing code in a backtrace taken inside the hook: the first frame, going
// outward, that belongs neither to the hook nor to the runtime's failure machinery (raise, abort,
// terminate, throw, the signal return). Unknown when that frame has no source file.
SourcePlace failing_place(const std::vector<CrashFrame>& frames);

// The whole text of last-crash.txt.
std::string crash_report_text(const CrashFailure& failure, const std::vector<CrashFrame>& frames);

// The frames of the calling thread, from the caller of this function outward.
std::vector<CrashFrame> capture_backtrace();

// Captures the backtrace, builds the report and writes it whole and durably to last-crash.txt
// (creating the data folder first), with only async-signal-safe calls from there on. Failures are
// ignored.
void write_crash_file(const CrashFailure& failure);

}  // namespace quintava
