// Which read-only commands are known, before they run, to need what the
// sandbox refuses: the registry for npm's lookups, the lock file for cargo
// tree in a project that has none. Projects are folders of the test home.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "safety/command_safety.hpp"
#include "safety/sandbox_needs.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class SandboxNeeds : public testkit::HomeTest {};

TEST_F(SandboxNeeds, TheRegistryLookupsNeedTheNetworkAndNothingElseDoes) {
  const fs::path folder = home.root();
  struct Case {
    const char* line;
    bool network;
  };
  const Case cases[] = {
      {"npm view leftpad version", true}, {"npm outdated", true},  {"pnpm view leftpad", true},
      {"yarn outdated --json", true},     {"/usr/bin/npm view x", true},
      {"npm ls", false},                  {"npm why leftpad", false}, {"npm --version", false},
      {"git status", false},              {"ls -la", false},          {"npm", false},
  };
  for (const auto& c : cases) {
    const auto need = sandbox_need_before_run(c.line, folder);
    if (c.network) {
      EXPECT_EQ(need, (SandboxNeed{SandboxNeedKind::Network, {}})) << c.line;
    } else {
      EXPECT_EQ(need, std::nullopt) << c.line;
    }
  }
  // The table speaks only of what the classifier lets run unasked.
  for (const char* line : {"npm view leftpad version", "npm outdated"}) {
    EXPECT_EQ(classify_command(line, CommandSite::Chat).kind, CommandClass::ReadOnly) << line;
  }
}

TEST_F(SandboxNeeds, CargoTreeNeedsToWriteTheLockOfAProjectWithoutOne) {
  const std::string manifest = "[package]\nname = \"p\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
  const fs::path project = home.write_file("p/Cargo.toml", manifest).parent_path();
  home.write_file("p/src/main.rs", "fn main() {}\n");
  const fs::path lock = project / "Cargo.lock";
  const SandboxNeed write_lock = SandboxNeed::write_to(lock);
  ASSERT_EQ(classify_command("cargo tree", CommandSite::Chat).kind, CommandClass::ReadOnly);

  EXPECT_EQ(sandbox_need_before_run("cargo tree", project), write_lock);
  // From a folder inside the project, and with the manifest named.
  EXPECT_EQ(sandbox_need_before_run("cargo tree", project / "src"), write_lock);
  EXPECT_EQ(sandbox_need_before_run("cargo tree --manifest-path=p/Cargo.toml", home.root()), write_lock);
  EXPECT_EQ(sandbox_need_before_run("cargo tree --manifest-path p/Cargo.toml -e normal", home.root()), write_lock);
  // Locked: cargo refuses to write the lock and says so itself.
  EXPECT_EQ(sandbox_need_before_run("cargo tree --locked", project), std::nullopt);
  EXPECT_EQ(sandbox_need_before_run("cargo tree --frozen", project), std::nullopt);
  // Outside any project cargo stops before it writes anything.
  EXPECT_EQ(sandbox_need_before_run("cargo tree", home.root()), std::nullopt);
  EXPECT_EQ(sandbox_need_before_run("cargo --version", project), std::nullopt);

  // With a lock, in the project or at a workspace root above it, nothing.
  home.write_file("p/Cargo.lock", "version = 3\n");
  EXPECT_EQ(sandbox_need_before_run("cargo tree", project), std::nullopt);
  fs::remove(lock);
  const fs::path member = home.write_file("p/member/Cargo.toml", manifest).parent_path();
  EXPECT_EQ(sandbox_need_before_run("cargo tree", member), SandboxNeed::write_to(member / "Cargo.lock"));
  home.write_file("p/Cargo.lock", "version = 3\n");
  EXPECT_EQ(sandbox_need_before_run("cargo tree", member), std::nullopt);
}

TEST(PackageSpecs, AGitRepositoryInAnySpellingNpmTakes) {
  struct Case {
    const char* word;
    bool git;
  };
  const Case cases[] = {
      {"git+file:///nothing/x.git", true}, {"git+ssh://git@host/x.git", true}, {"git+https://host/x.git", true},
      {"git://host/x.git", true},          {"GIT+FILE:///x", true},            {"github:user/repo", true},
      {"gitlab:user/repo#main", true},     {"bitbucket:u/r", true},           {"gist:11081aaa", true},
      {"user/repo", true},                 {"user/repo#v1.0.0", true},        {"git@github.com:u/r.git", true},
      {"https://github.com/u/r", true},    {"https://host.example/u/r.git", true},
      {"alias@git+file:///x", true},       {"@scope/alias@github:u/r", true},
      {"leftpad", false},                  {"leftpad@1.2.3", false},          {"@scope/name", false},
      {"@scope/name@^2", false},           {"./folder", false},               {"../x/y", false},
      {"/abs/path", false},                {"file:../x", false},              {"https://host.example/x.tgz", false},
      {"npm:leftpad@1", false},            {"version", false},                {"dist.tarball", false},
      {"--json", false},                   {"a/b/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(package_spec_is_git(c.word), c.git) << c.word;
}

// A line judged as it would run outside the sandbox: whether it is still
// read-only, and what it would start besides itself.
TEST_F(SandboxNeeds, JudgedAsItWouldRunOutside) {
  const fs::path folder = home.root() / "work";
  fs::create_directories(folder);
  const std::string spec_warning =
      "注意：这条命令里的 git+ssh://h/x.git 是一个 git 仓库，npm 会用 git 去取它，Kavio 没法检查那个仓库会让 git 运行什么。";
  EXPECT_EQ(judge_outside_run("ls -la", folder), (OutsideRun{true, {}}));
  EXPECT_EQ(judge_outside_run("rm notes.txt", folder), (OutsideRun{false, {}}));
  EXPECT_EQ(judge_outside_run("npm view leftpad version", folder), (OutsideRun{true, {}}));
  EXPECT_EQ(judge_outside_run("npm view git+ssh://h/x.git version", folder), (OutsideRun{true, {spec_warning}}));
  // A word of another program is no package.
  EXPECT_EQ(judge_outside_run("ls user/repo", folder), (OutsideRun{true, {}}));
  home.write_file("work/.npmrc", "git=./g.sh\n");
  const std::string npmrc_warning =
      "注意：这个项目的 .npmrc 设置了 npm 要运行的程序（git=./g.sh），在沙箱外运行会执行它。";
  EXPECT_EQ(judge_outside_run("npm ls", folder), (OutsideRun{true, {npmrc_warning}}));
  EXPECT_EQ(judge_outside_run("npm view git+ssh://h/x.git version", folder),
            (OutsideRun{true, {spec_warning, npmrc_warning}}));
}

// Each warning also travels as its kind and values, in the order of the
// sentences, so that a page can word it in its own language.
TEST_F(SandboxNeeds, EachWarningComesWithItsKindAndValues) {
  const fs::path folder = home.root() / "work";
  fs::create_directories(folder);
  home.write_file("work/.npmrc", "git=./g.sh\n");
  const OutsideRun judged = judge_outside_run("npm view git+ssh://h/x.git version", folder);
  ASSERT_EQ(judged.warnings.size(), 2u);
  ASSERT_EQ(judged.warning_parts.size(), judged.warnings.size());
  EXPECT_EQ(judged.warning_parts[0],
            (WarningParts{"git_package", {{"word", "git+ssh://h/x.git"}, {"program", "npm"}}}));
  EXPECT_EQ(judged.warning_parts[1],
            (WarningParts{"project_setting", {{"tool", "npm"}, {"file", ".npmrc"}, {"setting", "git=./g.sh"}}}));
}

}  // namespace
}  // namespace kavio
