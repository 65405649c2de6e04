#pragma once
// The program's own application icon, as the system hands it out for windows and the tray.
#include <cstdint>
#include <optional>
#include <vector>

namespace quintava::platform {

// An icon image: 32-bit RGBA pixels, row by row from the top, not premultiplied.
struct IconImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  bool operator==(const IconImage&) const = default;
};

class AppIcon {
 public:
  virtual ~AppIcon() = default;
  // The application icon at the system's large-icon size; nothing when it cannot be loaded.
  virtual std::optional<IconImage> load_default_icon() const = 0;
};

}  // namespace quintava::platform
