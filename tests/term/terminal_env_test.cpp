// How a terminal's shell is prepared: the start-command rule, the loopback
// hosts, the working folder, the login shell and the tool folders on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/environment.hpp"
#include "term/terminal_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

// Sets or clears variables for one test and puts the old values back.
class EnvOverride {
 public:
  // An empty value unsets the variable. Only the first call for a name saves the old value, so a
  // test may set the same name again and again, as the NO_PROXY cases do, and still get back what
  // stood there before the test.
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) saved_[name] = env_raw(name);
    if (value) env_set(name, *value);
    else env_unset(name);
  }
  // A name saved as nullopt was not set before, so it is unset again and not left behind as an
  // empty string.
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(TerminalStartCommand, AcceptsOnlyKnownToolsWithPlainArguments) {
  struct Case {
    const char* text;
    bool allowed;
  };
  // Spaces around the command do not matter, but the tool's case does. A known tool in front does
  // not help when a shell character follows: "claude --model a;b" is refused for its semicolon.
  const Case cases[] = {
      {"claude", true},
      {"  claude  ", true},
      {"claude --model deepseek-v4-flash", true},
      {"codex --config=model_provider.x", true},
      {"npm i -g @scope/pkg", false},  // "@" is not a plain character
      {"git --version", true},
      {"Claude", false},
      {"ls", false},
      {"", false},
      {"   ", false},
      {"claude; rm -rf ~", false},
      {"claude --model a;b", false},
      {"claude ../../etc", false},
      {"claude 100%", false},
      {"claude $(touch x)", false},
      {"claude 'quoted'", false},
      {"claude | sh", false},
      {"claude --name 模型", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_initial_command(c.text), c.allowed) << c.text;
}

TEST(TerminalIds, CountUpAndNeverRepeat) {
  std::string a = next_terminal_id();
  std::string b = next_terminal_id();
  ASSERT_EQ(a[0], 't');
  // Dropping the "t" leaves the number, so after "t7" the next id must be "t8".
  EXPECT_EQ(std::stoull(b.substr(1)), std::stoull(a.substr(1)) + 1);
}

class TerminalEnvTest : public testkit::HomeTest {
 protected:
  // Being a member of the derived fixture, it puts the variables back after TearDown and before
  // the HomeTest part is destroyed.
  EnvOverride env;
};

TEST_F(TerminalEnvTest, NoProxyGetsTheLoopbackHostsAppended) {
  struct Case {
    std::optional<std::string> upper, lower;
    std::string expected;
  };
  // The upper-case variable wins, and a blank one counts as unset. With "a.example" and
  // "b.example" set, the result keeps only the first and adds the three loopback hosts.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "127.0.0.1,localhost,::1"},
      {"   ", std::nullopt, "127.0.0.1,localhost,::1"},
      {std::nullopt, "corp.example", "corp.example,127.0.0.1,localhost,::1"},
      {"a.example", "b.example", "a.example,127.0.0.1,localhost,::1"},
  };
  for (const auto& c : cases) {
    // Both names are set or cleared in each round, so no value from the case before can reach the
    // next one.
    env.set("NO_PROXY", c.upper);
    env.set("no_proxy", c.lower);
    Command cmd("sh");
    no_proxy_env(cmd);
    EXPECT_EQ(cmd.env_value("NO_PROXY"), c.expected);
    // Both spellings get the same value, even when only one of them was set.
    EXPECT_EQ(cmd.env_value("no_proxy"), c.expected);
  }
}

TEST_F(TerminalEnvTest, WorkingFolderFallsBackToHome) {
  fs::path folder = home.root() / "work dir";
  fs::create_directories(folder);
  fs::path file = home.write_file("file.txt", "x");
  // The outer spaces are trimmed while the one inside "work dir" stays.
  EXPECT_EQ(terminal_cwd("  " + folder.string() + " "), folder.string());
  // A path that exists is not enough: a regular file also falls back to home.
  EXPECT_EQ(terminal_cwd(file.string()), home.root().string());
  EXPECT_EQ(terminal_cwd((home.root() / "missing").string()), home.root().string());
  EXPECT_EQ(terminal_cwd("  "), home.root().string());
  EXPECT_EQ(terminal_cwd(std::nullopt), home.root().string());
}

TEST_F(TerminalEnvTest, LoginShellComesFromShellOrTheAccount) {
  env.set("SHELL", "/bin/bash");
  Command with = login_shell_command();
  EXPECT_EQ(with.program(), "/bin/bash");
  EXPECT_EQ(with.arguments(), login_shell_start("/bin/bash", ShellInteractive::ByTerminal).args);

  // Without SHELL the command must name a shell by itself, and carry it as SHELL too, so that
  // programs in the terminal see the shell that was really started.
  env.set("SHELL", std::nullopt);
  Command without = login_shell_command();
  ASSERT_TRUE(without.env_value("SHELL"));
  EXPECT_EQ(without.program(), *without.env_value("SHELL"));
  EXPECT_TRUE(fs::path(without.program()).is_absolute()) << without.program();
}

// How each shell is started so that Kavio's start file runs the user's and
// then puts the tool folders first; what the user had in the variables it
// uses goes along to be given back.
TEST_F(TerminalEnvTest, EachShellStartsThroughItsStartFile) {
  fs::create_directories(home.bin_dir());
  const fs::path dir = home.root() / ".kavio" / "term";
  // Cleared because the runner's own values would change the result: ENV, ZDOTDIR and BASHOPTS add
  // KAVIO_USER_ entries, and POSIXLY_CORRECT turns bash's start into a plain "-l".
  for (const char* name : {"ENV", "ZDOTDIR", "BASHOPTS", "POSIXLY_CORRECT"}) env.set(name, std::nullopt);
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string shell;
    ShellInteractive interactive;
    std::vector<std::string> args;
    Env env;  // besides KAVIO_TERM_TOOLS
  };
  // The program's file name picks the start file, whatever folder it is in. Bash needs --posix
  // because an interactive bash reads the file named by ENV only in that mode. Forced adds "i" for
  // bash and fish, while sh and dash get "-i" either way. Fish has no start file here and so gets
  // no variables.
  const Case cases[] = {
      {"/bin/bash", ShellInteractive::ByTerminal, {"--posix", "-l"}, {{"ENV", (dir / "start.bash").string()}}},
      {"/usr/local/bin/bash", ShellInteractive::Forced, {"--posix", "-il"}, {{"ENV", (dir / "start.bash").string()}}},
      {"/bin/sh", ShellInteractive::ByTerminal, {"-i"}, {{"ENV", (dir / "start.sh").string()}}},
      {"/usr/bin/dash", ShellInteractive::Forced, {"-i"}, {{"ENV", (dir / "start.sh").string()}}},
      {"/bin/zsh", ShellInteractive::ByTerminal, {"-l"}, {{"ZDOTDIR", (dir / "zsh").string()}}},
      {"/usr/bin/fish", ShellInteractive::ByTerminal, {"-l"}, {}},
      {"/usr/bin/fish", ShellInteractive::Forced, {"-il"}, {}},
  };
  for (const auto& c : cases) {
    const LoginShellStart start = login_shell_start(c.shell, c.interactive);
    EXPECT_EQ(start.args, c.args) << c.shell;
    Env expected = c.env;
    // The tool list is taken from the result itself, so this checks its name and its place at the
    // front but not its value. Fish expects an empty list and must not get KAVIO_TERM_TOOLS
    // either.
    if (!expected.empty()) expected.insert(expected.begin(), {"KAVIO_TERM_TOOLS", start.env.at(0).second});
    EXPECT_EQ(start.env, expected) << c.shell;
  }
  const LoginShellStart bash = login_shell_start("/bin/bash", ShellInteractive::ByTerminal);
  // The added leading colon lets one check cover a list with a single folder and a longer one, and
  // makes the match a whole entry.
  EXPECT_TRUE((":" + bash.env.at(0).second).ends_with(":" + home.bin_dir().string())) << bash.env.at(0).second;
  // The test writes none of these; they must be there once login_shell_start has returned.
  for (const char* file : {"start.sh", "start.bash", "path-front.sh", "zsh/.zshenv", "zsh/.zprofile", "zsh/.zshrc",
                           "zsh/.zlogin"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
  }

  // The user's own values go along, to be given back by the start file.
  env.set("ENV", "$HOME/.shrc");
  env.set("BASHOPTS", "inherit_errexit");
  env.set("ZDOTDIR", "/z");
  // Looks for the exact pair at any position, so these checks do not depend on the order of the
  // variables.
  auto has = [](const LoginShellStart& start, const std::string& name, const std::string& value) {
    return std::ranges::find(start.env, std::pair{name, value}) != start.env.end();
  };
  // The value goes along as the literal text $HOME/.shrc, not expanded.
  EXPECT_TRUE(has(login_shell_start("/bin/bash", ShellInteractive::ByTerminal), "KAVIO_USER_ENV", "$HOME/.shrc"));
  EXPECT_TRUE(has(login_shell_start("/bin/bash", ShellInteractive::ByTerminal), "KAVIO_USER_BASHOPTS", "inherit_errexit"));
  EXPECT_TRUE(has(login_shell_start("/bin/sh", ShellInteractive::ByTerminal), "KAVIO_USER_ENV", "$HOME/.shrc"));
  EXPECT_TRUE(has(login_shell_start("/bin/zsh", ShellInteractive::ByTerminal), "KAVIO_USER_ZDOTDIR", "/z"));
  // A bash kept to POSIX by its environment reads ENV's file alone: left as it is.
  env.set("POSIXLY_CORRECT", "1");
  EXPECT_EQ(login_shell_start("/bin/bash", ShellInteractive::ByTerminal).args, std::vector<std::string>{"-l"});
  // ENV and BASHOPTS are still set from above, yet nothing is passed along, as no start file would
  // give them back.
  EXPECT_TRUE(login_shell_start("/bin/bash", ShellInteractive::ByTerminal).env.empty());
}

TEST_F(TerminalEnvTest, TerminalEnvironmentPutsToolFoldersFirst) {
  fs::create_directories(home.bin_dir());
  // A fixed PATH lets the check below demand that the inherited part stands unchanged at the end,
  // behind the tool folders.
  env.set("PATH", "/usr/bin:/bin");
  env.set("NO_PROXY", std::nullopt);
  env.set("no_proxy", std::nullopt);
  Command cmd("sh");
  apply_terminal_env(cmd);
  std::string path = cmd.env_value("PATH").value_or("");
  EXPECT_TRUE(path.find(home.bin_dir().string() + ":") != std::string::npos) << path;
  EXPECT_TRUE(path.ends_with(":/usr/bin:/bin")) << path;
  EXPECT_EQ(cmd.env_value("TERM"), "xterm-256color");
  EXPECT_EQ(cmd.env_value("OPENCLAW_HOME"), (home.root() / ".kavio" / "openclaw").string());
  EXPECT_EQ(cmd.env_value("OPENCLAW_STATE_DIR"), cmd.env_value("OPENCLAW_HOME"));
  EXPECT_EQ(cmd.env_value("OPENCLAW_DISABLE_BONJOUR"), "1");
  // The folder must exist once apply_terminal_env returns, not just be named in the variables.
  EXPECT_TRUE(fs::is_directory(home.root() / ".kavio" / "openclaw"));
  EXPECT_TRUE(cmd.env_value("PIP_INDEX_URL").value_or("").starts_with("https://"));
  // Comparing two missing values would also pass; the https check before rules that out.
  EXPECT_EQ(cmd.env_value("UV_INDEX_URL"), cmd.env_value("PIP_INDEX_URL"));
  EXPECT_EQ(cmd.env_value("UV_DEFAULT_INDEX"), cmd.env_value("PIP_INDEX_URL"));
  EXPECT_EQ(cmd.env_value("PIP_DISABLE_PIP_VERSION_CHECK"), "1");
  EXPECT_EQ(cmd.env_value("NO_PROXY"), "127.0.0.1,localhost,::1");
}

}  // namespace
}  // namespace kavio
