#include "platform/linux/x_selection_server.h"

#include <algorithm>
#include <cstring>

namespace quintava::platform::lnx {

namespace {

// The most atom pairs a MULTIPLE request is answered for.
constexpr std::uint32_t kMultiplePairsLimit = 1024;

std::uint32_t selection_units(std::size_t bytes, std::uint8_t format) {
  return static_cast<std::uint32_t>(bytes / (format / 8));
}

}  // namespace

SelectionServer::SelectionServer(XConnection& x, XConnection& requestors, xcb_window_t window, xcb_atom_t selection)
    : x_(x), c_(x.get()), requestors_(requestors), r_(requestors.get()), window_(window), selection_(selection) {
  targets_ = x.atom("TARGETS");
  multiple_ = x.atom("MULTIPLE");
  timestamp_ = x.atom("TIMESTAMP");
  incr_ = x.atom("INCR");
  atom_pair_ = x.atom("ATOM_PAIR");
  // Each increment may be as large as a request allows, less its header; at most 256 KiB, and whole
  // units of any format.
  const std::size_t request_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(r_)) * 4;
  chunk_ = std::min<std::size_t>(request_bytes > 1024 ? request_bytes - 1024 : 1024, 256 * 1024) & ~std::size_t{3};
}

bool SelectionServer::own(std::shared_ptr<const SelectionForms> forms, xcb_timestamp_t time) {
  xcb_set_selection_owner(c_, window_, selection_, time);
  XcbPtr<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
  if (!reply || reply->owner != window_) return false;
  forms_ = std::move(forms);
  since_ = time;
  return true;
}

void SelectionServer::disown(xcb_timestamp_t time) {
  if (!forms_) return;
  forms_.reset();
  // Another program may have taken it a moment ago (its SelectionClear not yet here): what it
  // placed there stays.
  XcbPtr<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
  if (!reply || reply->owner != window_) return;
  xcb_set_selection_owner(c_, XCB_NONE, selection_, time);
  // Done once the server has answered a later request: whoever hears of it next finds it empty.
  XcbPtr<xcb_get_selection_owner_reply_t> done(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
}

void SelectionServer::on_clear(const xcb_selection_clear_event_t& clear) {
  if (clear.selection != selection_ || clear.owner != window_ || !forms_) return;
  // The event may come from before this program took the selection again: the server knows.
  XcbPtr<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
  if (reply && reply->owner == window_) return;
  forms_.reset();
}

void SelectionServer::on_request(const xcb_selection_request_event_t& request) {
  // This program never asks itself: a request in the serving window's name is another client's.
  if (request.requestor == window_) return;
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  const bool ours =
      forms_ && request.selection == selection_ && (request.time == XCB_CURRENT_TIME || request.time >= since_);
  bool answered = false;
  if (ours && request.target == multiple_) {
    answered = request.property != XCB_NONE && put_multiple(request.requestor, request.property);
  } else if (ours) {
    answered = put(request.requestor, property, request.target);
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : XCB_NONE;
  xcb_send_event(r_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}

bool SelectionServer::put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
  if (target == targets_) {
    std::vector<xcb_atom_t> list{targets_, multiple_, timestamp_};
    for (const auto& form : *forms_) {
      if (std::find(list.begin(), list.end(), form.target) == list.end()) list.push_back(form.target);
    }
    xcb_change_property(r_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    return true;
  }
  if (target == timestamp_) {
    xcb_change_property(r_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &since_);
    return true;
  }
  auto form = std::find_if(forms_->begin(), forms_->end(), [&](const SelectionForm& f) { return f.target == target; });
  if (form == forms_->end()) return false;
  const MappedBytes& data = *form->data;
  if (data.size() <= chunk_) {
    xcb_change_property(r_, XCB_PROP_MODE_REPLACE, requestor, property, form->type, form->format,
                        selection_units(data.size(), form->format), data.data());
    return true;
  }
  // Too large for one request: announce the size and hand it over in increments, watching the
  // requestor's window on the requestors' connection (its selection there is that connection's alone).
  if (!make_room(requestor, property)) return false;
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(r_, requestor, XCB_CW_EVENT_MASK, &events);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  xcb_change_property(r_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
  transfers_.push_back({requestor, property, form->type, form->format, form->data, 0, Clock::now()});
  return true;
}

// MULTIPLE: the requestor's property lists pairs of a target and a property; each is answered, and
// the property of a pair that cannot be is set to None in the list.
bool SelectionServer::put_multiple(xcb_window_t requestor, xcb_atom_t property) {
  auto pairs = requestors_.property(requestor, property, XCB_GET_PROPERTY_TYPE_ANY, kMultiplePairsLimit * 8);
  if (!pairs || pairs->format != 32 || pairs->data.size() % 8 != 0) return false;
  std::vector<xcb_atom_t> list(pairs->data.size() / 4);
  std::memcpy(list.data(), pairs->data.data(), pairs->data.size());
  bool refused = false;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    const xcb_atom_t target = list[i], pair_property = list[i + 1];
    if (target == multiple_ || pair_property == XCB_NONE || !put(requestor, pair_property, target)) {
      list[i + 1] = XCB_NONE;
      refused = true;
    }
  }
  if (refused) {
    xcb_change_property(r_, XCB_PROP_MODE_REPLACE, requestor, property, pairs->type == XCB_NONE ? atom_pair_ : pairs->type,
                        32, static_cast<std::uint32_t>(list.size()), list.data());
  }
  return true;
}

void SelectionServer::on_property(const xcb_property_notify_event_t& notify) {
  if (notify.state != XCB_PROPERTY_DELETE || notify.window == window_) return;
  auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == notify.window && t.property == notify.atom;
  });
  if (transfer == transfers_.end()) return;
  const auto length = std::min(chunk_, transfer->data->size() - transfer->offset);
  xcb_change_property(r_, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property, transfer->type,
                      transfer->format, selection_units(length, transfer->format), transfer->data->data() + transfer->offset);
  transfer->offset += length;
  transfer->moved = Clock::now();
  // The empty increment ends the transfer.
  if (length == 0) end_transfer(transfer);
}

bool SelectionServer::make_room(xcb_window_t requestor, xcb_atom_t property) {
  // A form asked for again into the same property replaces the transfer there.
  auto same = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  if (same != transfers_.end()) {
    transfers_.erase(same);
    return true;
  }
  const auto own = std::count_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
  if (static_cast<std::size_t>(own) >= kTransfersPerRequestor) return false;
  if (transfers_.size() >= kTransfersInAll) {
    end_transfer(std::min_element(transfers_.begin(), transfers_.end(),
                                  [](const Transfer& a, const Transfer& b) { return a.moved < b.moved; }));
  }
  return true;
}

void SelectionServer::end_transfer(std::list<Transfer>::iterator transfer) {
  const auto requestor = transfer->requestor;
  transfers_.erase(transfer);
  const bool more =
      std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
  if (!more) {
    const std::uint32_t none = 0;
    xcb_change_window_attributes(r_, requestor, XCB_CW_EVENT_MASK, &none);
  }
}

void SelectionServer::check(Clock::time_point now) {
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    auto next = std::next(it);
    if (now - it->moved > kServeStall) end_transfer(it);
    it = next;
  }
}

}  // namespace quintava::platform::lnx
