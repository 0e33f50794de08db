// The one join of a relative path from a mini-app's files (a manifest member,
// an archive entry, a page request) under a base folder.
#include <system_error>

#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

// Names some file systems take for devices whatever their extension.
bool is_device_name(std::string_view piece) {
  std::string stem(piece.substr(0, piece.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing empty component ("dir/") of the base says nothing.
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> check_package_path(const fs::path& base, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path joined = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view piece = relative.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::nullopt;
    if (piece.find(':') != std::string_view::npos) return std::nullopt;
    if (is_device_name(piece)) return std::nullopt;
    joined /= fs::path(std::string(piece));
  }
  std::error_code ec;
  const fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return std::nullopt;
  // A target that does not exist yet is judged by the folders above it that do:
  // a link among them pointing outside the base must not let a write escape.
  fs::path canonical_target = fs::canonical(joined, ec);
  if (ec) {
    canonical_target = fs::weakly_canonical(joined, ec);
    if (ec) return std::nullopt;
  }
  if (!lies_within(canonical_target, canonical_base)) return std::nullopt;
  return joined;
}

}  // namespace kavio
