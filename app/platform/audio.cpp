/*
 * Recognises a hands-free headset by its name alone, the default answer for a device.
 */
#include "platform/audio.h"

#include <algorithm>
#include <array>

namespace quintava::platform {

bool named_as_hands_free(std::string_view name) {
  std::string lower(name);
  // Only A to Z change, whatever the locale, and other bytes stay as they are: "AirPods Pro"
  // becomes "airpods pro" and matches "airpods".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  constexpr std::array<std::string_view, 4> words = {"hands-free", "headset", "airpods", "bluetooth"};
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool AudioDevice::is_hands_free_headset() const {
  const auto known = name();
  return known && named_as_hands_free(*known);
}

}  // namespace quintava::platform
