/*
 * Keeps the install time and the install identifier in two small text files and supplies the clock
 * that usage times are read from. Both values follow the same path under identity_lock: read the
 * file, accept its text or make a new value, write that and return it. The clock source has a lock
 * of its own, because installed_at calls usage_now while it already holds identity_lock.
 */
#include "services/install_identity.h"

#include <mutex>

#include "base/random.h"
#include "base/unicode.h"
#include "records/data_dir.h"
#include "records/file_store.h"

namespace quintava {
namespace {

std::mutex identity_lock;

std::mutex clock_lock;
NowSource& clock_source() {
  static NowSource source;
  return source;
}

// The trimmed text of a file that reads as UTF-8, or nothing.
std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (read.status != FileRead::Status::Read || !is_valid_utf8(read.bytes)) return std::nullopt;
  return std::string(trim(read.bytes));
}

// The temporary file sits in the same folder under the target's name plus ".tmp", so the two
// values never share one.
void write_value(const std::filesystem::path& path, std::string_view value) {
  (void)replace_file(path, path.parent_path() / (path.filename().string() + ".tmp"), value);
}

}  // namespace

std::filesystem::path installed_at_path() { return app_data_dir() / "installed-at"; }
std::filesystem::path install_id_path() { return app_data_dir() / "install-id"; }

std::optional<std::uint64_t> usage_now() {
  NowSource source;
  {
    std::lock_guard guard(clock_lock);
    // The source is copied under the lock and called after its release, so a source that itself
    // calls set_usage_clock does not deadlock.
    source = clock_source();
  }
  const UtcTime now = source ? source() : utc_now();
  const auto seconds = now.seconds.time_since_epoch().count();
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

void set_usage_clock(NowSource now) {
  std::lock_guard guard(clock_lock);
  clock_source() = std::move(now);
}

std::optional<std::uint64_t> parse_installed_at(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 a next digit 5 gives
    // exactly UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t installed_at() {
  std::lock_guard guard(identity_lock);
  const auto path = installed_at_path();
  if (auto text = read_trimmed(path))
    if (auto stored = parse_installed_at(*text)) return *stored;
  const std::uint64_t now = usage_now().value_or(0);
  write_value(path, std::to_string(now));
  return now;
}

std::string install_id() {
  std::lock_guard guard(identity_lock);
  const auto path = install_id_path();
  if (auto text = read_trimmed(path); text && text->size() == 36) return *text;
  std::string id = new_uuid_v4();
  write_value(path, id);
  return id;
}

}  // namespace quintava
