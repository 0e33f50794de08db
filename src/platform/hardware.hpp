#pragma once
// What the machine is made of, as Linux tells it: installed memory
// (/proc/meminfo), the logical processors online (sysfs, else sysconf), the
// graphics cards the kernel drives (/sys/class/drm) and the display devices
// lspci lists. Every reader has a text or folder form, so that fixtures can
// stand in for the machine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// MemTotal of a /proc/meminfo text in bytes; nothing when the line is missing
// or its number unreadable.
std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo);
// The same read from the file (default /proc/meminfo).
std::optional<std::uint64_t> system_memory_bytes(const std::filesystem::path& meminfo = "/proc/meminfo");

// The number of processors in a kernel cpu list ("0-7", "0,2-3,8"); nothing
// when the text is not such a list.
std::optional<unsigned> parse_cpu_list(std::string_view list);
// Logical processors online: the sysfs list (default
// /sys/devices/system/cpu/online), else what sysconf reports, else 1.
unsigned logical_cpu_count(const std::filesystem::path& online = "/sys/devices/system/cpu/online");

// PCI vendor ids of the graphics makers.
inline constexpr std::uint32_t kPciVendorNvidia = 0x10de;
inline constexpr std::uint32_t kPciVendorAmd = 0x1002;
inline constexpr std::uint32_t kPciVendorIntel = 0x8086;

// One card of /sys/class/drm ("card0", not its connectors).
struct DrmCard {
  std::string card;  // "card0"
  std::optional<std::uint32_t> vendor_id;
  std::optional<std::uint32_t> device_id;
  // Dedicated memory in bytes (amdgpu's mem_info_vram_total); nothing when the
  // driver does not tell.
  std::optional<std::uint64_t> vram_bytes;
};
// The cards under the folder (default /sys/class/drm) in name order; none when
// it is missing.
std::vector<DrmCard> read_drm_cards(const std::filesystem::path& drm_root = "/sys/class/drm");

// A display device of lspci's listing: the text after the class, without the
// revision ("NVIDIA Corporation GA102 [GeForce RTX 3090]").
struct PciDisplay {
  std::string name;
  bool discrete = false;  // not an Intel device: a card of its own
};
// The display devices (VGA compatible, 3D and display controllers) of plain
// `lspci` output, in listing order.
std::vector<PciDisplay> parse_lspci_displays(std::string_view listing);

// A readable name for a card known only by its vendor id ("AMD Radeon
// Graphics"); nothing for other vendors.
std::optional<std::string> pci_vendor_display_name(std::uint32_t vendor_id);

}  // namespace kavio
