#include "records/history_view.h"

#include <algorithm>
#include <cmath>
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

struct KeptView {
  std::mutex lock;  // held while the file is read and, when it changed, while it is parsed
  std::optional<ViewSource> source;
  std::shared_ptr<const HistoryView> view;
};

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

std::shared_ptr<const HistoryView> history_view() {
  KeptView& kept = kept_view();
  std::lock_guard guard(kept.lock);
  const std::uint64_t unsaved = unsaved_history_version();
  FileRead file = read_whole_file(history_path());
  const ViewSource source{file.status, file.bytes.size(), std::hash<std::string_view>{}(file.bytes), unsaved};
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
  std::optional<std::string> query;
  if (ask.query) query = fold_for_search(*ask.query);
  const std::size_t start = w.text().size();
  std::uint64_t skipped = 0, taken = 0;
  bool more = false;
  for (const Item& item : view.items) {
    if (taken == ask.count) break;
    if (query && !history_item_matches(item, *query)) continue;
    if (skipped < ask.from) {
      ++skipped;
      continue;
    }
    if (taken > 0 && w.text().size() - start >= kHistoryPageBytes) {
      more = true;
      break;
    }
    json::Codec<Item>::write(w, item);
    ++taken;
  }
  w.end_array();
  w.key("more");
  w.boolean(more);
  w.end_object();
  return w.take();
}

}  // namespace quintava
