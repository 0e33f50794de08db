#include "update/version.hpp"

#include <array>
#include <fstream>

#include "lib/version.hpp"

namespace kavio {
namespace {

constexpr std::array<char, kVersionMarkerSize> make_marker() {
  std::array<char, kVersionMarkerSize> field{};
  constexpr std::string_view prefix = "KAVIO-VERSION:";
  static_assert(prefix.size() == kVersionMarkerPrefixSize);
  std::size_t i = 0;
  for (char c : prefix) field[i++] = c;
  constexpr std::string_view version = kAppVersion;
  static_assert(!version.empty() && version.size() <= kVersionMarkerMaxVersion,
                "the project version must fit the version marker");
  for (char c : version) field[i++] = c;
  return field;
}

// The field itself. Kept in the executable whether or not it is referenced,
// and read through a volatile pointer so that the compiler never folds its
// bytes into code: what the file holds is what the program reports.
[[gnu::used]] constinit const std::array<char, kVersionMarkerSize> kVersionMarkerField = make_marker();

std::string read_field(std::size_t from, std::size_t length) {
  const volatile char* p = kVersionMarkerField.data();
  std::string out;
  for (std::size_t i = from; i < from + length && i < kVersionMarkerSize; ++i) {
    char c = p[i];
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+';
}

// The field starting at `at` when it is well formed.
std::optional<std::string> field_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < kVersionMarkerSize) return std::nullopt;
  std::string_view field = bytes.substr(at, kVersionMarkerSize);
  std::size_t i = kVersionMarkerPrefixSize;
  while (i < kVersionMarkerSize && field[i] != '\0') {
    if (!is_version_char(field[i])) return std::nullopt;
    ++i;
  }
  if (i == kVersionMarkerPrefixSize || i >= kVersionMarkerSize) return std::nullopt;
  std::string version(field.substr(kVersionMarkerPrefixSize, i - kVersionMarkerPrefixSize));
  for (; i < kVersionMarkerSize; ++i) {
    if (field[i] != '\0') return std::nullopt;
  }
  return version;
}

}  // namespace

std::string_view version_marker_prefix() {
  static const std::string prefix = read_field(0, kVersionMarkerPrefixSize);
  return prefix;
}

std::string running_version() { return read_field(kVersionMarkerPrefixSize, kVersionMarkerMaxVersion); }

std::optional<VersionMarkerHit> find_version_marker(std::string_view bytes) {
  const std::string_view prefix = version_marker_prefix();
  for (std::size_t at = bytes.find(prefix); at != std::string_view::npos; at = bytes.find(prefix, at + 1)) {
    if (auto version = field_at(bytes, at)) return VersionMarkerHit{at, *version};
  }
  return std::nullopt;
}

std::optional<std::string> read_version_marker(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  constexpr std::size_t kChunk = 1 << 20;
  // Each pass keeps the last field's length of the previous one, so a field
  // that straddles two pieces is still seen whole.
  std::string window;
  std::string piece(kChunk, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    window.append(piece.data(), got);
    if (auto hit = find_version_marker(window)) return hit->version;
    if (window.size() > kVersionMarkerSize) window.erase(0, window.size() - kVersionMarkerSize);
  }
  return std::nullopt;
}

std::vector<std::uint32_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 0xFFFFFFFFull) {
        overflow = true;
        break;
      }
    }
    parts.push_back(overflow ? 0 : static_cast<std::uint32_t>(value));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parse_version_parts(a);
  const auto pb = parse_version_parts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t x = i < pa.size() ? pa[i] : 0;
    const std::uint32_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace kavio
