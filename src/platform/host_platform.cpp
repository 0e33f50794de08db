#include "platform/host_platform.hpp"

#include <sys/utsname.h>

namespace kavio {

HostPlatform host_platform_from_uname(std::string_view sysname, std::string_view machine) {
  HostPlatform p;
  if (sysname == "Linux") {
    p.os = HostOs::Linux;
  } else if (sysname == "Darwin") {
    p.os = HostOs::Mac;
  } else if (sysname.starts_with("MINGW") || sysname.starts_with("MSYS") || sysname.starts_with("CYGWIN") ||
             sysname == "Windows_NT") {
    p.os = HostOs::Windows;
  }
  if (machine == "x86_64" || machine == "amd64" || machine == "AMD64" || machine == "x64") {
    p.arch = HostArch::X64;
  } else if (machine == "aarch64" || machine == "arm64" || machine == "ARM64") {
    p.arch = HostArch::Arm64;
  }
  return p;
}

std::optional<UnameNames> uname_names() {
  struct utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return UnameNames{u.sysname, u.machine};
}

HostPlatform running_platform() {
  auto names = uname_names();
  if (!names) return {};
  return host_platform_from_uname(names->sysname, names->machine);
}

std::string_view host_os_name(HostOs os) {
  switch (os) {
    case HostOs::Windows:
      return "windows";
    case HostOs::Mac:
      return "mac";
    case HostOs::Linux:
      return "linux";
    case HostOs::Other:
      break;
  }
  return "other";
}

std::string_view host_arch_name(HostArch arch) {
  switch (arch) {
    case HostArch::X64:
      return "x64";
    case HostArch::Arm64:
      return "arm64";
    case HostArch::Other:
      break;
  }
  return "other";
}

}  // namespace kavio
