#pragma once
// The system's libarchive, loaded at its first use instead of with the
// program. Most runs of the program never read an archive, and the library
// brings ten more with it (XML, ICU, the compressors): loaded at start, they
// cost every start of the program, a one-shot command included, several
// milliseconds of mapping and relocation.
//
// The table holds the functions this system calls, under their own names:
// `lib.archive_read_new()` is libarchive's archive_read_new. Loading happens
// once per process; after a failure every later call answers the same error.
// Nothing here changes what the functions do.
#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

namespace kavio {

#define KAVIO_ARCHIVE_FUNCTIONS(X)                                                                       \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_pathname) X(archive_entry_perm)    \
  X(archive_entry_set_hardlink) X(archive_entry_set_pathname) X(archive_entry_set_perm)                  \
  X(archive_entry_size) X(archive_entry_size_is_set) X(archive_entry_symlink) X(archive_error_string)    \
  X(archive_read_data) X(archive_read_data_block) X(archive_read_free) X(archive_read_new)               \
  X(archive_read_next_header) X(archive_read_open_filename) X(archive_read_open_memory)                  \
  X(archive_read_support_filter_gzip) X(archive_read_support_filter_xz)                                  \
  X(archive_read_support_format_gnutar) X(archive_read_support_format_tar)                               \
  X(archive_read_support_format_zip) X(archive_write_close) X(archive_write_data_block)                  \
  X(archive_write_disk_new) X(archive_write_disk_set_options) X(archive_write_disk_set_standard_lookup)  \
  X(archive_write_finish_entry) X(archive_write_free) X(archive_write_header)

struct ArchiveLib {
#define KAVIO_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
  KAVIO_ARCHIVE_FUNCTIONS(KAVIO_ARCHIVE_MEMBER)
#undef KAVIO_ARCHIVE_MEMBER
};

// The loaded table, or why the library could not be loaded ("无法加载
// libarchive: …", with the loader's reason).
std::expected<const ArchiveLib*, std::string> archive_lib();

}  // namespace kavio
