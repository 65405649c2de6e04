#pragma once
// One connection to the X display of $DISPLAY through XCB, and the requests the X services share:
// atoms and window properties. XCB reports errors per request and keeps no process-wide error
// handler (Xlib's default one ends the process on any error), so each service owns its connections.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quintava::platform::lnx {

// A reply or event of XCB, freed with free().
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// A window property's value.
struct Property {
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 0;  // 8, 16 or 32
  std::string data;         // the raw bytes
};

class XConnection {
 public:
  // Connects to the display of $DISPLAY; the error names the display when it does not answer.
  static std::variant<std::unique_ptr<XConnection>, std::string> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  // True once the server closed the connection (it cannot be used again).
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

  // The atom of a name, interned once and remembered.
  xcb_atom_t atom(std::string_view name);

  // A property of a window; nothing when it is absent, the window is gone, or it is longer than
  // `max_bytes`.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY,
                                   std::uint32_t max_bytes = 1u << 20);
  // The first `max_bytes` of a property (all of it when shorter): a value another program sets,
  // read no further than the program uses it. Nothing when it is absent or the window is gone.
  std::optional<Property> property_head(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                        std::uint32_t max_bytes);
  // property_head in two halves: asked now, its answer taken later, so that requests asked between
  // them go out together and are answered in one round trip.
  struct AskedProperty {
    xcb_get_property_cookie_t cookie;
    std::uint32_t max_bytes;
  };
  AskedProperty ask_property_head(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t max_bytes);
  std::optional<Property> answer(AskedProperty asked);

 private:
  XConnection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}
  std::optional<Property> read_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t max_bytes,
                                        bool whole);
  std::optional<Property> take_property(xcb_get_property_cookie_t cookie, std::uint32_t max_bytes, bool whole);

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::mutex atoms_lock_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// The text of an error for a connection that failed or broke.
std::string display_error(std::string_view what);

// The connection a service keeps in `held`, opened anew when there is none or the server closed the
// one held; `prepare` readies a new one (its error leaves `held` empty). The error text when the
// display does not answer or the new connection cannot be readied.
std::optional<std::string> reopen_if_broken(
    std::unique_ptr<XConnection>& held, const std::function<std::optional<std::string>(XConnection&)>& prepare = {});

// Text of the X server's STRING type (ISO Latin-1, as WM_CLASS and older titles and selections are
// written) in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace quintava::platform::lnx
