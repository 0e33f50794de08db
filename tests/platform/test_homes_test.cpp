// The homes the test kit gives: the whole binary runs in a temporary home of
// its own, so a test that asks for none (and what it starts) still writes
// nothing into the account's home; a test that asks gets a fresh one, and the
// binary's home is back when it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

void expect_home_at(const fs::path& root) {
  EXPECT_EQ(env_raw("HOME"), root.string());
  EXPECT_FALSE(env_raw("USERPROFILE"));
  for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
                                     std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_STATE_HOME", ".local/state"}}) {
    EXPECT_EQ(env_raw(name), (root / folder).string()) << name;
  }
}

TEST(TestHomes, TheBinaryHasATemporaryHomeAndATestsOwnHomeComesAndGoes) {
  const auto binary_home = env_raw("HOME");
  ASSERT_TRUE(binary_home);
  const fs::path binary_root(*binary_home);
  EXPECT_EQ(binary_root.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(binary_root.filename().string().starts_with("kavio-process-home-")) << binary_root;
  EXPECT_TRUE(fs::is_directory(binary_root));
  EXPECT_FALSE(env_raw("KAVIO_TEST_HOME"));
  expect_home_at(binary_root);

  fs::path own_root;
  {
    testkit::TempHome home;
    own_root = home.root();
    EXPECT_NE(own_root, binary_root);
    // Error texts quote it: its name spells no word or number an error's
    // classification reads ("dns", "503").
    EXPECT_TRUE(std::regex_match(own_root.filename().string(),
                                 std::regex("kavio-test-[bcfghjklmpqrtvwxz]+-[bcfghjklmpqrtvwxz]{8}")))
        << own_root;
    EXPECT_EQ(env_raw("KAVIO_TEST_HOME"), own_root.string());
    expect_home_at(own_root);
  }
  EXPECT_FALSE(fs::exists(own_root));
  EXPECT_FALSE(env_raw("KAVIO_TEST_HOME"));
  expect_home_at(binary_root);
}

// Run by hand from a shell (or by a test) that has a KAVIO_TEST_HOME of its
// own, the binary still starts without one: the homes above are the same.
TEST(TestHomes, AnInheritedTestHomeIsDropped) {
  testkit::TempHome home;  // the value the child inherits
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto run = run_captured(
      Command(self.string(), {"--gtest_filter=TestHomes.TheBinaryHasATemporaryHomeAndATestsOwnHomeComesAndGoes"})
          .set_env("KAVIO_TEST_HOME", home.root().string()),
      std::chrono::seconds(120));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace kavio
