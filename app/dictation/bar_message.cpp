#include "dictation/bar_message.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "base/unicode.h"

namespace quintava {
namespace {

// The widest each printable ASCII character (from the space on) is set in the bar's message font
// (12.5 px, weight 600), in tenths of a pixel: as DejaVu Sans Bold sets it, with its glyphs on whole
// pixels or not, the widest of the faces its font list falls back to on this system (the page's
// first choice, Segoe UI, is narrower). Any other character counts as wide as an ideograph.
constexpr std::array<std::uint8_t, 95> kAdvance = {
     44,  57,  66, 105,  87, 126, 109,  39,  58,  58,  66, 105,  48,  52,  48,  46,
     87,  87,  87,  87,  87,  87,  87,  87,  87,  87,  50,  50, 105, 105, 105,  73,
    125,  97,  96,  92, 104,  86,  86, 103, 105,  47,  47,  97,  80, 125, 105, 107,
     92, 107,  97,  85,  88, 102,  97, 138,  97,  91,  91,  58,  46,  58, 105,  63,
     63,  85,  90,  75,  90,  85,  51,  90,  89,  43,  43,  84,  43, 131,  89,  86,
     90,  90,  62,  75,  60,  89,  82, 116,  81,  82,  73,  89,  46,  89, 105};
constexpr double kOtherAdvance = 15;
// The message's room, and what the phase's symbol before it ("⚠︎ ", the wider) takes of it.
constexpr double kRoom = 340;
constexpr double kSymbol = 15.6;

// A short form reads as whole words at least this long; a shorter head says too little.
constexpr std::size_t kShortestHead = 8;

double width_of(std::string_view text) {
  double width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    width += c >= 0x20 && c < 0x7f ? kAdvance[c - 0x20] / 10.0 : kOtherAdvance;
  }
  return width;
}

// Whether `text`, with the symbol before it and `more` after it, fits the message's room.
bool fits_with(std::string_view text, double more) { return kSymbol + width_of(text) + more <= kRoom; }

// Where a short form may end, strongest first: a sentence's end, a clause's, a phrase's.
const std::array<std::array<std::string_view, 3>, 3> kClauseEnds = {
    {{". ", ". ", ". "}, {": ", " (", " - "}, {", ", "; ", "; "}}};

// The longest head of `message` that fits and ends before one of `ends`; empty when none does.
std::string_view head_before(std::string_view message, const std::array<std::string_view, 3>& ends) {
  std::string_view best;
  for (std::size_t at = 0; at < message.size(); ++at) {
    for (std::string_view end : ends) {
      if (message.compare(at, end.size(), end) != 0) continue;
      std::string_view head = trim_end(message.substr(0, at));
      while (!head.empty() && (head.back() == ':' || head.back() == ',' || head.back() == ';')) head.remove_suffix(1);
      if (head.size() > best.size() && char_count(head) >= kShortestHead && fits_with(head, 0)) best = head;
    }
  }
  return best;
}

// The longest head that fits and ends at the strongest end there is; empty when none does.
std::string_view clause_head(std::string_view message) {
  for (const auto& ends : kClauseEnds)
    if (const std::string_view head = head_before(message, ends); !head.empty()) return head;
  return {};
}

// The words of `message` that fit with an ellipsis after them (a word that would leave too short a
// head is cut within itself).
std::string word_head(std::string_view message) {
  const double ellipsis = kOtherAdvance;
  std::size_t room = 0;  // bytes of the longest beginning that fits with the ellipsis
  for (std::size_t pos = 0; pos < message.size();) {
    next_code_point(message, pos);
    if (!fits_with(message.substr(0, pos), ellipsis)) break;
    room = pos;
  }
  std::string_view head = message.substr(0, room);
  if (room < message.size() && message[room] != ' ') {
    const auto space = head.rfind(' ');
    if (space != std::string_view::npos && char_count(trim_end(head.substr(0, space))) >= kShortestHead)
      head = head.substr(0, space);
  }
  return std::string(trim_end(head)) + "\u2026";
}

}  // namespace

bool fits_bar(std::string_view message) { return fits_with(message, 0); }

std::string bar_message_text(std::string_view message) {
  if (fits_bar(message)) return std::string(message);
  if (const std::string_view head = clause_head(message); !head.empty()) return std::string(head);
  return word_head(message);
}

std::string fit_bar_message(std::string_view message) {
  std::string shown = bar_message_text(message);
  if (shown != message) {
    const std::string line = std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  return shown;
}

}  // namespace quintava
