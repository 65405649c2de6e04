/*
 * Records when usage milestones are first reached and keeps them in a JSON file between runs. The
 * start-up and dictation entry points end in record_milestones, directly or through
 * record_active_day; it adds a name that is not there yet and then asks for an upload. Changes go
 * through update_milestones, which holds milestones_lock over load, change and save. Entries are
 * read by MilestoneNode and written by the Codec specialization, so the two must agree on the
 * array form.
 */
#include "services/milestones.h"

#include <limits>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "dictation/usage.h"
#include "records/data_dir.h"
#include "records/file_store.h"
#include "services/insights_upload.h"
#include "services/install_identity.h"

namespace quintava {
namespace {

constexpr std::uint64_t kDay = 86'400;

// [seconds, sent]: exactly two elements.
class MilestoneNode final : public json::Node {
 public:
  // Both child nodes are built on the fields of out, which must therefore stay in place while the
  // text is read.
  explicit MilestoneNode(Milestone& out)
      : seconds_(json::unsigned_node(out.seconds, std::numeric_limits<std::uint64_t>::max(), "u64")),
        sent_(json::bool_node(out.sent)) {}
  std::string expected() const override { return "a tuple of size 2"; }
  json::Fault open_array() override { return std::nullopt; }
  json::Fault child(json::Node*& out) override {
    // Refuses a third element before it is read, so [5,true,1] fails here.
    if (count_ == 2) return std::string("invalid length 3, expected a tuple of size 2");
    // The first call hands out the node for seconds, the second the one for sent. The caller gets
    // a plain pointer; ownership stays with this object.
    out = count_++ == 0 ? seconds_.get() : sent_.get();
    return std::nullopt;
  }
  json::Fault close() override {
    // Catches arrays that end early: [] reports length 0 and [5] length 1.
    if (count_ != 2) return "invalid length " + std::to_string(count_) + ", expected a tuple of size 2";
    return std::nullopt;
  }

 private:
  std::unique_ptr<json::Node> seconds_, sent_;
  int count_ = 0;
};

std::mutex milestones_lock;

// The stored map, and whether a file is there that could not be read as one.
struct Loaded {
  Milestones milestones;
  bool unreadable = false;
};

Loaded load_file() {
  auto read = read_whole_file(milestones_path());
  // A missing file is no fault, so the first save simply creates it. A failed read or a failed
  // parse sets unreadable, which makes update_milestones move the file aside before saving.
  if (read.status == FileRead::Status::Missing) return {};
  if (read.status == FileRead::Status::Failed) return {{}, true};
  auto parsed = parse_milestones(read.bytes);
  if (!parsed) return {{}, true};
  return {std::move(*parsed), false};
}

}  // namespace

}  // namespace quintava

// Must be declared before anything instantiates the codec for Milestone, which is why it stands
// ahead of the parse and serialize functions.
template <>
struct quintava::json::Codec<quintava::Milestone> {
  static std::unique_ptr<Node> node(Milestone& out) { return std::make_unique<MilestoneNode>(out); }
  static void write(Writer& w, const Milestone& m) {
    w.begin_array();
    w.number(m.seconds);
    w.boolean(m.sent);
    w.end_array();
  }
};

namespace quintava {

std::filesystem::path milestones_path() { return app_data_dir() / "milestones.json"; }

std::optional<Milestones> parse_milestones(std::string_view text) {
  Milestones out;
  auto node = json::Codec<Milestones>::node(out);
  // read_text answers with a fault, so a true result means failure; whatever was already filled
  // into out is then discarded.
  if (json::read_text(text, *node)) return std::nullopt;
  return out;
}

std::string serialize_milestones(const Milestones& milestones) {
  json::Writer writer;
  json::Codec<Milestones>::write(writer, milestones);
  return writer.take();
}

Milestones load_milestones() { return load_file().milestones; }

void save_milestones(const Milestones& milestones) {
  const auto path = milestones_path();
  (void)replace_file(path, path.parent_path() / "milestones.tmp", serialize_milestones(milestones));
}

void update_milestones(const std::function<bool(Milestones&)>& change) {
  // The mutex is not recursive, so change must not call update_milestones or record_milestones. It
  // may call installed_at, as record_milestones does, which fixes the lock order: milestones
  // first, then identity.
  std::lock_guard guard(milestones_lock);
  Loaded loaded = load_file();
  // Leaves the disk untouched when nothing changed, even if the file was unreadable.
  if (!change(loaded.milestones)) return;
  // A file that cannot be read is kept: moved aside, or else not written over.
  if (loaded.unreadable && move_aside(milestones_path())) return;
  save_milestones(loaded.milestones);
}

void record_milestones(std::string_view name, const Settings& settings) {
  update_milestones([name](Milestones& milestones) {
    if (milestones.contains(std::string(name))) return false;
    // Now before the install time, so the recording that stores the install time gets 0.
    const std::uint64_t now = usage_now().value_or(0);
    const std::uint64_t installed = installed_at();
    // Installed at 1000 and now 1600 gives {600, false}. The comparison keeps the unsigned
    // subtraction from wrapping when the clock was set back.
    milestones[std::string(name)] = {now > installed ? now - installed : 0, false};
    return true;
  });
  // Placed after update_milestones so that the milestones lock is already released.
  send_insights_async(settings);
}

void record_active_day(const Settings& settings, bool active) {
  if (!active) return;
  const auto now = usage_now();
  if (!now) return;
  const std::uint64_t installed = installed_at();
  const std::uint64_t elapsed = *now > installed ? *now - installed : 0;
  if (elapsed < kDay) return;
  record_milestones("active_day_1", settings);
  // The steps are not exclusive: 8 days are 691200 seconds, past 86400 and 604800 but short of
  // 2592000, so day 1 and day 7 are recorded and day 30 is not.
  if (elapsed >= 7 * kDay) record_milestones("active_day_7", settings);
  if (elapsed >= 30 * kDay) record_milestones("active_day_30", settings);
}

bool has_history_today(const std::vector<Item>& entries) {
  for (const Item& entry : entries) {
    const auto now = usage_now();
    // The 0 only fills in for a missing time; the test of now below keeps it from matching an
    // entry of 1970-01-01.
    const UtcTime today{std::chrono::sys_seconds(std::chrono::seconds(now.value_or(0))), 0};
    if (now && utc_date(entry.date) == utc_date(today)) return true;
  }
  return false;
}

void record_start_milestones(const Settings& settings) {
  record_milestones(kInstalledMilestone, settings);
  record_active_day(settings, has_history_today(load_history()));
}

void record_dictation_usage(std::size_t stored_before, const Settings& settings) {
  if (auto name = dictation_milestone(stored_before)) record_milestones(*name, settings);
  // The dictation just finished is itself today's activity, so the history is not searched.
  record_active_day(settings, true);
}

}  // namespace quintava
