#include "platform/hardware.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBlank = " \t\r\n";

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s, int base = 10) {
  if (s.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sysfs and procfs files report a size of 0, so they are read to their end.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// "0x10de" as sysfs writes ids.
std::optional<std::uint32_t> read_hex_id(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
  return parse_unsigned<std::uint32_t>(t, 16);
}

}  // namespace

std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo) {
  std::size_t at = 0;
  while (at < meminfo.size()) {
    auto nl = meminfo.find('\n', at);
    std::string_view line = meminfo.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? meminfo.size() : nl + 1;
    if (!line.starts_with("MemTotal:")) continue;
    std::string_view rest = trim(line.substr(9));
    // "16318828 kB": the kernel always counts in kibibytes here.
    std::uint64_t unit = 1;
    if (rest.ends_with("kB")) {
      unit = 1024;
      rest = trim(rest.substr(0, rest.size() - 2));
    }
    auto value = parse_unsigned<std::uint64_t>(rest);
    if (!value || *value > UINT64_MAX / unit) return std::nullopt;
    return *value * unit;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> system_memory_bytes(const fs::path& meminfo) {
  auto text = read_small_file(meminfo);
  if (!text) return std::nullopt;
  return parse_meminfo_total(*text);
}

std::optional<unsigned> parse_cpu_list(std::string_view list) {
  list = trim(list);
  if (list.empty()) return std::nullopt;
  unsigned count = 0;
  std::size_t at = 0;
  while (at <= list.size()) {
    auto comma = list.find(',', at);
    std::string_view part = list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    at = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    auto dash = part.find('-');
    if (dash == std::string_view::npos) {
      if (!parse_unsigned<unsigned>(part)) return std::nullopt;
      ++count;
      continue;
    }
    auto lo = parse_unsigned<unsigned>(part.substr(0, dash));
    auto hi = parse_unsigned<unsigned>(part.substr(dash + 1));
    if (!lo || !hi || *hi < *lo) return std::nullopt;
    count += *hi - *lo + 1;
  }
  return count;
}

unsigned logical_cpu_count(const fs::path& online) {
  if (auto text = read_small_file(online)) {
    if (auto n = parse_cpu_list(*text); n && *n > 0) return *n;
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::vector<DrmCard> read_drm_cards(const fs::path& drm_root) {
  std::vector<DrmCard> cards;
  std::error_code ec;
  for (fs::directory_iterator it(drm_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // card0, card1 …; "card0-HDMI-A-1" and the like are connectors of a card.
    if (!name.starts_with("card") || !parse_unsigned<unsigned>(std::string_view(name).substr(4))) continue;
    DrmCard card;
    card.card = name;
    fs::path device = it->path() / "device";
    card.vendor_id = read_hex_id(device / "vendor");
    card.device_id = read_hex_id(device / "device");
    if (auto vram = read_small_file(device / "mem_info_vram_total")) {
      card.vram_bytes = parse_unsigned<std::uint64_t>(trim(*vram));
    }
    cards.push_back(std::move(card));
  }
  std::sort(cards.begin(), cards.end(), [](const DrmCard& a, const DrmCard& b) {
    // card2 before card10
    if (a.card.size() != b.card.size()) return a.card.size() < b.card.size();
    return a.card < b.card;
  });
  return cards;
}

std::vector<PciDisplay> parse_lspci_displays(std::string_view listing) {
  static constexpr std::string_view kClasses[] = {"VGA compatible controller: ", "3D controller: ",
                                                  "Display controller: "};
  std::vector<PciDisplay> out;
  std::size_t at = 0;
  while (at < listing.size()) {
    auto nl = listing.find('\n', at);
    std::string_view line = listing.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? listing.size() : nl + 1;
    for (auto cls : kClasses) {
      auto pos = line.find(cls);
      if (pos == std::string_view::npos) continue;
      std::string_view name = trim(line.substr(pos + cls.size()));
      // "… (rev a1)" and "… (prog-if 00 [VGA controller])" are not part of the name.
      if (auto paren = name.rfind(" (rev "); paren != std::string_view::npos) name = trim(name.substr(0, paren));
      if (auto paren = name.rfind(" (prog-if "); paren != std::string_view::npos) name = trim(name.substr(0, paren));
      if (name.empty()) break;
      PciDisplay d;
      d.name = std::string(name);
      d.discrete = name.find("Intel") == std::string_view::npos;
      out.push_back(std::move(d));
      break;
    }
  }
  return out;
}

std::optional<std::string> pci_vendor_display_name(std::uint32_t vendor_id) {
  switch (vendor_id) {
    case kPciVendorNvidia: return "NVIDIA Graphics";
    case kPciVendorAmd: return "AMD Radeon Graphics";
    case kPciVendorIntel: return "Intel Graphics";
    default: return std::nullopt;
  }
}

}  // namespace kavio
