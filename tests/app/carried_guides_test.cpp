// The carried guide files: every file of resources/guides byte for byte, and
// each guide page's body read from the file of its published name.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/detail.hpp"
#include "shell/resources.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/embedded_folder.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

TEST(CarriedGuides, TableMatchesItsFolder) {
  testkit::expect_table_matches_folder(guide_files(), fs::path(KAVIO_SOURCE_DIR) / "resources/guides");
}

TEST(CarriedGuides, EachPageBodyIsItsPublishedFile) {
  for (const auto& page : shell_detail::guide_pages()) {
    EXPECT_FALSE(page.body.empty()) << page.published_name;
    EXPECT_EQ(page.body, guide_file(page.published_name));
  }
  EXPECT_EQ(guide_file("no-such-guide.html"), "");
}

}  // namespace
}  // namespace kavio
