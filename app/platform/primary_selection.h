#pragma once
// The primary selection of an X desktop: the text selected last in any application, which a middle
// click (and a terminal's Shift+Insert) pastes. Desktops without one leave the service absent.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foreground.h"

namespace quintava::platform {

class PrimarySelection {
 public:
  virtual ~PrimarySelection() = default;
  // The selection's text when the application of `window` holds the selection; nothing when another
  // application (or none) holds it, or it holds no text.
  virtual std::optional<std::string> read_text_held_by(WindowId window) = 0;
  // The selection's text; nothing when it holds none.
  virtual std::optional<std::string> read_text() = 0;
  // Makes `text` the selection; answers the error text on failure.
  virtual std::optional<std::string> write_text(std::string_view text) = 0;
};

}  // namespace quintava::platform
