#include "platform/archive_lib.hpp"

#include <dlfcn.h>

namespace kavio {
namespace {

// The name the library's Debian package installs for its current interface.
constexpr const char* kSoname = "libarchive.so.13";

std::expected<ArchiveLib, std::string> load() {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string("无法加载 libarchive: ") + ::dlerror());
  ArchiveLib lib;
#define KAVIO_ARCHIVE_RESOLVE(name)                                                            \
  lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, #name));                     \
  if (!lib.name) return std::unexpected(std::string("无法加载 libarchive: 缺少函数 " #name));
  KAVIO_ARCHIVE_FUNCTIONS(KAVIO_ARCHIVE_RESOLVE)
#undef KAVIO_ARCHIVE_RESOLVE
  // The handle stays open for the life of the process.
  return lib;
}

}  // namespace

std::expected<const ArchiveLib*, std::string> archive_lib() {
  static const std::expected<ArchiveLib, std::string> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace kavio
