#include "platform/clipboard.h"

namespace quintava::platform {

namespace {

// The clipboard's text, all that a clipboard of text alone can put back.
class SavedText : public SavedClipboard {
 public:
  explicit SavedText(std::string text) : text(std::move(text)) {}
  std::string text;
};

}  // namespace

std::unique_ptr<SavedClipboard> Clipboard::save() {
  auto text = read_text();
  if (!text) return nullptr;
  return std::make_unique<SavedText>(std::move(*text));
}

std::optional<std::string> Clipboard::restore(const SavedClipboard& saved) {
  const auto* text = dynamic_cast<const SavedText*>(&saved);
  if (!text) return std::string("the saved clipboard belongs to another desktop");
  return write_text(text->text);
}

}  // namespace quintava::platform
