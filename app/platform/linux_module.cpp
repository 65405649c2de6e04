#include "platform/linux_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace quintava::platform {

namespace {

using Entry = const LinuxDesktopModule* (*)();
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kElfClass = ELFCLASS64;
#else
constexpr unsigned char kElfClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

// The whole of `size` bytes at `offset` of the file; false when the file is shorter.
bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const auto n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Whether `count` entries of `size` bytes at `offset` lie within a file of `file_size` bytes.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t file_size) {
  if (count != 0 && size > (UINT64_MAX / count)) return false;
  const std::uint64_t length = count * size;
  return offset <= file_size && length <= file_size - offset;
}

// The machine the program itself was built for, as its own ELF header says; 0 when unknown.
unsigned own_machine() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  Header header{};
  const bool read = read_at(fd, &header, sizeof header, 0);
  ::close(fd);
  return read ? header.e_machine : 0;
}

// Why the file at `file` is no whole shared object of this machine; nothing when its headers and the
// parts they name lie within the file. The dynamic loader maps those parts: one that lies past the
// file's end would end the program with a bus error when its pages are read.
std::optional<std::string> damage_of(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(linux_desktop_file) + " cannot be opened: " + std::generic_category().message(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    return std::string(linux_desktop_file) + " is not a file";
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::string cut_short = std::string(linux_desktop_file) + " is damaged: it is cut short (" +
                                std::to_string(size) + " bytes)";
  Header header{};
  if (!read_at(fd, &header, std::min<std::uint64_t>(size, sizeof header), 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return std::string(linux_desktop_file) + " is damaged: it is no program module";
  if (size < sizeof header) return cut_short;
  const unsigned machine = own_machine();
  if (header.e_ident[EI_CLASS] != kElfClass || header.e_ident[EI_DATA] != kElfData ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN ||
      (machine != 0 && header.e_machine != machine))
    return std::string(linux_desktop_file) + " is damaged: it is no shared module of this machine";
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0)
    return std::string(linux_desktop_file) + " is damaged: its program headers are wrong";
  if (!within(header.e_phoff, header.e_phnum, header.e_phentsize, size)) return cut_short;
  if (header.e_shnum != 0 && !within(header.e_shoff, header.e_shnum, header.e_shentsize, size)) return cut_short;
  std::vector<ProgramHeader> parts(header.e_phnum);
  if (!read_at(fd, parts.data(), parts.size() * sizeof(ProgramHeader), header.e_phoff)) return cut_short;
  bool loaded = false, dynamic = false;
  for (const auto& part : parts) {
    if (part.p_type != PT_LOAD && part.p_type != PT_DYNAMIC) continue;
    if (!within(part.p_offset, 1, part.p_filesz, size)) return cut_short;
    loaded |= part.p_type == PT_LOAD;
    dynamic |= part.p_type == PT_DYNAMIC;
  }
  if (!loaded || !dynamic) return std::string(linux_desktop_file) + " is damaged: it has nothing to load";
  return std::nullopt;
}

// Why the table the entry answered cannot be used; nothing when it can.
std::optional<std::string> table_fault(const LinuxDesktopModule* table) {
  const std::string name(linux_desktop_file);
  if (!table) return name + " answers no table";
  if (table->version != linux_desktop_version || table->table_size != sizeof(LinuxDesktopModule) ||
      table->platform_size != sizeof(Platform) || table->setup_size != sizeof(PageHostSetup))
    return name + " belongs to another build of Quintava (its table's version " + std::to_string(table->version) +
           ", this program's " + std::to_string(linux_desktop_version) + ")";
  if (!table->probe_x_display || !table->wayland_session || !table->probe_sound_server || !table->make_platform ||
      !table->start_page_host)
    return name + " answers a table with parts missing";
  return std::nullopt;
}

std::variant<const LinuxDesktopModule*, std::string> table_of(void* handle) {
  auto entry = reinterpret_cast<Entry>(dlsym(handle, linux_desktop_entry));
  if (!entry) return std::string(linux_desktop_file) + " has no " + linux_desktop_entry;
  const auto* table = entry();
  if (auto fault = table_fault(table)) return *fault;
  return table;
}

std::variant<const LinuxDesktopModule*, std::string> load() {
  // A program that links the module (the desktop's tests) has it already; any other opens it from
  // its own folder, never from a search path.
  if (void* handle = dlopen(linux_desktop_file, RTLD_NOW | RTLD_NOLOAD)) return table_of(handle);
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "the program's own folder is unknown (" + error.message() + ")";
  return load_linux_desktop_module(program.parent_path() / linux_desktop_file);
}

}  // namespace

std::variant<const LinuxDesktopModule*, std::string> load_linux_desktop_module(const std::filesystem::path& file) {
  if (auto damage = damage_of(file)) return *damage;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::string(dlerror());
  return table_of(handle);
}

std::variant<const LinuxDesktopModule*, std::string> linux_desktop_module() {
  static std::once_flag once;
  static std::variant<const LinuxDesktopModule*, std::string> module;
  std::call_once(once, [] { module = load(); });
  return module;
}

}  // namespace quintava::platform
