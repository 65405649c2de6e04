#pragma once
// The identity of this installation in the data folder: the install time (installed-at, decimal
// Unix seconds) and the install identifier (install-id, a UUID version 4 text). Each is made on
// first use and kept while its file stays valid; reads and writes run under one lock, so two
// threads never make two different values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/datetime.h"

namespace quintava {

// `app_data_dir()` + "installed-at" and + "install-id".
std::filesystem::path installed_at_path();
std::filesystem::path install_id_path();

// Whole seconds since 1970-01-01T00:00:00Z by the usage clock (the system clock unless a test
// set another), the fraction dropped; nothing when the clock is set before 1970.
std::optional<std::uint64_t> usage_now();
// Replaces the usage clock; an empty source restores the system clock.
void set_usage_clock(NowSource now);

// The install time: an optional "+" and decimal digits within 64 bits, with white space around
// them; nothing for any other text.
std::optional<std::uint64_t> parse_installed_at(std::string_view text);

// The stored install time. A missing or invalid file is replaced by the current time (0 before
// 1970), which is returned; a failed write is ignored, so the next call tries again.
std::uint64_t installed_at();

// The stored identifier: any text of exactly 36 bytes once trimmed. Otherwise a new UUID version 4
// is stored (a failed write is ignored) and returned.
std::string install_id();

}  // namespace quintava
