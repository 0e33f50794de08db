// The user's shell start file follows SHELL, in HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell_start.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class ShellStart : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Copied into a string, since a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* s = std::getenv("SHELL")) saved_shell_ = s;
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
  }
  void TearDown() override {
    if (saved_shell_) ::setenv("SHELL", saved_shell_->c_str(), 1);
    else ::unsetenv("SHELL");
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  // An empty optional means the variable was not set, which differs from set to "": TearDown
  // unsets SHELL in the first case and restores the empty text in the second.
  std::optional<std::string> saved_shell_, saved_home_;
};

TEST_F(ShellStart, TheFileFollowsTheUsersShell) {
  struct Case { const char* shell; const char* file; };
  // Both zsh paths give .zshrc, so the folder does not matter. Fish, sh, an empty SHELL and an
  // unset one all fall back to .profile.
  for (const auto& c : std::vector<Case>{{"/bin/zsh", ".zshrc"},
                                         {"/usr/local/bin/zsh", ".zshrc"},
                                         {"/usr/bin/bash", ".bashrc"},
                                         {"/usr/bin/fish", ".profile"},
                                         {"/bin/sh", ".profile"},
                                         {"", ".profile"},
                                         {nullptr, ".profile"}}) {
    if (c.shell) ::setenv("SHELL", c.shell, 1);
    else ::unsetenv("SHELL");
    EXPECT_EQ(shell_start_file(), home.root() / c.file) << (c.shell ? c.shell : "(unset)");
  }
}

TEST_F(ShellStart, NoHomeNoFile) {
  ::unsetenv("HOME");
  // Without HOME the answer is nullopt, not a relative path.
  EXPECT_EQ(shell_start_file(), std::nullopt);
}

}  // namespace
}  // namespace kavio
