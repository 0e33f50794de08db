// The external terminal's start script, run for real: a stand-in terminal
// program first on PATH records how it was called and runs the script under
// sh in the test home; a stand-in shell records where the script left it.
// Folder names that a shell would read as code must be taken as names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/environment.hpp"
#include "term/external.hpp"
#include "term/terminal_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;
using testkit::wait_until;

// Splits at each newline and keeps empty lines, so "a\n\nb\n" gives "a", "", "b". A closing
// newline adds no empty last entry, which lets the tests index from the back to reach a script's
// last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a newline still counts: it ends at the text's end, and start then passes
    // the size and stops the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

class ExternalTerminalTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Saved before anything below changes them; a variable that was not set is kept as an empty
    // optional, apart from one set to "".
    for (const char* name : {"PATH", "SHELL", "TMPDIR"}) saved_[name] = env_raw(name);
    sandbox_ = home.root() / "sandbox";
    temp_ = home.root() / "tmp";
    fs::create_directories(sandbox_);
    fs::create_directories(temp_);
    // The script file is written here, so a test can check its folder and also that nothing was
    // written.
    env_set("TMPDIR", temp_.string());
    // The terminal: records its arguments, then runs the script (after its
    // "-e") under sh from the sandbox, its output kept, and types one line
    // for the shell the script ends in.
    home.write_program("x-terminal-emulator",
                       "printf '%s\\n' \"$@\" > \"$HOME/terminal-args\"\n"
                       "cd \"$HOME/sandbox\" && echo 'echo \"TYPED_PATH=$PATH\" > \"$HOME/typed-path\"' |\n"
                       "  sh \"$2\" > \"$HOME/script-output\" 2>&1\n"
                       "echo done > \"$HOME/terminal-done\"");
    // The user's shell, which the script ends in: records where it started and how.
    home.write_program("fakeshell",
                       "{ pwd; printf '%s\\n' \"$@\"; printf 'PATH=%s\\n' \"$PATH\";"
                       " printf 'OPENCLAW_HOME=%s\\n' \"$OPENCLAW_HOME\"; } > \"$HOME/shell-record\"");
    env_set("SHELL", (home.bin_dir() / "fakeshell").string());
    env_set("PATH", home.bin_dir().string() + ":" + saved_["PATH"].value_or("/usr/bin:/bin"));
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so each variable goes back to its old
    // value, or is unset again if it had none.
    for (const auto& [name, value] : saved_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

  // Opens the terminal and waits until the stand-in has run the script.
  void open_and_run(const std::optional<std::string>& cmd, const std::string& folder) {
    fs::remove(home.root() / "terminal-done");
    auto opened = open_external_terminal(cmd, folder);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(wait_until([&] { return fs::exists(home.root() / "terminal-done"); }));
  }

  fs::path script_path() { return lines_of(slurp(home.root() / "terminal-args")).at(1); }

  fs::path sandbox_, temp_;
  // No value means that the variable was unset before the test.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ExternalTerminalTest, FolderNamesAreNamesNotCode) {
  const std::string names[] = {"$(touch x)", "a'b", "a\"b", "`touch y`", "semi; touch z", "two  spaces",
                               "back\\slash", "$HOME"};
  for (const auto& name : names) {
    fs::path folder = home.root() / "projects" / name;
    fs::create_directories(folder);
    open_and_run(std::nullopt, folder.string());
    auto record = lines_of(slurp(home.root() / "shell-record"));
    ASSERT_GE(record.size(), 4u) << name;
    EXPECT_EQ(record[0], folder.string()) << name;
    EXPECT_EQ(record[1], "-il") << name;
    EXPECT_EQ(record[2], "PATH=" + augmented_path()) << name;
    EXPECT_EQ(record[3], "OPENCLAW_HOME=" + openclaw_home()) << name;
    // The planted commands touch relative names, so a file would land in the folder current at
    // that moment: the sandbox before the script's cd, the target folder after it.
    for (const char* planted : {"x", "y", "z"}) {
      EXPECT_FALSE(fs::exists(sandbox_ / planted)) << name;
      EXPECT_FALSE(fs::exists(folder / planted)) << name;
      EXPECT_FALSE(fs::exists(home.root() / "projects" / planted)) << name;
    }
    EXPECT_NE(slurp(home.root() / "script-output").find("[Kavio] 已注入工具路径"), std::string::npos);
  }
}

TEST_F(ExternalTerminalTest, ScriptFileRunsTheStartCommandThenTheShell) {
  fs::path folder = home.root() / "proj";
  fs::create_directories(folder);
  // The blanks around the command must vanish: the script line checked below is exactly 'git'
  // '--version', each word quoted by itself.
  open_and_run("  git --version ", folder.string());

  auto args = lines_of(slurp(home.root() / "terminal-args"));
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "-e");
  fs::path script = script_path();
  EXPECT_EQ(script.parent_path(), temp_);
  std::string name = script.filename().string();
  EXPECT_TRUE(name.starts_with("kavio_term_" + std::to_string(::getpid()) + "_t")) << name;
  EXPECT_TRUE(name.ends_with(".command")) << name;
  EXPECT_EQ(testkit::file_mode(script), 0755u);

  auto lines = lines_of(slurp(script));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#!/bin/sh");  // the stand-in shell is no POSIX shell
  EXPECT_EQ(lines[lines.size() - 2], "'git' '--version'");
  EXPECT_EQ(lines.back(), "exec '" + (home.bin_dir() / "fakeshell").string() + "' -il");
  EXPECT_NE(slurp(home.root() / "script-output").find("git version"), std::string::npos);
  EXPECT_EQ(lines_of(slurp(home.root() / "shell-record")).at(0), folder.string());
}

// The window's shell runs its own start files first (here a ~/.profile that
// sets PATH anew, as /etc/profile does on Debian); the tool folders then
// stand in front of PATH, as in an in-app terminal.
TEST_F(ExternalTerminalTest, TheWindowsShellKeepsTheToolFoldersAfterItsStartFiles) {
  const fs::path node_bin = home.root() / ".kavio" / "runtime" / "node" / "bin";
  fs::permissions(home.write_file(".kavio/runtime/node/bin/node", "#!/bin/sh\n"), fs::perms::owner_all);
  home.write_file(".profile", "PATH=/usr/bin:/bin\n");
  std::vector<std::string> shells = {"/bin/bash"};
  std::error_code ec;
  // Only dash is tried as /bin/sh. If the path can't be resolved, canonical returns an empty path
  // through ec and the case is skipped.
  if (fs::canonical("/bin/sh", ec).filename() == "dash") shells.push_back("/bin/sh");
  for (const std::string& shell : shells) {
    env_set("SHELL", shell);
    // Without this the second shell could pass on the line recorded by the first.
    fs::remove(home.root() / "typed-path");
    open_and_run(std::nullopt, home.root().string());
    const std::string typed = slurp(home.root() / "typed-path");
    EXPECT_TRUE(typed.starts_with("TYPED_PATH=" + node_bin.string() + ":")) << shell << ": " << typed;
    EXPECT_NE(typed.find(":" + home.bin_dir().string() + ":"), std::string::npos) << shell << ": " << typed;
    EXPECT_TRUE(typed.ends_with(":/usr/bin:/bin\n")) << shell << ": " << typed;
    const std::string script = slurp(script_path());
    // Interactive dash, and bash in POSIX mode, read the file that ENV names, hence --posix for
    // bash.
    EXPECT_NE(script.find("\nexport ENV="), std::string::npos) << script;
    EXPECT_TRUE(script.ends_with("\nexec '" + shell + (shell == "/bin/bash" ? "' --posix -il\n" : "' -i\n"))) << script;
  }
}

TEST_F(ExternalTerminalTest, RefusedCommandWritesNothing) {
  // Ids are one letter and a running number. If this one is t7, the one drawn after the three
  // refusals must be t8.
  std::string before = next_terminal_id();
  for (const char* cmd : {"claude; rm -rf ~", "git | sh", "ls"}) {
    auto opened = open_external_terminal(cmd, home.root().string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::string("不允许的命令：") + cmd);
  }
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(home.root() / "terminal-args"));
  // The refused calls drew no ids.
  EXPECT_EQ(std::stoull(next_terminal_id().substr(1)), std::stoull(before.substr(1)) + 1);
}

TEST_F(ExternalTerminalTest, BlankCommandAndMissingFolderOpenTheShellAtHome) {
  // A blank command counts as none: the line before exec is an echo, not a quoted command. A
  // missing folder falls back to the home.
  open_and_run("   ", (home.root() / "missing").string());
  auto lines = lines_of(slurp(script_path()));
  EXPECT_EQ(lines.back(), "exec '" + (home.bin_dir() / "fakeshell").string() + "' -il");
  EXPECT_EQ(lines[lines.size() - 2].rfind("echo ", 0), 0u);
  EXPECT_EQ(lines_of(slurp(home.root() / "shell-record")).at(0), home.root().string());
}

TEST_F(ExternalTerminalTest, NoTerminalProgramIsReported) {
  env_set("PATH", temp_.string());  // nothing that opens a terminal
  auto opened = open_external_terminal(std::nullopt, home.root().string());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("启动独立终端失败: ")) << opened.error();
}

TEST(ExternalTerminalScript, InterpreterIsThePosixShellOfTheUser) {
  struct Case {
    const char* shell;
    const char* first_line;
  };
  // Bash and zsh given by a full path run the script themselves. Fish does not read POSIX syntax,
  // a bare "bash" is no full path, and a blank would split the #! line, so these get /bin/sh.
  const Case cases[] = {{"/bin/bash", "#!/bin/bash"},
                        {"/usr/bin/zsh", "#!/usr/bin/zsh"},
                        {"/usr/bin/fish", "#!/bin/sh"},
                        {"bash", "#!/bin/sh"},
                        {"/opt/my shell/bash", "#!/bin/sh"}};
  for (const auto& c : cases) {
    ExternalTerminalScript s{"/usr/bin", "/h/.kavio/openclaw", "/h", c.shell, std::nullopt};
    EXPECT_EQ(lines_of(external_terminal_script_text(s)).at(0), c.first_line) << c.shell;
  }
  // A single quote inside a quoted word closes the quotes, adds an escaped quote and opens them
  // again: a'b becomes 'a'\''b'.
  ExternalTerminalScript s{"/a'b:/usr/bin", "/h/o", "/h/it's", "/bin/bash", "claude --model m"};
  const std::string text = external_terminal_script_text(s);
  EXPECT_NE(text.find("export PATH='/a'\\''b:/usr/bin'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("cd '/h/it'\\''s'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n'claude' '--model' 'm'\nexec '/bin/bash' -il\n"), std::string::npos) << text;
  // The script leaves TERM and NO_PROXY as the window has them.
  EXPECT_EQ(text.find("TERM"), std::string::npos);
  EXPECT_EQ(text.find("NO_PROXY"), std::string::npos);
}

// ---------------------------------------------------------------- wait_port

// A listening socket on 127.0.0.1 (a free port when `port` is 0).
int listen_on(std::uint16_t port) {
  // The caller owns the returned socket and closes it; on a failed bind or listen it is closed
  // here and -1 is returned.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the socket itself, because after a bind to port 0 only the system knows which port it
// chose.
std::uint16_t port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST(WaitPort, AnswersForOpenClosedAndLateListeners) {
  int open_fd = listen_on(0);
  ASSERT_GE(open_fd, 0);
  // A timeout of zero still makes one attempt.
  EXPECT_TRUE(wait_port_loop(port_of(open_fd), 0ms));

  // Bound only to learn a free port number, then closed so that nothing listens there.
  int probe = listen_on(0);
  ASSERT_GE(probe, 0);
  const std::uint16_t free_port = port_of(probe);
  ::close(probe);
  EXPECT_FALSE(wait_port_loop(free_port, 0ms));
  EXPECT_FALSE(wait_port_loop(free_port, 700ms));

  int late_fd = -1;
  std::thread late([&] {
    // The listener comes up well after the first attempt and well before the 5 s limit, so a true
    // answer can only come from trying again.
    std::this_thread::sleep_for(1s);
    late_fd = listen_on(free_port);
  });
  EXPECT_TRUE(wait_port_loop(free_port, 5000ms));
  // The thread writes late_fd, so it may be read only after the join.
  late.join();
  ASSERT_GE(late_fd, 0);
  ::close(late_fd);
  ::close(open_fd);
}

}  // namespace
}  // namespace kavio
