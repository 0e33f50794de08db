#pragma once
// Checks a table of carried files (entries with `path` and `bytes`) against
// the folder it was made from: the same files, in path order, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kavio::testkit {

template <class Table>
void expect_table_matches_folder(const Table& table, const std::filesystem::path& folder) {
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) on_disk.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::ranges::sort(on_disk);
  std::vector<std::string> carried;
  for (const auto& file : table) carried.emplace_back(file.path);
  ASSERT_EQ(carried, on_disk) << folder;
  for (const auto& file : table) {
    std::ifstream in(folder / std::string(file.path), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(file.bytes == bytes) << file.path << ": " << file.bytes.size() << " bytes carried, " << bytes.size()
                                     << " on disk";
  }
}

}  // namespace kavio::testkit
