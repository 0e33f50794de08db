#pragma once
// The running build's version and the version marker every build carries.
//
// The marker is a fixed 64-byte field inside the executable: the text
// "KAVIO-VERSION:" followed by the version and NUL bytes up to the field's end.
// It lets the update find the version of a downloaded executable without
// running it (the command line has no version switch), and it is the version
// this program itself goes by: a build re-stamped in that field (a release
// tool writing a new version over it) reports the new version everywhere the
// update looks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// Layout of the marker field.
inline constexpr std::size_t kVersionMarkerSize = 64;
inline constexpr std::size_t kVersionMarkerPrefixSize = 14;  // "KAVIO-VERSION:"
inline constexpr std::size_t kVersionMarkerMaxVersion = kVersionMarkerSize - kVersionMarkerPrefixSize - 1;

// The running build's version, read from its own marker.
std::string running_version();

// The marker's prefix as this build carries it (read from the field itself, so
// that the prefix occurs in the executable exactly once).
std::string_view version_marker_prefix();

struct VersionMarkerHit {
  std::size_t offset = 0;  // where the field begins
  std::string version;
};
// The first well-formed marker field in the bytes: the prefix, 1 to 49 version
// characters (ASCII letters, digits, ".", "-", "+"), NUL bytes up to the 64th.
std::optional<VersionMarkerHit> find_version_marker(std::string_view bytes);
// The version marked in a file (an executable), read in pieces; nothing when
// the file cannot be read or holds no well-formed field.
std::optional<std::string> read_version_marker(const std::filesystem::path& file);

// The numbers of a dotted version text: each piece's leading ASCII digits as
// an unsigned 32-bit number; a piece without leading digits, or whose digits
// exceed 4294967295, counts 0.
std::vector<std::uint32_t> parse_version_parts(std::string_view text);
// Whether `a` is newer than `b`: the first position where the numbers differ
// decides, a missing position counting 0.
bool compare_versions(std::string_view a, std::string_view b);

}  // namespace kavio
