#include "platform/linux/x_foreground.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/unicode.h"
#include "platform/linux/terminals.h"
#include "platform/linux/x_compound_text.h"

namespace quintava::platform::lnx {

namespace {

constexpr std::size_t kTitleUnits = 254;
// A title of 254 UTF-16 units takes at most 4 bytes a unit; a little more finds the cut's place.
constexpr std::uint32_t kTitleBytes = 1024;
// Window classes and application names are a few words; anything longer is cut here.
constexpr std::size_t kNameChars = 256;
constexpr std::uint32_t kClassBytes = 2 * kNameChars + 2;

// The first `units` UTF-16 units of a UTF-8 text, never cutting a character in two.
std::string cut_utf16(const std::string& text, std::size_t units) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t width = length == 4 ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i += length;
  }
  return text.substr(0, i);
}

std::string this_host() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The text of an 8-bit property up to its first NUL.
std::string c_text(const std::string& data) { return data.substr(0, data.find('\0')); }

}  // namespace

std::optional<std::string> title_text(const Property& property, xcb_atom_t utf8_string, xcb_atom_t compound_text) {
  if (property.format != 8) return std::nullopt;
  std::string text;
  if (property.type == utf8_string) {
    text = from_utf8_lossy(property.data);
  } else if (property.type == XCB_ATOM_STRING) {
    text = latin1_to_utf8(property.data);
  } else if (property.type == compound_text && compound_text != XCB_NONE) {
    text = compound_text_to_utf8(property.data);
  } else {
    return std::nullopt;
  }
  return cut_utf16(text, kTitleUnits);
}

WindowClass window_class_of(const Property& property) {
  WindowClass window_class;
  if (property.format != 8) return window_class;
  const auto& data = property.data;
  const auto split = data.find('\0');
  window_class.instance = latin1_to_utf8(data.substr(0, std::min(split, kNameChars)));
  if (split != std::string::npos) window_class.name = latin1_to_utf8(c_text(data.substr(split + 1)).substr(0, kNameChars));
  return window_class;
}

std::string executable_of(std::uint32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string path = target.string();
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

XConnection* XForeground::connection() { return reopen_if_broken(connection_) ? nullptr : connection_.get(); }

std::optional<xcb_window_t> XForeground::named_active(XConnection& x) {
  const auto active = x.property(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (!active || active->format != 32 || active->data.size() < 4) return std::nullopt;
  xcb_window_t window = 0;
  std::memcpy(&window, active->data.data(), sizeof window);
  if (window == XCB_NONE) return std::nullopt;
  return window;
}

namespace {

// A window that is gone has no attributes; it is no foreground window.
bool exists(XConnection& x, xcb_get_window_attributes_cookie_t asked) {
  XcbPtr<xcb_get_window_attributes_reply_t> alive(xcb_get_window_attributes_reply(x.get(), asked, nullptr));
  return alive != nullptr;
}

}  // namespace

std::optional<xcb_window_t> XForeground::active(XConnection& x) {
  const auto window = named_active(x);
  if (!window || !exists(x, xcb_get_window_attributes(x.get(), *window))) return std::nullopt;
  return window;
}

std::optional<FocusedWindow> XForeground::focused_window() {
  std::lock_guard guard(lock_);
  auto* x = connection();
  if (!x) return std::nullopt;
  // Read as a dictation stops: whether the window exists and its class are asked together, so the
  // stop waits for two round trips to the X server rather than three.
  const auto window = named_active(*x);
  if (!window) return std::nullopt;
  const auto alive = xcb_get_window_attributes(x->get(), *window);
  const auto class_asked = x->ask_property_head(*window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kClassBytes);
  const bool exists_now = exists(*x, alive);
  const auto classes = x->answer(class_asked);
  if (!exists_now) return std::nullopt;
  FocusedWindow focused{*window};
  if (classes) {
    if (auto keys = terminal_paste_keys(window_class_of(*classes))) {
      focused.paste = *keys;
      focused.terminal = true;
    }
  }
  return focused;
}

std::optional<ActiveWindow> XForeground::active_window() {
  std::lock_guard guard(lock_);
  auto* connection = this->connection();
  if (!connection) return std::nullopt;
  auto& x = *connection;
  const auto active = this->active(x);
  if (!active) return std::nullopt;
  const xcb_window_t window = *active;

  ActiveWindow result;
  // The UTF-8 title; else the older one in whatever text type it has (Latin-1, COMPOUND_TEXT); else
  // the first in another text type than its own.
  const xcb_atom_t utf8 = x.atom("UTF8_STRING"), compound = x.atom("COMPOUND_TEXT");
  const auto name = x.property_head(window, x.atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, kTitleBytes);
  std::optional<std::string> title;
  if (name && name->type == utf8) title = title_text(*name, utf8);
  if (!title) {
    if (auto legacy = x.property_head(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleBytes))
      title = title_text(*legacy, utf8, compound);
  }
  if (!title && name) title = title_text(*name, utf8, compound);
  result.title = title.value_or("");

  // The process id names a process of this machine only.
  const auto pid = x.property(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 4);
  const auto machine = x.property_head(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 256);
  const bool local = !machine || c_text(machine->data) == this_host();
  if (pid && local && pid->format == 32 && pid->data.size() >= 4) {
    std::uint32_t id = 0;
    std::memcpy(&id, pid->data.data(), sizeof id);
    if (id > 0) result.exe_path = executable_of(id);
  }

  if (auto classes = x.property_head(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kClassBytes);
      classes && classes->format == 8) {
    const WindowClass window_class = window_class_of(*classes);
    auto name = entries_.application_name(window_class);
    const std::string& description =
        name ? *name : !window_class.name.empty() ? window_class.name : window_class.instance;
    result.description = std::string(take_chars(description, kNameChars));
  }
  return result;
}

}  // namespace quintava::platform::lnx
