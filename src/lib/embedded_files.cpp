/*
 * Scans an embedded table from its start for an exact path; the result views the entry's own
 * bytes.
 */
#include "lib/embedded_files.hpp"

#include <algorithm>

namespace kavio {

std::optional<std::string_view> find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  const auto it = std::ranges::find(files, path, &EmbeddedFile::path);
  if (it == files.end()) return std::nullopt;
  return it->bytes;
}

}  // namespace kavio
