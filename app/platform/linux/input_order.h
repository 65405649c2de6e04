#pragma once
// Keeps the user's input to a page window in the order it was given. WebKit hands a view's key
// events to its web process one at a time, each after the page has handled the one before, and its
// pointer events on a queue of their own (a press can also wait there behind a pointer move the
// page answers only at its next frame): a click that comes while keys are still on their way
// reaches the page before them and moves the focus, so keys typed before it land in the field
// clicked, and keys typed just after it can land in the field it left.
//
// Here an event that follows input of the other kind the page may not have had yet waits, with
// every input event after it, for a marker sent behind that input: a key press of no key (which
// WebKit hands back to the window once the page has not handled it) behind keys, a pointer move
// where the pointer is (which WebKit reports as the pointer's target, with the marker's modifiers)
// behind a press. Then what waited goes on in its order.
//
// The queue as a whole is bounded: input no person gives (a flood of synthetic events, hundreds held
// behind a marker, or a press behind hundreds of keys the page has not confirmed) gives the order
// up: what waits goes on at once, and so does all input until it has been quiet a moment, as WebKit
// alone would send it. Of the flood itself, keys and clicks repeated faster than any person gives
// them are dropped (flood_input), so that a click after a flood is taken within a moment. On the
// event-loop thread only.
#include <deque>

#include "platform/linux/flood_input.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace quintava::platform::lnx {

class InputOrder {
 public:
  // For the toplevel `window` whose input goes to the web view `view`.
  InputOrder(GtkWidget* window, GtkWidget* view);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  // The page cannot have what a marker follows (the web process ended or stopped answering, or
  // the marker is late beyond reason): what waits goes on.
  void go_on();
  struct Hooks;  // GDK's event handler and the GTK and WebKit callbacks
  friend struct Hooks;
  enum class Marker { none, keys, pointer };

  // Whether the event, from GDK, is for this window.
  bool owns(const GdkEvent* event) const;
  // Whether the X window `xid` is this window's or one inside it.
  bool owns_x_window(unsigned long xid) const;
  // Takes an event for this window from GDK: false when it goes on now.
  bool take(GdkEvent* event);
  // The marker `event` must wait for; none when it may go now.
  Marker needed(const GdkEvent* event) const;
  // Notes what an event that goes to the view now leaves unconfirmed.
  void passing(const GdkEvent* event);
  void send(Marker marker);
  void send_key_marker();
  void send_pointer_marker();
  // The marker that is out came back: the input before it has reached the page.
  void confirmed();
  void replay();
  // Hands the first held event on to GTK.
  void release_first();
  // The order is given up until input has been quiet a moment.
  void flood();

  GtkWidget* window_;
  GtkWidget* view_;
  bool keys_out_ = false;          // keys went to the page since the last key marker came back
  bool press_out_ = false;         // a press went to the page since the last pointer marker came back
  Marker waiting_ = Marker::none;  // the marker that is out
  unsigned pointer_marker_ = 0;    // the modifiers of the pointer marker that is out
  unsigned last_target_ = ~0u;     // the modifiers of the pointer's last target WebKit reported
  double pointer_x_ = 0, pointer_y_ = 0;  // where the pointer was last, on the root window
  unsigned buttons_down_ = 0;      // the buttons held then, as modifier masks
  unsigned int time_ = 0;          // the time of the last input event that went on
  std::deque<GdkEvent*> held_;     // copies, in their order
  unsigned int give_up_ = 0;       // the timer that ends a wait whose marker does not come back
  unsigned int replay_ = 0;        // the idle source that replays what waited
  bool flooded_ = false;           // the order is given up until input is quiet
  unsigned int quiet_ = 0;         // the timer that ends a flood
  long long last_input_us_ = 0;    // when input came last (monotonic), while flooded
  unsigned int last_key_time_ = 0; // the time of the last key that went on
  unsigned keys_unconfirmed_ = 0;  // keys that went on since the last key marker came back or a pause
  FloodInput flood_input_;         // what of a flood goes on, judged on the X server's events
  unsigned long key_handler_ = 0;
};

}  // namespace quintava::platform::lnx
