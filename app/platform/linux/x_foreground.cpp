#include "platform/linux/x_foreground.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/unicode.h"

namespace quintava::platform::lnx {

namespace {

constexpr std::size_t kTitleUnits = 254;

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

std::string latin1(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string this_host() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The text of an 8-bit property up to its first NUL.
std::string c_text(const std::string& data) { return data.substr(0, data.find('\0')); }

}  // namespace

std::string title_text(const Property& property, xcb_atom_t utf8_string) {
  if (property.format != 8) return {};
  const std::string text = property.type == utf8_string ? from_utf8_lossy(property.data) : latin1(property.data);
  return cut_utf16(text, kTitleUnits);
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

std::optional<ActiveWindow> XForeground::active_window() {
  std::lock_guard guard(lock_);
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    auto opened = XConnection::open();
    if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) return std::nullopt;
    connection_ = std::move(std::get<std::unique_ptr<XConnection>>(opened));
  }
  auto& x = *connection_;
  const auto active = x.property(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (!active || active->format != 32 || active->data.size() < 4) return std::nullopt;
  xcb_window_t window = 0;
  std::memcpy(&window, active->data.data(), sizeof window);
  if (window == XCB_NONE) return std::nullopt;

  // A window that is gone has no attributes; it is no foreground window.
  XcbPtr<xcb_get_window_attributes_reply_t> alive(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
  if (!alive) return std::nullopt;

  ActiveWindow result;
  const xcb_atom_t utf8 = x.atom("UTF8_STRING");
  if (auto name = x.property(window, x.atom("_NET_WM_NAME"), utf8)) {
    result.title = title_text(*name, utf8);
  } else if (auto legacy = x.property(window, XCB_ATOM_WM_NAME)) {
    result.title = title_text(*legacy, utf8);
  }

  // The process id names a process of this machine only.
  const auto pid = x.property(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  const auto machine = x.property(window, XCB_ATOM_WM_CLIENT_MACHINE);
  const bool local = !machine || c_text(machine->data) == this_host();
  if (pid && local && pid->format == 32 && pid->data.size() >= 4) {
    std::uint32_t id = 0;
    std::memcpy(&id, pid->data.data(), sizeof id);
    if (id > 0) result.exe_path = executable_of(id);
  }

  if (auto classes = x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); classes && classes->format == 8) {
    WindowClass window_class;
    const auto& data = classes->data;
    const auto split = data.find('\0');
    window_class.instance = latin1(data.substr(0, split));
    if (split != std::string::npos) window_class.name = latin1(c_text(data.substr(split + 1)));
    auto name = entries_.application_name(window_class);
    result.description = name ? *name : !window_class.name.empty() ? window_class.name : window_class.instance;
  }
  return result;
}

}  // namespace quintava::platform::lnx
