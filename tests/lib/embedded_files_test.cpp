// The folder table: every file of a folder, its bytes exact (empty, binary,
// hidden and non-ASCII names included), and the lookup by path.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/embedded_files.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/embedded_folder.hpp"

namespace kavio {
// Generated from tests/lib/embedded_fixture (tests/CMakeLists.txt).
std::span<const EmbeddedFile> embedded_fixture_files();
}  // namespace kavio

namespace {

using namespace kavio;
namespace fs = std::filesystem;

// The folder in the source tree, not a copy in the build, so the table is compared with the files
// it was made from.
const fs::path kFixture = fs::path(KAVIO_SOURCE_DIR) / "tests/lib/embedded_fixture";

TEST(EmbeddedFiles, TableHoldsEveryFileOfTheFolderByteForByte) {
  testkit::expect_table_matches_folder(embedded_fixture_files(), kFixture);
}

TEST(EmbeddedFiles, LookupFindsFilesByRelativePath) {
  const auto files = embedded_fixture_files();
  EXPECT_EQ(find_embedded_file(files, "a.txt"), std::optional<std::string_view>("plain text\n"));
  // An empty file is found with an empty text, which differs from std::nullopt for a missing one.
  EXPECT_EQ(find_embedded_file(files, "empty"), std::optional<std::string_view>(""));
  EXPECT_EQ(find_embedded_file(files, "nested/deeper/说明.md"), std::optional<std::string_view>("# 说明\n中文内容\n"));
  const auto binary = find_embedded_file(files, "nested/binary.bin");
  ASSERT_TRUE(binary);
  // The length 13 keeps the NULs in the comparison. The literal is split before "end" because the
  // hex escape would otherwise take the "e" as a further digit.
  EXPECT_EQ(*binary, std::string_view("\x00\x01\xff\x80\"\\'\r\n\x00" "end", 13));
}

TEST(EmbeddedFiles, LookupOfAPathNotInTheTableFindsNothing) {
  const auto files = embedded_fixture_files();
  // Lookup is by exact text: case counts, "./" and a leading "/" are not removed, and a folder is
  // no entry even when files lie below it.
  for (std::string_view missing : {"missing.txt", "nested", "nested/", "A.TXT", "./a.txt", "/a.txt", "nested/deeper", ""}) {
    EXPECT_FALSE(find_embedded_file(files, missing)) << missing;
  }
  // An empty table is a valid argument and finds nothing.
  EXPECT_FALSE(find_embedded_file({}, "a.txt"));
}

}  // namespace
