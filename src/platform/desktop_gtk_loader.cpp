#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop_gtk.hpp"
#include "platform/thread.hpp"

namespace kavio {

// Generated at build time from the module's file.
std::string_view desktop_gtk_module();

namespace {

using Factory = void (*)(std::shared_ptr<Desktop>*);

std::string load_error(const std::string& what) { return "启动桌面层失败: " + what; }

// The module's bytes go into an anonymous in-memory file that the dynamic
// loader opens by its /proc path: nothing is written to disk.
Factory load_factory() {
  std::string_view bytes = desktop_gtk_module();
  int fd = ::memfd_create("kavio-desktop-gtk", MFD_CLOEXEC);
  if (fd < 0) panic(load_error("memfd_create"));
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) panic(load_error("cannot write the module"));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the mapping stays valid once loaded
  if (!handle) panic(load_error(::dlerror()));
  auto factory = reinterpret_cast<Factory>(::dlsym(handle, "kavio_make_gtk_desktop"));
  if (!factory) panic(load_error("the module has no entry point"));
  return factory;
}

}  // namespace

std::shared_ptr<Desktop> make_gtk_desktop() {
  static Factory factory = load_factory();
  std::shared_ptr<Desktop> desktop;
  factory(&desktop);
  return desktop;
}

}  // namespace kavio
