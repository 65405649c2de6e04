#pragma once
// Enumerations in dictated text laid out as lists: lines already written as a list, spoken
// markers ("first", "secondly", "finally", "bullet point") and counted enumerations ("three
// things: eggs, milk and bread").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

// What a finder found: the raw items and the text around them.
struct DetectedList {
  std::string intro;
  std::vector<std::string> items;
  std::string trailing;
  bool bulleted = false;       // items get the bullet rather than numbers
  bool spokenBullets = false;  // items came from spoken bullet markers (one item is enough)
};

// One spoken marker and its byte range in the text.
struct ListMarker {
  std::optional<unsigned> value;  // the position it names; absent for closing and bullet markers
  std::size_t start = 0;
  std::size_t end = 0;
  bool isLast = false;    // "finally", "lastly"
  bool isBullet = false;  // "bullet point", "next item"
};

// The text with its first enumeration laid out as a list; unchanged when none is found.
std::string format_lists(std::string_view text, std::string_view bullet, bool capitalise);

std::optional<DetectedList> find_written_list(std::string_view text);
std::optional<DetectedList> find_spoken_list_markers(std::string_view text);
std::optional<DetectedList> find_counted_enumeration(std::string_view text);

// The parts of a counted enumeration ("I need three things: eggs, milk and bread. Thanks") in an
// already trimmed text: the introduction up to the colon or comma, the count word, the items up to
// the first sentence end, and the text from that end on (when there is one).
struct CountedMatch {
  std::string_view intro;
  std::string_view count;
  std::string_view items;
  std::optional<std::string_view> end;
};
std::optional<CountedMatch> match_counted_enumeration(std::string_view text);

// Intro before the first marker, one item between each marker and the next (the last runs to the
// end of the text). `markers` must not be empty.
DetectedList list_from_markers(std::string_view text, const std::vector<ListMarker>& markers,
                               bool bulleted);

// An item without lead-in words, trailing joiners and (for one short sentence) its final full
// stop; possibly empty.
std::string clean_list_item(std::string_view item, bool capitalise);

}  // namespace quintava
