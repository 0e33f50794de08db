#pragma once
// Update packages built from the real kavio-mini build: the executable
// re-stamped with another version in its marker field, zipped with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"
#include "update/version.hpp"

namespace kavio::update_test {

namespace fs = std::filesystem;

// A file's bytes, read in one piece ("" when it cannot be read).
inline std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!in || ec) return {};
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The real build's bytes.
inline const std::string& mini_bytes() {
  static const std::string bytes = read_all(KAVIO_MINI_BIN);
  return bytes;
}

// The build with `version` written over the version of every marker field (a
// debug build also carries the field's value in its debug information).
inline std::string restamped(const std::string& version) {
  std::string bytes = mini_bytes();
  if (version.size() > kVersionMarkerMaxVersion) throw std::runtime_error("version too long");
  std::size_t from = 0, stamped = 0;
  while (auto hit = find_version_marker(std::string_view(bytes).substr(from))) {
    const std::size_t at = from + hit->offset + kVersionMarkerPrefixSize;
    for (std::size_t i = 0; i < kVersionMarkerSize - kVersionMarkerPrefixSize; ++i) {
      bytes[at + i] = i < version.size() ? version[i] : '\0';
    }
    from = at;
    ++stamped;
  }
  if (stamped == 0) throw std::runtime_error("the build carries no version marker");
  return bytes;
}

struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0755;
};

// A zip archive of the entries (folders implied by the names).
inline std::string make_zip(const fs::path& scratch, const std::vector<ZipEntry>& entries) {
  fs::create_directories(scratch.parent_path());
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Stored, not deflated: a debug build is large, and the packing is not what is tested.
  archive_write_set_format_option(a, "zip", "compression", "store");
  if (archive_write_open_filename(a, scratch.c_str()) != ARCHIVE_OK) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  std::string bytes = read_all(scratch);
  fs::remove(scratch);
  return bytes;
}

inline void write_bytes(const fs::path& file, const std::string& bytes, unsigned mode = 0755) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(file.c_str(), mode);
}

}  // namespace kavio::update_test
