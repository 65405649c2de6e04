/*
 * Unites two payloads and compares them, using string keys built by overloads for each item type.
 * Merging and comparing use different keys: a snippet with the same trigger but another text is a
 * duplicate to the merge, yet makes the payloads unequal.
 */
#include "sync/merge.h"

#include <unordered_set>

#include "base/unicode.h"

namespace quintava {
namespace {

using KeySet = std::unordered_set<std::string>;

std::string merge_key(const std::string& word) { return to_lower(word); }
std::string merge_key(const SyncSnippet& snippet) { return to_lower(snippet.trigger); }
std::string merge_key(const Style& style) { return to_lower(style.app); }

// The case of a snippet's text and a style's tone counts; U+0001 separates the two parts.
std::string equality_key(const std::string& word) { return merge_key(word); }
// Without the separator, trigger "ab" with text "c" would equal trigger "a" with text "bc".
std::string equality_key(const SyncSnippet& snippet) { return to_lower(snippet.trigger) + '\x01' + snippet.text; }
std::string equality_key(const Style& style) { return to_lower(style.app) + '\x01' + style.tone; }

// Appends the remote items whose merge key the result does not hold yet.
template <class Item>
void unite(std::vector<Item>& result, const std::vector<Item>& remote) {
  // Seeded with the local keys, then grown by each remote item, so remote repeats are dropped too.
  // Local "Cat" with remote "cat", "Dog", "dog" gives "Cat", "Dog". Repeats already in the local
  // list stay.
  KeySet seen;
  seen.reserve(result.size() + remote.size());
  for (const auto& item : result) seen.insert(merge_key(item));
  for (const auto& item : remote)
    if (seen.insert(merge_key(item)).second) result.push_back(item);
}

template <class Item>
KeySet equality_keys(const std::vector<Item>& items) {
  // A set forgets order and repeats, which is why neither affects the comparison.
  KeySet keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.insert(equality_key(item));
  return keys;
}

template <class Item>
bool same_keys(const std::vector<Item>& first, const std::vector<Item>& second) {
  return equality_keys(first) == equality_keys(second);
}

}  // namespace

Payload merge_payloads(const Payload& local, const Payload& remote) {
  Payload merged{1, local.dictionary, local.snippets, local.styles};
  unite(merged.dictionary, remote.dictionary);
  unite(merged.snippets, remote.snippets);
  unite(merged.styles, remote.styles);
  return merged;
}

bool payloads_equal(const Payload& first, const Payload& second) {
  return same_keys(first.dictionary, second.dictionary) && same_keys(first.snippets, second.snippets) &&
         same_keys(first.styles, second.styles);
}

}  // namespace quintava
