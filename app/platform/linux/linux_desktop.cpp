#include "platform/linux/linux_desktop.h"

namespace quintava::platform::lnx {

void serve_linux_desktop(Platform&) {}

}  // namespace quintava::platform::lnx
