#pragma once
// Owning a selection (CLIPBOARD) and serving its forms to other applications: TARGETS (the forms,
// with TARGETS, MULTIPLE and TIMESTAMP), TIMESTAMP (when it was taken), MULTIPLE (several forms in
// one request) and each form as the property type and format it was given; a form too large for one
// request goes in increments (INCR), each when the requestor has deleted the last one. Runs on the
// thread that owns the connections and hands it their events.
//
// Whatever is done to a requestor's window (its properties, the events it is watched for, the answer)
// goes through a connection of its own: an X client's event selection on a window is its own, so no
// requestor, whichever window it names, can change what the program's other connections hear of
// their windows. A request that names the serving window itself is not answered. Increments not yet
// fetched are bounded per requestor and in all.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/mapped_bytes.h"
#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

// One form of a selection's content: the target it answers, and the property it is served as (its
// bytes shared, between forms and with transfers still running).
struct SelectionForm {
  xcb_atom_t target = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 8;  // 8, 16 or 32
  std::shared_ptr<const MappedBytes> data;
};
using SelectionForms = std::vector<SelectionForm>;

class SelectionServer {
 public:
  using Clock = std::chrono::steady_clock;
  // A requestor that does not fetch an increment within this time has gone; its transfer ends.
  static constexpr std::chrono::seconds kServeStall{10};
  // The most transfers in increments at once for one requestor window, and in all: a form asked for
  // beyond the first is refused, beyond the second ends the transfer that waited longest.
  static constexpr std::size_t kTransfersPerRequestor = 8;
  static constexpr std::size_t kTransfersInAll = 64;

  // Serves `selection` from `window` on `x`; `requestors` is the connection for requestors' windows
  // (its events are the server's).
  SelectionServer(XConnection& x, XConnection& requestors, xcb_window_t window, xcb_atom_t selection);

  // Takes the selection at the server's `time` to serve `forms`; false when the server gave it to
  // another program.
  bool own(std::shared_ptr<const SelectionForms> forms, xcb_timestamp_t time);
  // Gives the selection up at `time` while this program holds it: then nobody holds it.
  void disown(xcb_timestamp_t time);
  // What this program serves now; nothing while it does not hold the selection.
  const std::shared_ptr<const SelectionForms>& forms() const { return forms_; }

  // The window's events: another owner took the selection; another application's request. The
  // requestors' connection's events: a requestor's property deleted (it asks for the next increment).
  void on_clear(const xcb_selection_clear_event_t& clear);
  void on_request(const xcb_selection_request_event_t& request);
  void on_property(const xcb_property_notify_event_t& notify);
  // Ends the transfers whose requestor has gone.
  void check(Clock::time_point now);
  bool transferring() const { return !transfers_.empty(); }
  std::size_t transfers() const { return transfers_.size(); }

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::uint8_t format;
    std::shared_ptr<const MappedBytes> data;
    std::size_t offset = 0;
    Clock::time_point moved;
  };

  // Puts the form of `target` into `property` of `requestor` (in increments when large); false when
  // there is no such form.
  bool put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target);
  bool put_multiple(xcb_window_t requestor, xcb_atom_t property);
  // Room for one more transfer to `requestor` into `property`: the one it replaces, or the longest
  // waiting when all are taken; false when the requestor has its most.
  bool make_room(xcb_window_t requestor, xcb_atom_t property);
  void end_transfer(std::list<Transfer>::iterator transfer);

  XConnection& x_;
  xcb_connection_t* c_;
  XConnection& requestors_;
  xcb_connection_t* r_;
  xcb_window_t window_;
  xcb_atom_t selection_, targets_, multiple_, timestamp_, incr_, atom_pair_;
  std::size_t chunk_ = 0;

  std::shared_ptr<const SelectionForms> forms_;
  xcb_timestamp_t since_ = 0;
  std::list<Transfer> transfers_;
};

}  // namespace quintava::platform::lnx
