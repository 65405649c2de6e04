/*
 * Builds the key-value maps that describe this installation, a reached milestone or a crash
 * report, and turns them into JSON text. The base map is filled from the settings, the build and
 * the platform; milestone_record and crash_record take such a map by value and add their own keys,
 * so one base can serve several records. serialize_insights_record then writes the finished map.
 * No state is kept between calls, and sending is left to the caller.
 */
#include "services/insights_record.h"

#include "base/json_writer.h"
#include "base/unicode.h"
#include "common/build_settings.h"
#include "platform/os_version.h"
#include "platform/platform.h"
#include "speech/api.h"

namespace quintava {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::optional<std::string> version_report() {
  // The platform may offer no version source; the report is then empty and the os field becomes
  // "windows-unknown".
  auto source = platform::current().os_version;
  return source ? source->version_report() : std::nullopt;
}

}  // namespace

std::string windows_version_text(const std::optional<std::string>& report) {
  if (!report) return "unknown";
  const std::string text = from_utf8_lossy(*report);
  const auto open = text.find('[');
  if (open == std::string::npos) return "unknown";
  std::string_view inner(text);
  inner = inner.substr(open + 1);
  // A bracket that is not found gives npos, and substr(0, npos) keeps the whole rest. With
  // "Windows [Version 10.0.1]" the inner text becomes "Version 10.0.1]", then "Version 10.0.1",
  // and the loop below keeps "10.0.1".
  inner = inner.substr(0, inner.find('['));
  inner = inner.substr(0, inner.find(']'));
  std::string kept;
  constexpr std::string_view word = "Version ";
  for (std::size_t at = 0; at < inner.size();) {
    // Drops the word wherever it stands, not just at the start. It is a single pass, so text that
    // a removal joins together is not looked at again.
    if (inner.substr(at).starts_with(word)) {
      at += word.size();
    } else {
      kept += inner[at++];
    }
  }
  return std::string(trim(kept));
}

InsightsRecord insights_base_fields(const Settings& settings) {
  return {
      {"version", std::string(build::version)},
      {"os", "windows-" + windows_version_text(version_report())},
      {"arch", std::string(kArch)},
      {"model", std::string("pc")},
      {"engine", use_local_engine(settings) ? std::string("local") : settings.provider},
      {"language", settings.language.empty() ? std::string("auto") : settings.language},
      {"writeIn", settings.outputLanguage.empty() ? std::string("same") : settings.outputLanguage},
      {"grammar", settings.fixGrammar},
  };
}

InsightsRecord milestone_record(InsightsRecord base, const std::string& id, const std::string& name,
                                std::uint64_t seconds) {
  base["kind"] = std::string("milestone");
  base["id"] = id;
  base["milestone"] = name;
  base["seconds"] = seconds;
  return base;
}

InsightsRecord crash_record(InsightsRecord base, const std::string& id, std::string_view report) {
  base["kind"] = std::string("crash");
  base["id"] = id;
  base["report"] = std::string(take_chars(report, kCrashReportLimit));
  return base;
}

std::string serialize_insights_record(const InsightsRecord& record) {
  json::Writer writer;
  writer.begin_object();
  for (const auto& [key, value] : record) {
    writer.key(key);
    std::visit(
        [&writer](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // The branch is chosen at compile time for each alternative of InsightsValue. A type
          // added to the variant would land in the number branch unless it gets its own.
          if constexpr (std::is_same_v<V, std::string>)
            writer.string(v);
          else if constexpr (std::is_same_v<V, bool>)
            writer.boolean(v);
          else
            writer.number(v);
        },
        value);
  }
  writer.end_object();
  return writer.take();
}

std::vector<PendingMilestone> pending_milestones(const Milestones& milestones) {
  std::vector<PendingMilestone> pending;
  for (const auto& [name, milestone] : milestones)
    if (!milestone.sent) pending.push_back({name, milestone.seconds});
  return pending;
}

}  // namespace quintava
