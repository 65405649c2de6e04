#include "platform/linux/input_order.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quintava::platform::lnx {
namespace {

// The longest input waits for a marker while the web process answers (a page on a loaded machine
// can take seconds for a backlog of keys); then, or as soon as WebKit finds the web process
// unresponsive or ended, the input goes on as WebKit alone would send it.
constexpr guint give_up_ms = 10000;

// Input no person gives: this many events held behind a marker, or a press behind this many keys
// the page has not confirmed (keys typed with a pause of a second between count anew). Then the order
// is given up until input has been quiet for the last figure.
constexpr std::size_t flood_events = 256;
constexpr guint32 typing_pause_ms = 1000;
constexpr guint flood_quiet_ms = 250;

// A key that an input method (IBus) handed back to the window after looking at it: the rest of a
// key that went on already, which goes on again at once.
constexpr guint input_method_forward_mask = 1u << 25;

constexpr guint modifiers_seen = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_META_MASK;

// The markers carry modifiers no one holds while typing or pointing: Shift, Control, Alt and Meta.
// The key marker is a press of no key (VoidSymbol, key code 0: X's codes start at 8); the page sees
// a keydown of "Unidentified" with all four, which the page bridge keeps from the page's listeners.
constexpr auto key_marker_state = static_cast<GdkModifierType>(modifiers_seen);
// The pointer marker is a move to where the pointer is; WebKit reports a target only when it or the
// modifiers changed, so a marker after another at the same place leaves Meta out.
constexpr guint pointer_marker_states[] = {modifiers_seen, modifiers_seen & ~GDK_META_MASK};

bool is_key_marker(const GdkEventKey* event) {
  return event->send_event && event->hardware_keycode == 0 && event->keyval == GDK_KEY_VoidSymbol &&
         (event->state & modifiers_seen) == key_marker_state;
}

bool is_key(GdkEventType type) { return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE; }

bool is_input(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

guint button_mask(guint button) { return button >= 1 && button <= 5 ? GDK_BUTTON1_MASK << (button - 1) : 0; }

std::vector<InputOrder*>& gates() {
  static std::vector<InputOrder*> all;
  return all;
}

GdkDevice* seat_device(GtkWidget* widget, bool keyboard) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  if (!seat) return nullptr;
  return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

void set_devices(GdkEvent* event, GdkDevice* device) {
  if (!device) return;
  gdk_event_set_device(event, device);
  gdk_event_set_source_device(event, device);
}

// A key or button event as X delivers it (XInput2, or the core event), before GDK reads it.
struct XInput {
  bool is_input = false;
  RawInput raw;
  Window window = None;
  Time* time = nullptr;  // the event's own, to change
};

XInput x_input(XEvent* event) {
  XInput input;
  switch (event->type) {
    case KeyPress:
    case KeyRelease:
      input.raw.kind = event->type == KeyPress ? RawInput::key_press : RawInput::key_release;
      input.raw.code = event->xkey.keycode;
      input.window = event->xkey.window;
      input.time = &event->xkey.time;
      break;
    case ButtonPress:
    case ButtonRelease:
      input.raw.kind = event->type == ButtonPress ? RawInput::button_press : RawInput::button_release;
      input.raw.code = event->xbutton.button;
      input.raw.x = event->xbutton.x_root;
      input.raw.y = event->xbutton.y_root;
      input.window = event->xbutton.window;
      input.time = &event->xbutton.time;
      break;
    case GenericEvent: {
      if (!event->xcookie.data) return input;
      switch (event->xcookie.evtype) {
        case XI_KeyPress: input.raw.kind = RawInput::key_press; break;
        case XI_KeyRelease: input.raw.kind = RawInput::key_release; break;
        case XI_ButtonPress: input.raw.kind = RawInput::button_press; break;
        case XI_ButtonRelease: input.raw.kind = RawInput::button_release; break;
        default: return input;
      }
      auto* device_event = static_cast<XIDeviceEvent*>(event->xcookie.data);
      input.raw.code = static_cast<unsigned>(device_event->detail);
      input.raw.x = device_event->root_x;
      input.raw.y = device_event->root_y;
      input.window = device_event->event;
      input.time = &device_event->time;
      break;
    }
    default:
      return input;
  }
  input.is_input = true;
  input.raw.time = static_cast<std::uint32_t>(*input.time);
  return input;
}

}  // namespace

struct InputOrder::Hooks {
  // Every key and button event from X before GDK reads it: what of a flood goes on.
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const XInput input = x_input(static_cast<XEvent*>(xevent));
    if (!input.is_input) return GDK_FILTER_CONTINUE;
    for (InputOrder* gate : gates()) {
      if (!gate->owns_x_window(input.window)) continue;
      switch (gate->flood_input_.judge(input.raw, gate->flooded_)) {
        case FloodVerdict::drop:
          return GDK_FILTER_REMOVE;
        case FloodVerdict::pass_untimed:
          *input.time = CurrentTime;
          break;
        case FloodVerdict::pass:
          break;
      }
      break;
    }
    return GDK_FILTER_CONTINUE;
  }
  // Every event GDK reads passes here before GTK has it. WebKit's own return of a key the page did
  // not handle goes to GTK directly (gtk_main_do_event), never through here, and so never waits.
  static void on_event(GdkEvent* event, gpointer) {
    for (InputOrder* gate : gates())
      if (gate->owns(event)) {
        if (gate->take(event)) return;
        break;
      }
    gtk_main_do_event(event);
  }
  // A key press the page did not handle comes back to the window: the key marker, once the page
  // has had every key before it.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, InputOrder* self) {
    if (!is_key_marker(event)) return FALSE;
    if (self->waiting_ == Marker::keys) self->confirmed();
    return TRUE;
  }
  // The pointer's target, reported as the page handles each pointer move: the pointer marker's
  // modifiers once the page has had the press before it.
  static void on_target(WebKitWebView*, WebKitHitTestResult*, guint modifiers, InputOrder* self) {
    self->last_target_ = modifiers & modifiers_seen;
    if (self->waiting_ == Marker::pointer && self->last_target_ == self->pointer_marker_) self->confirmed();
  }
  static void on_responsive(WebKitWebView* view, GParamSpec*, InputOrder* self) {
    if (!webkit_web_view_get_is_web_process_responsive(view)) self->go_on();
  }
  static void on_ended(WebKitWebView*, WebKitWebProcessTerminationReason, InputOrder* self) { self->go_on(); }
  static gboolean on_give_up(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    self->give_up_ = 0;
    self->go_on();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_quiet(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    if (g_get_monotonic_time() - self->last_input_us_ < static_cast<gint64>(flood_quiet_ms) * 1000) return G_SOURCE_CONTINUE;
    self->quiet_ = 0;
    self->flooded_ = false;
    self->keys_out_ = self->press_out_ = false;
    self->keys_unconfirmed_ = 0;
    return G_SOURCE_REMOVE;
  }
  static gboolean on_replay(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    self->replay_ = 0;
    self->replay();
    return G_SOURCE_REMOVE;
  }
};

InputOrder::InputOrder(GtkWidget* window, GtkWidget* view) : window_(window), view_(view) {
  if (gates().empty()) {
    gdk_event_handler_set(&Hooks::on_event, nullptr, nullptr);
    gdk_window_add_filter(nullptr, &Hooks::on_x_event, nullptr);
  }
  gates().push_back(this);
  // After GTK's own handlers: the marker has passed the view, which forwarded it as unhandled.
  key_handler_ = g_signal_connect_after(window_, "key-press-event", G_CALLBACK(Hooks::on_key_press), this);
  g_signal_connect(view_, "mouse-target-changed", G_CALLBACK(Hooks::on_target), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(Hooks::on_responsive), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Hooks::on_ended), this);
}

InputOrder::~InputOrder() {
  g_signal_handler_disconnect(window_, key_handler_);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (give_up_) g_source_remove(give_up_);
  if (replay_) g_source_remove(replay_);
  if (quiet_) g_source_remove(quiet_);
  for (GdkEvent* event : held_) gdk_event_free(event);
  auto& all = gates();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (all.empty()) {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    gdk_window_remove_filter(nullptr, &Hooks::on_x_event, nullptr);
  }
}

bool InputOrder::owns_x_window(unsigned long xid) const {
  GdkWindow* own = gtk_widget_get_window(window_);
  if (!own) return false;
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_window_get_display(own), xid);
  return window && gdk_window_get_toplevel(window) == own;
}

bool InputOrder::owns(const GdkEvent* event) const {
  GdkWindow* own = gtk_widget_get_window(window_);
  return own && event->any.window && gdk_window_get_toplevel(event->any.window) == own;
}

InputOrder::Marker InputOrder::needed(const GdkEvent* event) const {
  if (event->type == GDK_BUTTON_PRESS && keys_out_) return Marker::keys;
  if (is_key(event->type) && press_out_) return Marker::pointer;
  return Marker::none;
}

void InputOrder::passing(const GdkEvent* event) {
  if (!is_input(event->type)) return;
  time_ = gdk_event_get_time(event);
  if (is_key(event->type)) {
    keys_out_ = true;
    if (time_ - last_key_time_ > typing_pause_ms) keys_unconfirmed_ = 0;
    ++keys_unconfirmed_;
    last_key_time_ = time_;
  }
  double x = 0, y = 0;
  if (event->type != GDK_SCROLL && !is_key(event->type) && gdk_event_get_root_coords(event, &x, &y)) {
    pointer_x_ = x;
    pointer_y_ = y;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    press_out_ = true;
    buttons_down_ |= button_mask(event->button.button);
  } else if (event->type == GDK_BUTTON_RELEASE) {
    buttons_down_ &= ~button_mask(event->button.button);
  }
}

bool InputOrder::take(GdkEvent* event) {
  if (!is_input(event->type)) return false;
  if (is_key(event->type) && (event->key.state & input_method_forward_mask)) return false;
  const Marker marker = needed(event);
  const bool behind = waiting_ != Marker::none || !held_.empty();
  if (!flooded_ && ((behind && held_.size() >= flood_events) ||
                    (!behind && marker == Marker::keys && keys_unconfirmed_ >= flood_events)))
    flood();
  if (flooded_) {
    last_input_us_ = g_get_monotonic_time();
    passing(event);
    return false;
  }
  // Behind what waits (also an event that comes in a loop that a replayed one runs).
  if (behind) {
    held_.push_back(gdk_event_copy(event));
    return true;
  }
  if (marker != Marker::none) {
    held_.push_back(gdk_event_copy(event));
    send(marker);
    return true;
  }
  passing(event);
  return false;
}

void InputOrder::send(Marker marker) {
  waiting_ = marker;
  give_up_ = g_timeout_add(give_up_ms, &Hooks::on_give_up, this);
  if (marker == Marker::keys) send_key_marker();
  else send_pointer_marker();
}

// The key marker goes to the view as a key does, behind every key WebKit still holds for the page.
void InputOrder::send_key_marker() {
  GdkEvent* marker = gdk_event_new(GDK_KEY_PRESS);
  marker->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
  marker->key.send_event = TRUE;
  marker->key.time = time_;
  marker->key.keyval = GDK_KEY_VoidSymbol;
  marker->key.state = key_marker_state;
  marker->key.hardware_keycode = 0;
  marker->key.string = g_strdup("");
  set_devices(marker, seat_device(view_, true));
  gtk_widget_event(view_, marker);
  gdk_event_free(marker);
}

// The pointer marker goes to the view as a move to where the pointer is, behind every pointer
// event WebKit still holds for the page.
void InputOrder::send_pointer_marker() {
  pointer_marker_ = last_target_ == pointer_marker_states[0] ? pointer_marker_states[1] : pointer_marker_states[0];
  GdkWindow* view_window = gtk_widget_get_window(view_);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(view_window, &origin_x, &origin_y);
  GdkEvent* marker = gdk_event_new(GDK_MOTION_NOTIFY);
  marker->motion.window = GDK_WINDOW(g_object_ref(view_window));
  marker->motion.send_event = TRUE;
  marker->motion.time = time_;
  marker->motion.x = pointer_x_ - origin_x;
  marker->motion.y = pointer_y_ - origin_y;
  marker->motion.x_root = pointer_x_;
  marker->motion.y_root = pointer_y_;
  marker->motion.state = buttons_down_ | pointer_marker_;
  set_devices(marker, seat_device(view_, false));
  gtk_widget_event(view_, marker);
  gdk_event_free(marker);
}

void InputOrder::go_on() {
  keys_out_ = press_out_ = false;
  confirmed();
}

void InputOrder::confirmed() {
  if (waiting_ == Marker::keys) {
    keys_out_ = false;
    keys_unconfirmed_ = 0;
  }
  if (waiting_ == Marker::pointer) press_out_ = false;
  if (waiting_ == Marker::none || replay_) return;
  if (give_up_) {
    g_source_remove(give_up_);
    give_up_ = 0;
  }
  // Not inside WebKit's handling of the marker: first thing on the loop, before new input.
  replay_ = g_idle_add_full(G_PRIORITY_HIGH, &Hooks::on_replay, this, nullptr);
}

// What waited goes to GTK in its order, until an event again follows input of the other kind that
// the page has not had.
void InputOrder::replay() {
  waiting_ = Marker::none;
  while (!held_.empty()) {
    if (const Marker marker = needed(held_.front()); marker != Marker::none && !flooded_) return send(marker);
    release_first();
  }
}

void InputOrder::release_first() {
  GdkEvent* next = held_.front();
  held_.pop_front();
  // The first press of a double click, which GDK follows with the double press: WebKit looks for
  // that one in GDK's queue to skip the first, and here it waits in ours.
  const bool doubled = next->type == GDK_BUTTON_PRESS && !held_.empty() &&
                       (held_.front()->type == GDK_2BUTTON_PRESS || held_.front()->type == GDK_3BUTTON_PRESS);
  passing(next);
  if (!doubled) gtk_main_do_event(next);
  gdk_event_free(next);
}

// What waits goes on now, in its order, and so does what follows until input is quiet; a marker
// still out is not waited for.
void InputOrder::flood() {
  flooded_ = true;
  waiting_ = Marker::none;
  keys_out_ = press_out_ = false;
  if (give_up_) {
    g_source_remove(give_up_);
    give_up_ = 0;
  }
  while (!held_.empty()) release_first();
  last_input_us_ = g_get_monotonic_time();
  if (!quiet_) quiet_ = g_timeout_add(flood_quiet_ms, &Hooks::on_quiet, this);
}

}  // namespace quintava::platform::lnx
