#pragma once
// A test home for the cleanup: the tools' own homes moved into it, bash as the
// user's shell, the temporary folder inside it, and helpers for what the
// tests put there.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/build_paths.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testkit {

inline std::filesystem::path test_package_bin(const std::string& name) {
  return std::filesystem::path(KAVIO_SOURCE_DIR) / "tests" / "node_modules" / ".bin" / name;
}

class CleanupTest : public HomeTest {
 protected:
  CleanupTest()
      : shell_("SHELL", "/bin/bash"),
        tmp_("TMPDIR", (home.root() / "tmp").string()),
        codex_home_("CODEX_HOME", std::nullopt),
        claude_dir_("CLAUDE_CONFIG_DIR", std::nullopt),
        quiet_("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"),
        hermes_("HERMES_HOME", std::nullopt),
        xdg_("XDG_CONFIG_HOME", std::nullopt),
        // npm's own global prefix, for an uninstall that finds the package in
        // no prefix it knows: inside this home, never the machine's.
        npm_prefix_("NPM_CONFIG_PREFIX", (home.root() / "npm-default").string()) {
    std::filesystem::create_directories(home.root() / "tmp");
  }

  // Claude Code as its official installer lays it out: the program in
  // ~/.local/share/claude/versions/<version> (here a link to the real one the
  // set-up installed) and the launcher ~/.local/bin/claude linking to it.
  void install_claude_natively() {
    const auto versions = home.root() / ".local" / "share" / "claude" / "versions";
    std::filesystem::create_directories(versions);
    std::filesystem::create_directories(home.bin_dir());
    const auto real = std::filesystem::path(KAVIO_SOURCE_DIR) / "tests" / "node_modules" / "@anthropic-ai" /
                      "claude-code-linux-x64" / "claude";
    ASSERT_TRUE(std::filesystem::exists(real)) << "run scripts/setup.sh to install the test packages";
    std::filesystem::create_symlink(real, versions / "2.1.345");
    std::filesystem::create_symlink(versions / "2.1.345", home.bin_dir() / "claude");
  }

  // The real Claude Code and Codex where an npm global install puts them.
  void install_real(std::initializer_list<const char*> names) {
    const auto bin = home.root() / ".npm-global" / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : names) {
      const auto real = test_package_bin(name);
      ASSERT_TRUE(std::filesystem::exists(real)) << "run scripts/setup.sh to install the test packages";
      std::filesystem::create_symlink(std::filesystem::canonical(real), bin / name);
    }
  }

  std::filesystem::path kavio_dir() const { return home.root() / ".kavio"; }

  ScopedEnv shell_, tmp_, codex_home_, claude_dir_, quiet_, hermes_, xdg_, npm_prefix_;
};

}  // namespace kavio::testkit
