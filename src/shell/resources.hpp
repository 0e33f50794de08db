#pragma once
// The guide pages' text, kept as files under resources/guides and carried
// inside the executable (generated at build time from that folder).
#include <span>
#include <string_view>

#include "lib/embedded_files.hpp"

namespace kavio {

// Every file of resources/guides, by its name there.
std::span<const EmbeddedFile> guide_files();

// The carried guide file `name` ("style.css", "codex-install.html", …); empty
// when the program carries no such file.
inline std::string_view guide_file(std::string_view name) {
  return find_embedded_file(guide_files(), name).value_or(std::string_view{});
}

}  // namespace kavio
