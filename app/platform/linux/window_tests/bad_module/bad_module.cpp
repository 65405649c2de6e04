// A desktop module that is no good, for the program's check of its module: its entry answers no
// table, or the table of another build (QUINTAVA_BAD_MODULE_OLD_TABLE).
#include "platform/linux_module.h"

extern "C" __attribute__((visibility("default"))) const quintava::platform::LinuxDesktopModule* quintava_linux_desktop() {
#ifdef QUINTAVA_BAD_MODULE_OLD_TABLE
  using namespace quintava::platform;
  static const LinuxDesktopModule table{
      linux_desktop_version - 1, sizeof(LinuxDesktopModule), sizeof(Platform), sizeof(PageHostSetup), nullptr, nullptr,
      nullptr, nullptr, nullptr};
  return &table;
#else
  return nullptr;
#endif
}
