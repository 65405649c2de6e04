#include "platform/linux_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace quintava::platform {

namespace {

using Entry = const LinuxDesktopModule* (*)();

std::variant<const LinuxDesktopModule*, std::string> load() {
  // A program that links the module (the desktop's tests) has it already; any other opens it from
  // its own folder, never from a search path.
  void* handle = dlopen(linux_desktop_file, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "the program's own folder is unknown (" + error.message() + ")";
    const auto file = program.parent_path() / linux_desktop_file;
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::string(dlerror());
  }
  auto entry = reinterpret_cast<Entry>(dlsym(handle, linux_desktop_entry));
  if (!entry) return std::string(linux_desktop_file) + " has no " + linux_desktop_entry;
  return entry();
}

}  // namespace

std::variant<const LinuxDesktopModule*, std::string> linux_desktop_module() {
  static std::once_flag once;
  static std::variant<const LinuxDesktopModule*, std::string> module;
  std::call_once(once, [] { module = load(); });
  return module;
}

}  // namespace quintava::platform
