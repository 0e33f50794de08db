#include "lib/home.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class Home : public testkit::HomeTest {};

TEST_F(Home, Rules) {
  struct Case {
    std::optional<std::string> test_home, userprofile, home;
    std::string effective, plain;
  } cases[] = {
      {"/sandbox", std::nullopt, "/u", "/sandbox", "/u"},
      {"", std::nullopt, "/u", "/u", "/u"},  // empty test home is ignored
      {std::nullopt, "/p", "/u", "/p", "/p"},
      {std::nullopt, "", "/u", "", ""},  // an empty USERPROFILE is used as it is
      {std::nullopt, std::nullopt, std::nullopt, ".", "."},
      {"/sandbox", std::nullopt, std::string("\xFF"), "/sandbox", "."},  // not Unicode: unset
  };
  for (const auto& c : cases) {
    auto put = [](const char* name, const std::optional<std::string>& v) {
      if (v) env_set(name, *v);
      else env_unset(name);
    };
    put("KAVIO_TEST_HOME", c.test_home);
    put("USERPROFILE", c.userprofile);
    put("HOME", c.home);
    EXPECT_EQ(effective_home_dir(), c.effective);
    EXPECT_EQ(home_dir(), c.plain);
    EXPECT_EQ(find_home_dir().value_or("."), c.plain);
    EXPECT_EQ(profile_home_dir(), c.plain);
    EXPECT_EQ(kavio_home_dir(), std::filesystem::path(c.plain) / ".kavio");
    EXPECT_EQ(logs_dir(), std::filesystem::path(c.plain) / ".kavio" / "logs");
    EXPECT_EQ(claude_settings_path(),
              std::filesystem::path(c.effective) / ".claude" / "settings.json");
  }
  env_unset("USERPROFILE");
  env_unset("HOME");
  EXPECT_FALSE(find_home_dir());  // not ".": a caller can tell there is none
}

// However CODEX_HOME is spelt, Codex's folder is one name without a
// separator at its end, so what is named beside it (a restore's staged copy,
// a moved-aside folder) lies beside it and not inside.
TEST_F(Home, CodexHomeSpellingsNameOneFolder) {
  namespace fs = std::filesystem;
  const std::string ch = (home.root() / "x" / "ch").string();
  struct Case {
    std::string value;
    fs::path folder;
  } cases[] = {
      {ch, ch},
      {ch + "/", ch},
      {ch + "///", ch},
      {ch + "/.", ch},
      {ch + "/./", ch},
      {(home.root() / "x").string() + "//ch", ch},
      {(home.root() / "x").string() + "/./ch//", ch},
      {(home.root() / "x" / "ch" / "." / "ch").string() + "//", ch + "/ch"},
      {(home.root() / "x" / ".." / "x" / "ch").string(), (home.root() / "x" / ".." / "x" / "ch").string()},
      {"", home.root() / ".codex"},  // empty: not set
  };
  testkit::ScopedEnv test_home("KAVIO_TEST_HOME", home.root().string());
  for (const auto& c : cases) {
    testkit::ScopedEnv codex_home("CODEX_HOME", c.value);
    EXPECT_EQ(codex_home_dir(), c.folder) << c.value;
    EXPECT_EQ(codex_home_dir().string(), c.folder.string()) << c.value;
    EXPECT_TRUE(codex_home_dir().has_filename()) << c.value;
  }
  // A file named with a trailing separator is still the one CODEX_HOME names.
  fs::create_directories(home.root() / "x");
  { std::ofstream(home.root() / "x" / "file") << "not a folder"; }
  testkit::ScopedEnv file_home("CODEX_HOME", (home.root() / "x" / "file").string() + "/");
  auto usable = usable_codex_home_dir();
  ASSERT_FALSE(usable);
  EXPECT_TRUE(usable.error().starts_with("CODEX_HOME 指向的 " + (home.root() / "x" / "file").string() + " 不是文件夹"))
      << usable.error();
}

TEST(NormalFolderPath, Spellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},       {"//", "/"},        {"/.", "/"},          {"/a/", "/a"},  {"/a//b/./c/.", "/a/b/c"},
      {"a/b/", "a/b"},  {"./a", "a"},       {".", "."},           {"./", "."},    {"", "."},
      {"/a/../b", "/a/../b"}, {"a/..", "a/.."}, {"/a/b c/", "/a/b c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normal_folder_path(in).string(), out) << in;
}

// A self-test's sandbox home must really be a throw-away folder: below the
// temporary folder once links are resolved, and not the account's home.
TEST_F(Home, SandboxHomes) {
  namespace fs = std::filesystem;
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp / "box");
  fs::create_directories(tmp / "TEMP-Box");
  fs::create_directories(home.root() / "my-temp");
  fs::create_directory_symlink(home.root() / "my-temp", tmp / "link");
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.string());
  struct Case {
    fs::path path;
    bool sandbox;
  } cases[] = {
      {tmp / "box", true},
      {tmp / "TEMP-Box", true},
      {tmp / "box" / ".." / "TEMP-Box", true},
      {tmp, false},                                // the temporary folder itself
      {tmp / "missing", false},                    // nothing there
      {home.root() / "my-temp", false},            // "temp" in the name is not enough
      {tmp / "link", false},                       // a link out of the temporary folder
      {tmp / "box" / ".." / ".." / "my-temp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sandbox_home(c.path), c.sandbox) << c.path;

  // The account's own home, even where the temporary folder holds it.
  auto account = account_home_dir();
  if (!account || !fs::is_directory(*account)) GTEST_SKIP() << "the account has no home folder here";
  const fs::path real = fs::canonical(*account);
  testkit::ScopedEnv around_it("TMPDIR", real.parent_path().string());
  EXPECT_FALSE(is_sandbox_home(real));
}

}  // namespace
}  // namespace kavio
