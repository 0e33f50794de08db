// The reel scripts the program carries: the aigc skill's cloud scripts and the
// reel's own, each table holding every file of its folder byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/media.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/embedded_folder.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

TEST(CarriedScripts, TablesMatchTheirFolders) {
  const fs::path resources = fs::path(KAVIO_SOURCE_DIR) / "resources";
  testkit::expect_table_matches_folder(reel_skill_scripts(), resources / "skills/kavio-aigc/scripts");
  testkit::expect_table_matches_folder(reel_own_scripts(), resources / "media");
  EXPECT_EQ(builtin_reel_scripts().size(), reel_skill_scripts().size() + reel_own_scripts().size());
}

}  // namespace
}  // namespace kavio
