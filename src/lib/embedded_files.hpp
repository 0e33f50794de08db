#pragma once
// Files the executable carries: every file of a folder under resources/,
// turned at build time into one table of relative path and bytes, sorted by
// path (kavio_embed_folder in cmake/modules.cmake). A module declares the
// table's function, `std::span<const EmbeddedFile> <name>();`, and reads it.
#include <optional>
#include <span>
#include <string_view>

namespace kavio {

struct EmbeddedFile {
  std::string_view path;   // relative to the folder, '/'-separated
  std::string_view bytes;  // the file's bytes, exactly
};

// The bytes of the file at `path` (relative, '/'-separated), if the table has it.
std::optional<std::string_view> find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace kavio
