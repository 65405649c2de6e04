#include "platform/linux/x_selection_reader.h"

#include <algorithm>

namespace quintava::platform::lnx {

namespace {

// A property is fetched in pieces of this many 4-byte units (1 MiB), so that no reply is larger.
constexpr std::uint32_t kPieceUnits = 1u << 18;

}  // namespace

SelectionReader::SelectionReader(XConnection& x, xcb_window_t window, xcb_atom_t property,
                                 std::chrono::milliseconds patience)
    : x_(x), window_(window), property_(property), incr_(x.atom("INCR")), patience_(patience) {}

void SelectionReader::start(xcb_atom_t selection, xcb_atom_t target, Limits limits) {
  selection_ = selection;
  target_ = target;
  limits_ = limits;
  outcome_ = Outcome::reading;
  incremental_ = false;
  value_ = {};
  moved_ = Clock::now();
  auto* c = x_.get();
  // Whatever an earlier read left there (an owner still sending increments) is not this value.
  xcb_delete_property(c, window_, property_);
  xcb_convert_selection(c, window_, selection, target, property_, XCB_CURRENT_TIME);
  xcb_flush(c);
}

void SelectionReader::on_notify(const xcb_selection_notify_event_t& notify) {
  if (outcome_ != Outcome::reading || incremental_ || notify.requestor != window_ || notify.selection != selection_ ||
      notify.target != target_) {
    return;
  }
  if (notify.property == XCB_NONE) return finish(Outcome::refused);
  const auto now = head();
  if (!now) return finish(Outcome::refused);
  if (now->type == incr_) {
    // Deleting the announcement asks for the first increment.
    drop_property();
    incremental_ = true;
    moved_ = Clock::now();
    return;
  }
  if (now->size > limits_.max_bytes) {
    drop_property();
    return finish(Outcome::too_large);
  }
  value_.type = now->type;
  value_.format = now->format;
  finish(fetch(value_.bytes) ? Outcome::done : Outcome::too_large);
}

void SelectionReader::on_property(const xcb_property_notify_event_t& notify) {
  if (outcome_ != Outcome::reading || !incremental_ || notify.window != window_ || notify.atom != property_ ||
      notify.state != XCB_PROPERTY_NEW_VALUE) {
    return;
  }
  const auto now = head();
  if (!now) return;  // an event of a value already read
  moved_ = Clock::now();
  if (now->size > limits_.max_bytes - value_.bytes.size()) {
    drop_property();
    return finish(Outcome::too_large);
  }
  value_.type = now->type;
  value_.format = now->format;
  // The empty increment ends the value.
  if (now->size == 0) {
    drop_property();
    return finish(Outcome::done);
  }
  if (!fetch(value_.bytes)) finish(Outcome::too_large);
}

void SelectionReader::check(Clock::time_point now) {
  if (outcome_ != Outcome::reading) return;
  if (now >= limits_.deadline) {
    finish(Outcome::too_slow);
  } else if (now >= moved_ + patience_) {
    finish(Outcome::no_answer);
  }
}

SelectionReader::Clock::time_point SelectionReader::wake_time() const {
  return std::min(moved_ + patience_, limits_.deadline);
}

SelectionValue SelectionReader::take() {
  SelectionValue value = std::move(value_);
  value_ = {};
  return value;
}

std::optional<SelectionReader::Head> SelectionReader::head() {
  auto* c = x_.get();
  XcbPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  return Head{reply->type, reply->format, reply->bytes_after};
}

bool SelectionReader::fetch(MappedBytes& into) {
  auto* c = x_.get();
  for (std::uint32_t offset = 0;;) {
    // Each piece is deleted with the property once it reaches the end.
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, offset, kPieceUnits), nullptr));
    if (!reply || reply->type == XCB_NONE) return false;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (length > limits_.max_bytes - into.size() || !into.append(xcb_get_property_value(reply.get()), length)) {
      if (reply->bytes_after != 0) drop_property();
      return false;
    }
    if (reply->bytes_after == 0) break;
    offset += static_cast<std::uint32_t>(length / 4);
  }
  xcb_flush(c);
  return true;
}

void SelectionReader::drop_property() {
  xcb_delete_property(x_.get(), window_, property_);
  xcb_flush(x_.get());
}

void SelectionReader::finish(Outcome outcome) {
  outcome_ = outcome;
  incremental_ = false;
  // A value given up leaves nothing behind; one read whole waits for take().
  if (outcome != Outcome::done) value_ = {};
}

}  // namespace quintava::platform::lnx
