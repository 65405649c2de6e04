#pragma once
// The system clipboard, as text; and what it holds kept whole, to be put back after the program has
// used the clipboard for a paste or a copy.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

// What the clipboard held when it was saved. Its content is the desktop's own: the text alone, or
// every form the clipboard's owner offered.
class SavedClipboard {
 public:
  virtual ~SavedClipboard() = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; nothing when it holds something else, holds nothing or cannot be opened.
  virtual std::optional<std::string> read_text() = 0;
  // Places `text` on the clipboard as ordinary Unicode text; answers the error text on failure.
  virtual std::optional<std::string> write_text(std::string_view text) = 0;
  // Keeps what the clipboard holds now, for restore(); nothing when nothing of it can be put back.
  // This one keeps its text (read_text); a desktop may keep more.
  virtual std::unique_ptr<SavedClipboard> save();
  // Puts back what save() kept; answers the error text on failure.
  virtual std::optional<std::string> restore(const SavedClipboard& saved);
};

}  // namespace quintava::platform
