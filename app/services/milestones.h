#pragma once
// Usage milestones: milestones.json in the data folder, a compact JSON object from milestone name
// to [seconds after the install time, sent flag]. Every read-change-write of the file, by a
// recording here or by an insights upload marking what it sent, runs under one process-wide
// lock, so none loses another's change. File errors are swallowed: an unreadable or invalid file
// reads as empty, and is moved aside before it is replaced (never written over).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/history.h"
#include "records/settings.h"

namespace quintava {

struct Milestone {
  std::uint64_t seconds = 0;  // from the install time to the first recording
  bool sent = false;          // the maker's service has taken it
  bool operator==(const Milestone&) const = default;
};

// By name, compared byte for byte. Names the program never records are kept as read.
using Milestones = std::map<std::string, Milestone>;

inline constexpr std::string_view kInstalledMilestone = "installed";
inline constexpr std::string_view kFirstDictationMilestone = "first_dictation";
inline constexpr std::string_view kTenthDictationMilestone = "dictation_10";

// `app_data_dir()` + "milestones.json".
std::filesystem::path milestones_path();

// The map of one whole file text: an object whose members are arrays of exactly an unsigned
// 64-bit integer (no fraction, exponent or sign) and a boolean; a name given twice keeps its later
// value. Nothing for any fault.
std::optional<Milestones> parse_milestones(std::string_view text);
// {"name":[seconds,sent],...} without white space.
std::string serialize_milestones(const Milestones& milestones);

// The stored map; empty when the file is missing, unreadable or invalid.
Milestones load_milestones();
// Writes the whole map (creating the data folder). A failure is ignored.
void save_milestones(const Milestones& milestones);

// Under the milestones lock: loads the map, runs `change` on it and saves it when `change`
// answers true. An existing file that cannot be read is moved aside first (`move_aside`); when
// that fails nothing is written.
void update_milestones(const std::function<bool(Milestones&)>& change);

// Records `name` with the seconds since the install time (0 when the clock reads earlier) when it
// is new, then, in every case, requests an insights upload with the settings.
void record_milestones(std::string_view name, const Settings& settings);

// With `active`: records "active_day_1", "active_day_7" and "active_day_30" once 1, 7 and 30 days
// have passed since the install time. Without it, or with a clock set before 1970, nothing.
void record_active_day(const Settings& settings, bool active);

// Whether an entry was made on the current UTC calendar day.
bool has_history_today(const std::vector<Item>& entries);

// At start-up: "installed" (stored by the first start only), then the active days when the stored
// history holds an entry of today.
void record_start_milestones(const Settings& settings);

// For a finished dictation, given the number of history entries stored before it: its own
// milestone ("first_dictation" for none, "dictation_10" for nine), then the active days.
void record_dictation_usage(std::size_t stored_before, const Settings& settings);

}  // namespace quintava
