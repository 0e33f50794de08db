#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace kavio {

std::expected<void*, std::string> open_library(const char* soname, std::string_view label) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected("无法加载 " + std::string(label) + ": " + ::dlerror());
  return handle;
}

std::expected<void*, std::string> library_function(void* handle, const char* name, std::string_view label) {
  ::dlerror();  // a stale error from an earlier call is no answer to this one
  void* address = ::dlsym(handle, name);
  if (!address) return std::unexpected("无法加载 " + std::string(label) + ": 缺少函数 " + name);
  return address;
}

}  // namespace kavio
