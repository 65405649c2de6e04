#pragma once
// The PRIMARY selection of an X display as UTF-8 text: read and written like the clipboard (its own
// XClipboard), and asked which application holds it. An application holds the selection when the
// window that owns it belongs to the application's connection to the display.
#include <memory>
#include <mutex>

#include "platform/linux/x_clipboard.h"
#include "platform/linux/x_connection.h"
#include "platform/primary_selection.h"

namespace quintava::platform::lnx {

class XPrimarySelection : public PrimarySelection {
 public:
  std::optional<std::string> read_text_held_by(WindowId window) override;
  std::optional<std::string> read_text() override { return selection_.read_text(); }
  std::optional<std::string> write_text(std::string_view text) override { return selection_.write_text(text); }

 private:
  bool held_by(WindowId window);

  XClipboard selection_{"PRIMARY"};
  std::mutex lock_;
  std::unique_ptr<XConnection> connection_;
};

}  // namespace quintava::platform::lnx
