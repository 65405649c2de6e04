#include "platform/linux/x_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

// Xlib's hook for the conversion of an error from the wire, as its Xlibint.h declares it (that
// header's macros are kept out of this program); the wire's form is not read here.
extern "C" Bool (*XESetWireToError(Display*, int, Bool (*)(Display*, XErrorEvent*, void*)))(Display*, XErrorEvent*,
                                                                                             void*);

namespace quintava::platform::lnx {
namespace {

// The most errors written out: a flood of them must not flood standard error too.
constexpr int kErrorsWritten = 50;
// The most errors noted between two looks.
constexpr std::size_t kErrorsNoted = 16;

using WireToError = Bool (*)(Display*, XErrorEvent*, void*);
std::array<WireToError, 256> earlier{};  // what converted each error before
GdkDisplay* watched = nullptr;

struct Noted {
  int code, request, minor;
  unsigned long resource;
};
std::mutex lock;  // what follows
std::vector<Noted> noted;
bool look_due = false;
int written = 0;

const char* core_error_name(int code) {
  static constexpr const char* names[] = {
      "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",   "BadCursor",
      "BadFont",   "BadMatch",   "BadDrawable", "BadAccess",   "BadAlloc",  "BadColor",  "BadGC",
      "BadIDChoice", "BadName",  "BadLength",   "BadImplementation"};
  return code >= 0 && code < static_cast<int>(std::size(names)) ? names[code] : nullptr;
}

gboolean look(gpointer);

// Xlib's conversion of an error from the wire, which every error passes before any handler: it is
// noted, and looked at once the event loop is back at its own level (here the display is locked,
// and nothing may ask Xlib for anything).
Bool on_error(Display* display, XErrorEvent* error, void* wire) {
  const WireToError before = earlier[error->error_code];
  if (before && !before(display, error, wire)) return False;
  std::lock_guard guard(lock);
  if (noted.size() < kErrorsNoted)
    noted.push_back({error->error_code, error->request_code, error->minor_code, error->resourceid});
  if (!look_due) {
    look_due = true;
    g_idle_add_full(G_PRIORITY_HIGH, look, nullptr, nullptr);
  }
  return True;
}

// At the loop's own level no trap of GTK's is pushed, so the one taken here is the program's own
// (and another takes its place at once): it caught an error when one came that nothing waited
// for, which GDK would have ended the program for; the errors noted since the last look are then
// written. When a trap of GDK's or another library's handler waited for each, nothing is.
gboolean look(gpointer) {
  const int caught = gdk_x11_display_error_trap_pop(watched);
  gdk_x11_display_error_trap_push(watched);
  std::vector<Noted> errors;
  std::lock_guard guard(lock);
  errors.swap(noted);
  look_due = false;
  if (caught == Success) return G_SOURCE_REMOVE;
  for (const auto& error : errors) {
    if (written >= kErrorsWritten) break;
    const char* name = core_error_name(error.code);
    std::fprintf(stderr, "X error: %s%s%d (request %d.%d, resource 0x%lx); the program goes on%s\n", name ? name : "",
                 name ? " " : "error ", error.code, error.request, error.minor, error.resource,
                 ++written == kErrorsWritten ? " (further X errors are not written)" : "");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void keep_going_after_x_errors() {
  static const bool kept = [] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    watched = display;
    // A trap that stays: GDK hands an error to the innermost trap whose requests it followed, and
    // to this one an error that no other trap waits for, which GDK would end the program for.
    gdk_x11_display_error_trap_push(display);
    Display* x = gdk_x11_display_get_xdisplay(display);
    for (int code = 1; code < static_cast<int>(earlier.size()); ++code) earlier[code] = XESetWireToError(x, code, on_error);
    return true;
  }();
  (void)kept;
}

}  // namespace quintava::platform::lnx
