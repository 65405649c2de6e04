#pragma once
// The insights records sent to the maker's service: a milestone reached or the crash report of an
// earlier run, each on the base fields that describe this installation's setup. A record is a
// free key-value map, written compactly with its keys in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/settings.h"
#include "services/milestones.h"

namespace quintava {

using InsightsValue = std::variant<std::string, bool, std::uint64_t>;
using InsightsRecord = std::map<std::string, InsightsValue>;

// The longest crash report sent, in characters (code points).
inline constexpr std::size_t kCrashReportLimit = 150'000;

// The version text inside the system's version report: after the first "[" up to the next "[" or
// the end, before the first "]", without "Version " and trimmed. "unknown" without a report or
// without a "[". Ill-formed UTF-8 is read as U+FFFD.
std::string windows_version_text(const std::optional<std::string>& report);

// version, os ("windows-" + the version text), arch, model, engine, language ("auto" when empty),
// writeIn ("same" when empty), grammar. Asks the system for its version report on every call.
InsightsRecord insights_base_fields(const Settings& settings);

// The base fields with kind "milestone", the install id, the milestone's name and its seconds.
InsightsRecord milestone_record(InsightsRecord base, const std::string& id, const std::string& name,
                                std::uint64_t seconds);
// The base fields with kind "crash", the install id and the report cut to kCrashReportLimit
// characters.
InsightsRecord crash_record(InsightsRecord base, const std::string& id, std::string_view report);

// Compact JSON, keys in ascending byte order.
std::string serialize_insights_record(const InsightsRecord& record);

struct PendingMilestone {
  std::string name;
  std::uint64_t seconds = 0;
};

// The milestones not sent yet, in the map's order.
std::vector<PendingMilestone> pending_milestones(const Milestones& milestones);

}  // namespace quintava
