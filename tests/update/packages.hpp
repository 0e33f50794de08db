#pragma once
// Update packages built from the real kavio-mini build: the executable
// re-stamped with another version in its marker field, zipped with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A zip archive of the entries (folders implied by the names), made in memory:
// the sanitizer build's executable is large, and every copy of it costs.
inline std::string make_zip(std::initializer_list<ZipEntry> entries) {
  std::string bytes;
  std::size_t total = 0;
  for (const auto& e : entries) total += e.content.size() + e.name.size() + 256;
  bytes.reserve(total + 1024);
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Stored, not deflated: the packing is not what is tested.
  archive_write_set_format_option(a, "zip", "compression", "store");
  archive_write_set_bytes_in_last_block(a, 1);
  auto append = [](archive*, void* out, const void* data, std::size_t size) -> la_ssize_t {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &bytes, nullptr, append, nullptr) != ARCHIVE_OK) throw std::runtime_error("zip open");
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
  return bytes;
}

// The build's executable copied to `file` by the kernel, without passing
// through this process.
inline void install_mini(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::copy_file(KAVIO_MINI_BIN, file, fs::copy_options::overwrite_existing);
  ::chmod(file.c_str(), 0755);
}

// Whether the file holds exactly `bytes`, read a piece at a time.
inline bool holds_bytes(const fs::path& file, std::string_view bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string piece(1 << 20, '\0');
  std::size_t at = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (at + got > bytes.size() || bytes.compare(at, got, std::string_view(piece.data(), got)) != 0) return false;
    at += got;
  }
  return at == bytes.size();
}

inline void write_bytes(const fs::path& file, const std::string& bytes, unsigned mode = 0755) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(file.c_str(), mode);
}

}  // namespace kavio::update_test
