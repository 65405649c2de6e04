#pragma once
// The application icon on every desktop: a 32 x 32 image compiled into the program (the system's
// large-icon size here), a white microphone on a mint rounded square.
#include "platform/app_icon.h"

namespace quintava::platform {

class EmbeddedIcon final : public AppIcon {
 public:
  std::optional<IconImage> load_default_icon() const override;
};

}  // namespace quintava::platform
