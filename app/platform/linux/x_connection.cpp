/*
 * Opens XCB connections to the display and reads atoms and window properties over them. property
 * and property_head send a request and wait for its reply, while ask_property_head and answer
 * split those two steps. Each of these paths ends in take_property, which decides what counts as
 * absent and where the value is cut. The atom cache belongs to one connection and goes with it
 * when reopen_if_broken replaces that connection.
 */
#include "platform/linux/x_connection.h"

#include <algorithm>
#include <cstdint>

namespace quintava::platform::lnx {

std::string display_error(std::string_view what) {
  const char* name = std::getenv("DISPLAY");
  return std::string(what) + " (the X display " + (name && *name ? std::string(name) : std::string("of $DISPLAY")) +
         " does not answer)";
}

std::variant<std::unique_ptr<XConnection>, std::string> XConnection::open() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect gives an object even when it fails, so the error is asked for here and the object
  // still has to be disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return display_error("no connection");
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  // The walk stops with rem at 0 when the screen number is past the last screen; data must not be
  // read then.
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return display_error("no screen");
  }
  return std::unique_ptr<XConnection>(new XConnection(connection, screens.data->root));
}

std::optional<std::string> reopen_if_broken(std::unique_ptr<XConnection>& held,
                                            const std::function<std::optional<std::string>(XConnection&)>& prepare) {
  if (held && !held->broken()) return std::nullopt;
  // Dropped before the new attempt, so a failure leaves nothing held and the next call tries
  // again.
  held.reset();
  auto opened = XConnection::open();
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  auto& fresh = std::get<std::unique_ptr<XConnection>>(opened);
  if (prepare)
    if (auto error = prepare(*fresh)) return error;
  held = std::move(fresh);
  return std::nullopt;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes hold every value from 0x80 up: 0xE9 gives 0xC3 (0xC0 | 3), then 0xA9 (0x80 |
      // 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

XConnection::~XConnection() { xcb_disconnect(connection_); }

xcb_atom_t XConnection::atom(std::string_view name) {
  std::lock_guard guard(atoms_lock_);
  if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  // A failed request is not remembered, so a later call asks the server again.
  if (atom != XCB_NONE) atoms_.emplace(std::string(name), atom);
  return atom;
}

std::optional<Property> XConnection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                              std::uint32_t max_bytes) {
  return read_property(window, name, type, max_bytes, true);
}

std::optional<Property> XConnection::property_head(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                   std::uint32_t max_bytes) {
  return read_property(window, name, type, max_bytes, false);
}

XConnection::AskedProperty XConnection::ask_property_head(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                         std::uint32_t max_bytes) {
  // The length is asked in 4-byte units, rounded up: 514 bytes become 129 units, or 516 bytes, and
  // take_property cuts the surplus.
  return {xcb_get_property(connection_, 0, window, name, type, 0, (max_bytes + 3) / 4), max_bytes};
}

std::optional<Property> XConnection::answer(AskedProperty asked) {
  return take_property(asked.cookie, asked.max_bytes, false);
}

std::optional<Property> XConnection::read_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                   std::uint32_t max_bytes, bool whole) {
  if (window == XCB_NONE || name == XCB_NONE) return std::nullopt;
  return take_property(xcb_get_property(connection_, 0, window, name, type, 0, (max_bytes + 3) / 4), max_bytes, whole);
}

std::optional<Property> XConnection::take_property(xcb_get_property_cookie_t cookie, std::uint32_t max_bytes,
                                                   bool whole) {
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
  // When the property has another type than the one asked for, the server sends its real type with
  // no data and counts its bytes in bytes_after. A whole read then gives nothing, but a head read
  // gives an empty value of that other type, so callers check type or format.
  if (!reply || reply->type == XCB_NONE || (whole && reply->bytes_after > 0)) return std::nullopt;
  Property value;
  value.type = reply->type;
  value.format = reply->format;
  const auto length = std::min<std::size_t>(static_cast<std::size_t>(xcb_get_property_value_length(reply.get())),
                                            whole ? SIZE_MAX : max_bytes);
  value.data.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
  return value;
}

}  // namespace quintava::platform::lnx
