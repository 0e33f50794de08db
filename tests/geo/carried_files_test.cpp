// The carried folders of the skills and the GEO tool: each table holds every
// file of its folder under resources/, byte for byte, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>

#include "skills/builtin_skills.hpp"
#include "geo/geo_tool.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/embedded_folder.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

TEST(CarriedFiles, InstallerTablesMatchTheirFolders) {
  const fs::path resources = fs::path(KAVIO_SOURCE_DIR) / "resources";
  testkit::expect_table_matches_folder(skill_files(), resources / "skills");
  testkit::expect_table_matches_folder(geo_tool_embedded_files(), resources / "geo/pxa-geo");
}

TEST(CarriedFiles, EverySkillFolderIsReleasedWithItsFilesAndSkillMdFirst) {
  std::size_t released = 0;
  for (const auto& skill : builtin_skill_table()) {
    ASSERT_FALSE(skill.files.empty()) << skill.name;
    EXPECT_EQ(skill.files[0].path, "SKILL.md") << skill.name;
    for (const auto& file : skill.files) {
      const auto carried = find_embedded_file(skill_files(), std::string(skill.name) + "/" + std::string(file.path));
      ASSERT_TRUE(carried) << skill.name << "/" << file.path;
      EXPECT_EQ(carried->data(), file.text.data());
    }
    released += skill.files.size();
  }
  // A folder under resources/skills that no skill names would never be released.
  EXPECT_EQ(released, skill_files().size());
}

}  // namespace
}  // namespace kavio
