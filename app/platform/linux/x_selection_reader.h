#pragma once
// Reading one target of a selection (CLIPBOARD, PRIMARY) into a property of a window of our own: the
// conversion is asked for, the owner answers with SelectionNotify, the property is read and deleted;
// a large value comes in increments (INCR), each asked for by deleting the property. The read is
// bounded: it gives up when the owner lets one step wait longer than the patience, when the whole
// read passes its deadline, and when the value grows beyond its byte limit. Runs on the thread that
// owns the connection and hands it the window's events.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/linux/mapped_bytes.h"
#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

// A value read from a selection's owner: its property type and format, and its bytes.
struct SelectionValue {
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 0;
  MappedBytes bytes;
};

class SelectionReader {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    idle,       // no read has started
    reading,    // waiting for the owner
    done,       // the value was read whole
    refused,    // the owner has no such target, or none at all
    too_large,  // the value grew beyond the byte limit
    no_answer,  // the owner let one step wait longer than the patience
    too_slow,   // the whole read passed its deadline
  };

  struct Limits {
    std::size_t max_bytes;
    Clock::time_point deadline;
  };

  // Reads into `property` of `window`, which selects property-change events.
  SelectionReader(XConnection& x, xcb_window_t window, xcb_atom_t property, std::chrono::milliseconds patience);

  // Asks the owner of `selection` for `target`; a read still running is given up.
  void start(xcb_atom_t selection, xcb_atom_t target, Limits limits);
  // The window's events: the owner's answer, and the property's new values (the increments).
  void on_notify(const xcb_selection_notify_event_t& notify);
  void on_property(const xcb_property_notify_event_t& notify);
  // Gives up once a wait has run out (call it when wake_time() has come).
  void check(Clock::time_point now);
  // When check() must run next while reading.
  Clock::time_point wake_time() const;

  Outcome outcome() const { return outcome_; }
  xcb_atom_t target() const { return target_; }
  // The value read (outcome done), moved out; the reader keeps no memory of it.
  SelectionValue take();

 private:
  // What the receiving property holds now.
  struct Head {
    xcb_atom_t type;
    std::uint8_t format;
    std::size_t size;
  };
  std::optional<Head> head();
  // Appends the property's bytes to `into`, in pieces, and deletes it with the last one; false when it
  // went away, or grew beyond the limit, or there is no memory.
  bool fetch(MappedBytes& into);
  void drop_property();
  void finish(Outcome outcome);

  XConnection& x_;
  xcb_window_t window_;
  xcb_atom_t property_;
  xcb_atom_t incr_;
  std::chrono::milliseconds patience_;

  Outcome outcome_ = Outcome::idle;
  xcb_atom_t selection_ = XCB_NONE, target_ = XCB_NONE;
  Limits limits_{};
  bool incremental_ = false;
  Clock::time_point moved_;
  SelectionValue value_;
};

}  // namespace quintava::platform::lnx
