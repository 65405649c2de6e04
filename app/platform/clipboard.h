#pragma once
// The system clipboard, as text.
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; nothing when it holds something else, holds nothing or cannot be opened.
  virtual std::optional<std::string> read_text() = 0;
  // Places `text` on the clipboard as ordinary Unicode text; answers the error text on failure.
  virtual std::optional<std::string> write_text(std::string_view text) = 0;
};

}  // namespace quintava::platform
