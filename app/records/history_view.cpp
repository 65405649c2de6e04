#include "records/history_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>

#include "base/json_writer.h"
#include "base/unicode.h"
#include "records/file_store.h"

namespace quintava {

namespace {

// What the kept view was read from.
struct ViewSource {
  FileRead::Status status = FileRead::Status::Missing;
  std::size_t size = 0;
  std::size_t hash = 0;
  std::uint64_t unsaved = 0;  // the unsaved entries' version
  bool operator==(const ViewSource&) const = default;
};

// A regular file's size and last change, as the file system tells them.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

// How long a file must have stood unchanged before it was read for its stamp to stand for its
// bytes: more than the file system's time step (a change within one step may keep the time).
constexpr auto kSettled = std::chrono::seconds(2);

struct KeptView {
  std::mutex lock;  // held while the file is read and, when it changed, while it is parsed
  std::optional<ViewSource> source;
  std::shared_ptr<const HistoryView> view;
  // The file's stamp when it had been unchanged for kSettled before the kept view was read: any
  // later change of it gives a later time, so while the stamp stays the file is not read again.
  std::optional<FileStamp> settled;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  FileStamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  stamp.modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

KeptView& kept_view() {
  static auto* kept = new KeptView;  // never destroyed: a late reader at exit finds it
  return *kept;
}

bool is_page_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The entry's date in whole milliseconds since 1970 (towards the past), as the pages read it.
double date_milliseconds(const UtcTime& date) {
  const double seconds = static_cast<double>(date.seconds.time_since_epoch().count());
  return seconds * 1000 + static_cast<double>(date.nanos / 1'000'000);
}

}  // namespace

std::shared_ptr<const HistoryView> make_history_view(std::vector<Item> items) {
  auto view = std::make_shared<HistoryView>();
  view->words.reserve(items.size());
  for (const Item& item : items) {
    view->words.push_back(page_word_count(item.text));
    view->total_words += view->words.back();
    view->total_seconds += item.seconds;
  }
  view->items = std::move(items);
  return view;
}

std::uint64_t page_word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool space = false;
    if (byte < 0x80) {  // most texts are ASCII: such a byte is a character of its own
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
      ++pos;
    } else {
      space = is_page_space(next_code_point(text, pos));
    }
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string fold_for_search(std::string_view text) {
  std::string folded;
  if (is_ascii(text)) {
    folded.resize(text.size());
    std::transform(text.begin(), text.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
  }
  folded = to_lower(text);
  static constexpr std::string_view final_sigma = "\xCF\x82", sigma = "\xCF\x83";
  for (auto at = folded.find(final_sigma); at != std::string::npos; at = folded.find(final_sigma, at + 2))
    folded.replace(at, final_sigma.size(), sigma);
  return folded;
}

bool history_item_matches(const Item& item, std::string_view folded_query) {
  const std::string text = fold_for_search(item.text);
  if (text.find(folded_query) != std::string::npos) return true;
  const std::string raw = fold_for_search(item.raw);
  if (raw.find(folded_query) != std::string::npos) return true;
  return folded_query.find(' ') != std::string_view::npos &&
         (text + " " + raw).find(folded_query) != std::string::npos;
}

std::optional<std::size_t> history_hit(const HistoryView& view, std::string_view folded_query, std::size_t nth) {
  std::lock_guard guard(view.search_lock);
  HistoryView::Search& search = view.search;
  if (search.query != folded_query) search = {std::string(folded_query), {}, 0};
  while (search.hits.size() <= nth && search.searched < view.items.size()) {
    if (history_item_matches(view.items[search.searched], folded_query)) search.hits.push_back(search.searched);
    ++search.searched;
  }
  if (nth < search.hits.size()) return search.hits[nth];
  return std::nullopt;
}

std::shared_ptr<const HistoryView> history_view() {
  KeptView& kept = kept_view();
  std::lock_guard guard(kept.lock);
  const std::uint64_t unsaved = unsaved_history_version();
  const std::filesystem::path path = history_path();
  // A large history is not read again for every page while its file stands as it was.
  const std::optional<FileStamp> stamp = stamp_of(path);
  if (kept.view && stamp && kept.settled == stamp && kept.source->unsaved == unsaved) return kept.view;
  const auto read_at = std::filesystem::file_time_type::clock::now();
  FileRead file = read_whole_file(path);
  const ViewSource source{file.status, file.bytes.size(), std::hash<std::string_view>{}(file.bytes), unsaved};
  // The stamp is taken before the read: a change meanwhile makes it differ from the next one.
  kept.settled = stamp && file.status == FileRead::Status::Read && stamp->modified + kSettled < read_at ? stamp : std::nullopt;
  if (kept.view && kept.source == source) return kept.view;
  kept.view = make_history_view(history_from(file));
  kept.source = source;
  return kept.view;
}

std::string history_page_reply(const HistoryView& view, const HistoryPageAsk& ask) {
  json::Writer w;
  w.begin_object();
  w.key("total");
  w.number(static_cast<std::uint64_t>(view.items.size()));
  w.key("words");
  w.number(view.total_words);
  w.key("seconds");
  w.number(view.total_seconds);
  w.key("weekWords");
  if (ask.since) {
    std::uint64_t week = 0;
    for (std::size_t i = 0; i < view.items.size(); ++i)
      if (date_milliseconds(view.items[i].date) > *ask.since) week += view.words[i];
    w.number(week);
  } else {
    w.null();
  }
  w.key("items");
  w.begin_array();
  // The position of the asked page's nth entry: of the hits with a query, of the list without.
  std::optional<std::string> query;
  if (ask.query) query = fold_for_search(*ask.query);
  const auto entry = [&](std::uint64_t nth) -> std::optional<std::size_t> {
    if (query) return history_hit(view, *query, nth);
    if (nth < view.items.size()) return static_cast<std::size_t>(nth);
    return std::nullopt;
  };
  const std::size_t start = w.text().size();
  bool more = false;
  for (std::uint64_t taken = 0; taken < ask.count; ++taken) {
    const std::optional<std::size_t> at = entry(ask.from + taken);
    if (!at) break;
    if (taken > 0 && w.text().size() - start >= kHistoryPageBytes) {
      more = true;
      break;
    }
    json::Codec<Item>::write(w, view.items[*at]);
  }
  w.end_array();
  w.key("more");
  w.boolean(more);
  w.end_object();
  return w.take();
}

}  // namespace quintava
