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
  const SandboxNeed write_lock{SandboxNeedKind::Write, lock};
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
  EXPECT_EQ(sandbox_need_before_run("cargo tree", member), (SandboxNeed{SandboxNeedKind::Write, member / "Cargo.lock"}));
  home.write_file("p/Cargo.lock", "version = 3\n");
  EXPECT_EQ(sandbox_need_before_run("cargo tree", member), std::nullopt);
}

}  // namespace
}  // namespace kavio
