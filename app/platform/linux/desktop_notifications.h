#pragma once
// Desktop notifications on a Linux desktop: org.freedesktop.Notifications on the session bus (the
// service of GNOME, KDE, Xfce, dunst, mako...), with the title, the body and the program's icon.
// The call is made without waiting for its answer; a desktop without the service shows nothing, as
// a failed notification is ignored by its callers.
#include <optional>
#include <string>

#include "platform/page_host.h"

namespace quintava::platform::lnx {

// Posts `notification` as `app_name`, with `icon` as its picture where there is one. Call on the
// event-loop thread.
void post_desktop_notification(const std::string& app_name, const Notification& notification,
                               const std::optional<IconImage>& icon);

}  // namespace quintava::platform::lnx
