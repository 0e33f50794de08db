#pragma once
// Which operating system and processor this program runs on, for choosing the
// download made for this machine among a recipe's variants.
#include <optional>
#include <string>
#include <string_view>

namespace kavio {

enum class HostOs { Windows, Mac, Linux, Other };
enum class HostArch { X64, Arm64, Other };

struct HostPlatform {
  HostOs os = HostOs::Other;
  HostArch arch = HostArch::Other;
  bool operator==(const HostPlatform&) const = default;
};

// From uname's system name ("Linux", "Darwin") and machine ("x86_64",
// "amd64", "aarch64", "arm64"); anything else reads as Other.
HostPlatform host_platform_from_uname(std::string_view sysname, std::string_view machine);

// uname's system name and machine as it reports them ("Linux", "x86_64");
// nothing when uname fails. The one place that asks uname.
struct UnameNames {
  std::string sysname;
  std::string machine;
};
std::optional<UnameNames> uname_names();

// The running machine; Other/Other when uname fails.
HostPlatform running_platform();

// "linux", "mac", "windows", "other" and "x64", "arm64", "other": for messages.
std::string_view host_os_name(HostOs os);
std::string_view host_arch_name(HostArch arch);

}  // namespace kavio
