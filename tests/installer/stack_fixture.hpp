#pragma once
// A home for the tool-chain tests: a PATH of the test's own (a shell and only
// the real programs a test links in), no proxy variables, the applications
// folder and the desktop-entry folders inside the home.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/apps.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::stacktest {

namespace fs = std::filesystem;

class StackHome : public testkit::HomeTest {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "https_proxy", "HTTPS_PROXY", "CODEX_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                             "CLAUDE_CONFIG_DIR"})
      saved_[name] = env_raw(name);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "CODEX_HOME", "XDG_DATA_HOME", "CLAUDE_CONFIG_DIR"})
      env_unset(name);
    env_set("XDG_DATA_DIRS", (home.root() / "share").string());
    auto sh = find_in_path("sh", inherited_path());
    ASSERT_TRUE(sh);
    fs::create_directories(tools());
    fs::create_symlink(*sh, tools() / "sh");
    env_set("PATH", tools().string());
    fs::create_directories(system_apps());
    set_applications_root(system_apps());
  }
  void TearDown() override {
    set_applications_root(std::nullopt);
    for (const auto& [name, value] : saved_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

  std::string inherited_path() const {
    auto it = saved_.find("PATH");
    return it != saved_.end() && it->second ? *it->second : "/usr/bin:/bin";
  }
  fs::path tools() const { return home.root() / "tools"; }
  fs::path system_apps() const { return home.root() / "SystemApplications"; }

  // Links the machine's own program into the test's PATH; false when it has none.
  bool link_real(const std::string& name) const {
    auto found = find_in_path(name, inherited_path());
    if (!found) return false;
    fs::create_symlink(*found, tools() / name);
    return true;
  }
  // Links a program the tests pin (tests/node_modules) into the home's ~/.local/bin.
  void link_test_package(const std::string& name) const {
    fs::path real = fs::path(KAVIO_SOURCE_DIR) / "tests" / "node_modules" / ".bin" / name;
    ASSERT_TRUE(fs::exists(real)) << real;
    fs::create_directories(home.bin_dir());
    fs::create_symlink(real, home.bin_dir() / name);
  }
  // The first line of "<program> --version" of the machine's own program.
  std::string real_version(const std::string& name) const {
    auto found = find_in_path(name, inherited_path());
    if (!found) return "";
    Command cmd(*found, {"--version"});
    cmd.set_env("PATH", tools().string());
    auto out = run_captured(std::move(cmd));
    if (!out) return "";
    std::string text = out->out;
    return text.substr(0, text.find('\n'));
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kavio::stacktest
