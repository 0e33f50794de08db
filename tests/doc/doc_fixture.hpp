#pragma once
// What the document tests share: the committed sample documents, the office
// skill packs laid out in a test home, the portable Python as a launcher of the
// machine's own (its office modules come from the distribution), and a reader
// of a zip archive's entries as stored.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "doc/doc.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::doctest {

namespace fs = std::filesystem;

inline fs::path sample(const std::string& name) {
  return fs::path(KAVIO_SOURCE_DIR) / "tests" / "doc" / "fixtures" / name;
}

// The pack's script as the program releases it, under the home's skills folder.
inline fs::path install_pack_script(const DocScript& s) {
  fs::path target = doc_skill_script_path(s.pack, s.script);
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::path(KAVIO_SOURCE_DIR) / "resources" / "skills" / std::string(s.pack) / "scripts" /
                    std::string(s.script),
                target, fs::copy_options::overwrite_existing);
  return target;
}

inline void install_all_packs() {
  for (const auto& s : kDocScripts) install_pack_script(s);
}

// ~/.kavio/runtime/python/bin/python3 running the distribution's Python.
inline fs::path install_portable_python(const testkit::TempHome& home) {
  fs::path launcher =
      home.write_file(".kavio/runtime/python/bin/python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
  ::chmod(launcher.c_str(), 0755);
  return launcher;
}

// A script file with the given text in place of a pack's script.
inline fs::path replace_pack_script(const DocScript& s, const std::string& text) {
  fs::path target = doc_skill_script_path(s.pack, s.script);
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << text;
  return target;
}

struct ZipEntry {
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::string raw;  // the compressed bytes as stored
  bool operator==(const ZipEntry&) const = default;
};

// The entries of a zip archive by name, read through its central directory.
inline std::map<std::string, ZipEntry> zip_entries(const fs::path& path) {
  const std::string b = testkit::slurp(path);
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  std::map<std::string, ZipEntry> out;
  if (b.size() < 22) return out;
  std::size_t end = b.size() - 22;
  while (end > 0 && u32(end) != 0x06054b50) --end;
  std::size_t at = u32(end + 16);
  for (unsigned i = 0, n = u16(end + 10); i < n && at + 46 <= b.size(); ++i) {
    const std::size_t name_len = u16(at + 28);
    const std::size_t local = u32(at + 42);
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    out[b.substr(at + 46, name_len)] = ZipEntry{u16(at + 10), u32(at + 16), b.substr(data, u32(at + 20))};
    at += 46 + name_len + u16(at + 30) + u16(at + 32);
  }
  return out;
}

// Whether a process is still running (a zombie waiting for its parent is not).
inline bool process_running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace kavio::doctest

namespace kavio::doctest {

// The module's command and actions, once per test process (a command body is
// registered once).
inline void wire_doc_once() {
  static std::once_flag once;
  std::call_once(once, [] { wire_doc(); });
}

}  // namespace kavio::doctest
