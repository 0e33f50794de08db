/*
 * Fills a table of libarchive function pointers from the shared library and hands out a pointer to
 * it. One macro list drives both the members and the lookups, so the two cannot drift apart.
 */
#include "platform/archive_lib.hpp"

#include "platform/shared_library.hpp"

namespace kavio {
namespace {

// The name the library's Debian package installs for its current interface.
constexpr const char* kArchiveSoname = "libarchive.so.13";
constexpr std::string_view kArchiveLabel = "libarchive";

std::expected<ArchiveLib, std::string> load_archive() {
  auto handle = open_library(kArchiveSoname, kArchiveLabel);
  if (!handle) return std::unexpected(handle.error());
  ArchiveLib lib;
#define KAVIO_ARCHIVE_RESOLVE(name) KAVIO_RESOLVE_LIBRARY_FUNCTION(lib, *handle, kArchiveLabel, name)
  KAVIO_ARCHIVE_FUNCTIONS(KAVIO_ARCHIVE_RESOLVE)
#undef KAVIO_ARCHIVE_RESOLVE
  return lib;
}

}  // namespace

std::expected<const ArchiveLib*, std::string> archive_lib() {
  // Initialised once even when threads race here; the returned pointer stays valid until static
  // objects are destroyed.
  static const std::expected<ArchiveLib, std::string> loaded = load_archive();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace kavio
