// The built-in apps' carried folder: every file of resources/miniapp/builtin
// byte for byte, each one installed with the app whose folder holds it, the
// manifest first.
#include <gtest/gtest.h>

#include <filesystem>

#include "miniapp/miniapp.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/embedded_folder.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

TEST(CarriedFiles, BuiltinAppTableMatchesItsFolder) {
  testkit::expect_table_matches_folder(builtin_miniapp_files(),
                                       fs::path(KAVIO_SOURCE_DIR) / "resources/miniapp/builtin");
  std::size_t installed = 0;
  for (const auto& app : builtin_miniapps()) {
    ASSERT_FALSE(app.files.empty()) << app.id;
    EXPECT_EQ(app.files[0].path, "kavio-app.json") << app.id;
    installed += app.files.size();
  }
  EXPECT_EQ(installed, builtin_miniapp_files().size());
}

}  // namespace
}  // namespace kavio
