#pragma once
// The history as the settings window shows it, a page at a time: the entries (the unsaved ones
// first, as load_history gives them) with each text's word count and the figures of the whole
// list. The read list is kept while history.json keeps the same bytes (its size and a hash of them)
// and no unsaved entry changed, so that a page, a search keystroke or the next page of a long list
// does not parse the file again; while the file keeps the size and time it had when it was read,
// and had them for a while before (a change within the file system's time step may keep its time),
// it is not read again either. Only the asked part of a history of any size goes to the page.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/history.h"

namespace quintava {

struct HistoryView {
  std::vector<Item> items;            // newest first
  std::vector<std::uint64_t> words;   // the word count of each item's text (`page_word_count`)
  std::uint64_t total_words = 0;      // of every text
  double total_seconds = 0;           // the recordings' seconds, summed in list order

  // The hits of the search asked for last, as far as it has gone: its next page goes on from
  // there instead of searching the list again from the newest entry.
  struct Search {
    std::string query;                // in search form
    std::vector<std::size_t> hits;    // positions in `items`
    std::size_t searched = 0;         // the items searched so far
  };
  mutable std::mutex search_lock;
  mutable Search search;
};

// The position in `view.items` of the `nth` hit (from 0) of the search `folded_query`, if it has so
// many.
std::optional<std::size_t> history_hit(const HistoryView& view, std::string_view folded_query, std::size_t nth);

// The history now: kept, or read anew when the file or the unsaved entries changed.
std::shared_ptr<const HistoryView> history_view();

// The view of a list of entries.
std::shared_ptr<const HistoryView> make_history_view(std::vector<Item> items);

// The number of non-empty parts of `text` split at runs of the pages' white space (what the
// pages' `\s` matches: tab, line feed, vertical tab, form feed, carriage return, space, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF).
std::uint64_t page_word_count(std::string_view text);

// The text in the pages' search form: lower case as the pages' toLowerCase gives it (full case
// mapping with the final sigma), then every final sigma "ς" as "σ".
std::string fold_for_search(std::string_view text);

// Whether the item is a hit of the search `folded_query` (in search form): its text or its raw
// transcript holds it, or, when it holds a space, the text, a space and the raw transcript do.
bool history_item_matches(const Item& item, std::string_view folded_query);

struct HistoryPageAsk {
  std::uint64_t from = 0;                    // the first entry (of the hits, with a query)
  std::uint64_t count = 0;                   // at most this many entries
  std::optional<std::string> query;          // only the hits of this search form
  std::optional<double> since;               // count the words of the entries dated after this
                                             // time (milliseconds since 1970, UTC)
};

// How much of the entries one page carries at most (beyond its first entry): a page crosses to the
// page's process through the event loop, which must never wait long for it.
inline constexpr std::size_t kHistoryPageBytes = 64 * 1024;

// The reply of `history_page` as compact JSON:
//   {"total":N,"words":W,"seconds":S,"weekWords":K,"items":[Item...],"more":M}
// N, W and S of the whole history; K the words of the entries dated later than `since` (null
// without it); the items asked for, newest first, cut short once they hold `kHistoryPageBytes`; M
// true when they were cut short so (the caller asks again from after them).
std::string history_page_reply(const HistoryView& view, const HistoryPageAsk& ask);

}  // namespace quintava
