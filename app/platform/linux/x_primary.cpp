#include "platform/linux/x_primary.h"

namespace quintava::platform::lnx {

bool XPrimarySelection::held_by(WindowId window) {
  std::lock_guard guard(lock_);
  if (reopen_if_broken(connection_)) return false;
  auto* c = connection_->get();
  XcbPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, connection_->atom("PRIMARY")), nullptr));
  if (!owner || owner->owner == XCB_NONE) return false;
  // The server gives each client's resources ids under a base of its own: the bits outside the mask.
  const std::uint32_t client_bits = ~xcb_get_setup(c)->resource_id_mask;
  return (owner->owner & client_bits) == (static_cast<std::uint32_t>(window) & client_bits);
}

std::optional<std::string> XPrimarySelection::read_text_held_by(WindowId window) {
  if (!held_by(window)) return std::nullopt;
  return selection_.read_text();
}

}  // namespace quintava::platform::lnx
