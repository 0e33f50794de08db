// In-app terminal sessions with a real login shell in a real pseudo-terminal:
// typed lines, resizing, the shell's end with its exit line and end-of-stream
// frame, writes after the end, start commands, and closing a session whose
// shell ignores the hang-up and has stopped reading.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "term/sessions.hpp"
#include "testkit/processes.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::wait_until;

// The page's side of one session's onData channel.
struct PageOutput {
  std::mutex mutex;
  std::string text;
  int frames = 0;
  int end_frames = 0;
  bool frame_after_end = false;

  std::string snapshot() {
    std::lock_guard lock(mutex);
    return text;
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return end_frames > 0;
  }
};

Channel page_channel(const std::shared_ptr<PageOutput>& out) {
  return Channel(9, [out](std::uint64_t, const ChannelMessage& m) {
    std::lock_guard lock(out->mutex);
    EXPECT_TRUE(m.is_bytes);
    if (out->end_frames > 0) out->frame_after_end = true;
    ++out->frames;
    if (m.bytes.empty()) ++out->end_frames;
    else out->text += m.bytes;
  });
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class TerminalSessionTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    saved_shell_ = env_raw("SHELL");
    env_set("SHELL", "/bin/bash");
  }
  void TearDown() override {
    for (const auto& id : opened_) remove_terminal_session(id, true);
    if (saved_shell_) env_set("SHELL", *saved_shell_);
    else env_unset("SHELL");
  }

  std::string open(const std::shared_ptr<PageOutput>& out, std::optional<std::string> initial = std::nullopt,
                   std::optional<std::string> cwd = std::nullopt, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto id = open_terminal_session(cols, rows, page_channel(out), initial, cwd, std::nullopt);
    EXPECT_TRUE(id) << id.error();
    if (!id) return "";
    opened_.push_back(*id);
    return *id;
  }

  // Types a line and waits for what only its output (never its echo) holds:
  // the typed text says $((…)), the output the number.
  bool run(const std::string& id, PageOutput& out, const std::string& line, const std::string& expect) {
    if (auto w = write_terminal(id, line + "\r"); !w) {
      ADD_FAILURE() << w.error();
      return false;
    }
    return wait_until([&] { return out.snapshot().find(expect) != std::string::npos; }, 20s);
  }

  bool ready(const std::string& id, PageOutput& out) { return run(id, out, "echo RDY$((40+2))", "RDY42"); }

 private:
  std::optional<std::string> saved_shell_;
  std::vector<std::string> opened_;
};

TEST_F(TerminalSessionTest, TypedLinesResizeAndExitReachThePage) {
  auto out = std::make_shared<PageOutput>();
  std::string id = open(out);
  ASSERT_TRUE(id.starts_with("t")) << id;
  ASSERT_TRUE(find_terminal_session(id));
  ASSERT_TRUE(ready(id, *out));

  for (int n = 1; n <= 3; ++n) write_terminal(id, "echo LINE$((" + std::to_string(n) + "*11))\r");
  ASSERT_TRUE(wait_until([&] { return out->snapshot().find("LINE33") != std::string::npos; }, 60s));
  std::string text = out->snapshot();
  EXPECT_LT(text.find("LINE11"), text.find("LINE22"));
  EXPECT_LT(text.find("LINE22"), text.find("LINE33"));

  ASSERT_TRUE(resize_terminal(id, 100, 40));
  ASSERT_TRUE(run(id, *out, "stty size; echo SIZE$((1+1))", "SIZE2"));
  EXPECT_NE(out->snapshot().find("40 100"), std::string::npos) << out->snapshot();

  ASSERT_TRUE(write_terminal(id, "exit 3\r"));
  ASSERT_TRUE(wait_until([&] { return out->ended(); }, 60s));
  EXPECT_NE(out->snapshot().find("\r\n\x1b[90m[进程已退出（退出码 3）]\x1b[0m\r\n"), std::string::npos);
  EXPECT_TRUE(out->snapshot().ends_with("]\x1b[0m\r\n"));

  // Once the shell has ended, a write answers at once instead of waiting on a dead terminal.
  auto late = write_terminal(id, "echo after\r");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "会话不存在");
  EXPECT_FALSE(find_terminal_session(id));
  EXPECT_EQ(resize_terminal(id, 10, 10).error(), "会话不存在");
  // Nothing follows the end-of-stream frame, until the last of the session's threads has returned.
  ASSERT_TRUE(wait_until([&] { return terminal_session_threads(id) == 0; }));
  std::lock_guard lock(out->mutex);
  EXPECT_EQ(out->end_frames, 1);
  EXPECT_FALSE(out->frame_after_end);
}

TEST_F(TerminalSessionTest, ZeroSizeIsOneByOne) {
  auto out = std::make_shared<PageOutput>();
  std::string id = open(out, std::nullopt, std::nullopt, 0, 0);
  ASSERT_TRUE(ready(id, *out));
  ASSERT_TRUE(run(id, *out, "stty size; echo SIZE$((2+2))", "SIZE4"));
  EXPECT_NE(out->snapshot().find("1 1"), std::string::npos);
}

TEST_F(TerminalSessionTest, StartCommandIsTypedOnlyWhenAllowed) {
  fs::path folder = home.root() / "proj $(touch pwned)";
  fs::create_directories(folder);

  auto allowed = std::make_shared<PageOutput>();
  std::string a = open(allowed, "  git --version  ", folder.string());
  ASSERT_TRUE(wait_until([&] { return allowed->snapshot().find("git version") != std::string::npos; }, 60s))
      << allowed->snapshot();
  ASSERT_TRUE(run(a, *allowed, "pwd; echo CWD$((3+3))", "CWD6"));
  EXPECT_NE(allowed->snapshot().find(folder.string()), std::string::npos);

  auto refused = std::make_shared<PageOutput>();
  std::string r = open(refused, "git --version; touch pwned", folder.string());
  ASSERT_TRUE(ready(r, *refused));
  EXPECT_EQ(refused->snapshot().find("git version"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(fs::exists(home.root() / "pwned"));
}

TEST_F(TerminalSessionTest, MissingFolderStartsInHome) {
  auto out = std::make_shared<PageOutput>();
  std::string id = open(out, std::nullopt, (home.root() / "nope").string());
  ASSERT_TRUE(ready(id, *out));
  ASSERT_TRUE(run(id, *out, "pwd; echo CWD$((5+5))", "CWD10"));
  EXPECT_NE(out->snapshot().find(home.root().string() + "\r\n"), std::string::npos) << out->snapshot();
}

TEST_F(TerminalSessionTest, ClosingEndsAShellThatIgnoresTheHangupAndStoppedReading) {
  auto out = std::make_shared<PageOutput>();
  std::string id = open(out);
  ASSERT_TRUE(ready(id, *out));
  auto info = find_terminal_session(id);
  ASSERT_TRUE(info);
  const pid_t pid = info->pid;

  // The shell becomes a program that ignores SIGHUP and never reads the
  // terminal, and leaves a process behind that holds the terminal open too.
  ASSERT_TRUE(write_terminal(id, "trap '' HUP; stty raw -echo; sleep 30 & echo HOLDER=$((0+$!)).; exec sleep 60\r"));
  ASSERT_TRUE(wait_until([&] {
    return testkit::slurp(fs::path("/proc") / std::to_string(pid) / "comm") == "sleep\n";
  }));
  std::smatch found;
  std::string text;
  ASSERT_TRUE(wait_until([&] {
    text = out->snapshot();
    return std::regex_search(text, found, std::regex("HOLDER=([0-9]+)\\."));
  }));
  const pid_t holder = static_cast<pid_t>(std::stol(found[1]));
  struct KillHolder {
    pid_t pid;
    ~KillHolder() { ::kill(pid, SIGKILL); }
  } kill_holder{holder};
  ASSERT_FALSE(process_gone(holder));
  // More than the terminal can buffer: the writer is left waiting on it.
  ASSERT_TRUE(write_terminal(id, std::string(1 << 20, 'A')));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(write_terminal(id, "more"));  // still queued at once
  EXPECT_EQ(terminal_session_threads(id), 3u) << "its reader, writer and waiter";

  remove_terminal_session(id, true);
  EXPECT_FALSE(find_terminal_session(id));
  EXPECT_EQ(write_terminal(id, "x").error(), "会话不存在");
  EXPECT_TRUE(wait_until([&] { return out->ended(); }, 60s));
  EXPECT_NE(out->snapshot().find("[进程已退出（退出码 137）]"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  // The writer was waiting on the full terminal, the reader and the waiter on
  // the shell: each of them ends, and so does the one that killed the shell.
  EXPECT_TRUE(wait_until([&] { return terminal_session_threads(id) == 0; }))
      << terminal_session_threads(id) << " of the session's threads still running";
}

// A new account's ~/.profile as Debian's skeleton has it, with a line that
// notes it ran and one that names an ENV file for sh.
constexpr const char* kNewAccountProfile = R"(# ~/.profile: executed by the command interpreter for login shells.
echo profile >> "$HOME/ran"
# if running bash
if [ -n "$BASH_VERSION" ]; then
    # include .bashrc if it exists
    if [ -f "$HOME/.bashrc" ]; then
	. "$HOME/.bashrc"
    fi
fi

# set PATH so it includes user's private bin if it exists
if [ -d "$HOME/bin" ] ; then
    PATH="$HOME/bin:$PATH"
fi

# set PATH so it includes user's private bin if it exists
if [ -d "$HOME/.local/bin" ] ; then
    PATH="$HOME/.local/bin:$PATH"
fi
ENV=$HOME/.shrc; export ENV
)";

// What the shell printed after `marker` up to the line's end.
std::string printed_after(PageOutput& out, const std::string& marker) {
  const std::string text = out.snapshot();
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// The system's /etc/profile sets PATH anew (Debian's does); after it and the
// user's own start files the portable Node.js folder and the other tool
// folders stand first in a new terminal, each once, and what the user's
// files add stays. The user's files ran once each in their shell's order,
// and the shell is the login shell it was, with nothing of Kavio's left in
// its variables.
TEST_F(TerminalSessionTest, ToolFoldersStandFirstAfterTheShellsOwnStartFiles) {
  const fs::path node_bin = home.root() / ".kavio" / "runtime" / "node" / "bin";
  fs::permissions(home.write_file(".kavio/runtime/node/bin/node", "#!/bin/sh\necho NODE-RAN-$1\n"),
                  fs::perms::owner_all);
  fs::create_directories(home.bin_dir());
  home.write_file(".profile", kNewAccountProfile);
  for (const char* name : {".bashrc", ".shrc", ".zshenv", ".zprofile", ".zshrc", ".zlogin"}) {
    home.write_file(name, std::string("echo ") + (name + 1) + " >> \"$HOME/ran\"\n");
  }
  struct Case {
    std::string shell;
    std::string ran;     // the user's files, in the order they ran
    std::string as_before;  // true when the shell is as it would be without Kavio's start files
  };
  std::vector<Case> cases = {
      {"/bin/bash", "profile\nbashrc\n",
       "shopt -q login_shell && [ ! -o posix ] && ! shopt -q inherit_errexit && "
       "[ \"$HISTFILE $MAILCHECK ${POSIXLY_CORRECT-unset}\" = \"$HOME/.bash_history 60 unset\" ]"},
  };
  std::error_code ec;
  if (fs::canonical("/bin/sh", ec).filename() == "dash") cases.push_back({"/bin/sh", "profile\nshrc\n", "true"});
  if (auto zsh = find_in_path("zsh", env_raw("PATH").value_or(""))) {
    cases.push_back({*zsh, "zshenv\nzprofile\nzshrc\nzlogin\n", "[[ -o login ]]"});
  } else {
    std::cerr << "zsh is not installed here: its start files are not tried\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    env_set("SHELL", c.shell);
    fs::remove(home.root() / "ran");
    auto out = std::make_shared<PageOutput>();
    std::string id = open(out, std::nullopt, std::nullopt, 250, 24);
    ASSERT_TRUE(ready(id, *out)) << out->snapshot();
    ASSERT_TRUE(run(id, *out, "echo \"P$((1+1))=$PATH\"; echo \"Z$((1+1))=$0\"; node $((6+1))", "NODE-RAN-7"));
    const std::string path = printed_after(*out, "P2=");
    EXPECT_TRUE(path.starts_with(node_bin.string() + ":")) << path;
    std::vector<std::string> seen;
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find(':', start), path.size());
      seen.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    for (const std::string& dir : {node_bin.string(), home.bin_dir().string(), std::string("/usr/bin")}) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), dir), 1) << dir << " in " << path;
    }
    EXPECT_EQ(printed_after(*out, "Z2="), c.shell);
    ASSERT_TRUE(run(id, *out,
                    "if " + c.as_before + "; then echo \"AS$((1+1))=yes\"; fi; "
                    "echo \"LEFT$((1+1))=$(set | grep -c '^_kavio\\|^KAVIO_TERM_\\|^KAVIO_USER_')\"; echo END$((1+1))",
                    "END2"));
    EXPECT_EQ(printed_after(*out, "AS2="), "yes") << out->snapshot();
    EXPECT_EQ(printed_after(*out, "LEFT2="), "0");
    EXPECT_EQ(testkit::slurp(home.root() / "ran"), c.ran);
    ASSERT_TRUE(write_terminal(id, "exit\r"));
    EXPECT_TRUE(wait_until([&] { return out->ended(); }, 60s));
  }
}

TEST_F(TerminalSessionTest, ClosingAnUnknownSessionDoesNothing) {
  remove_terminal_session("t999999", true);
  EXPECT_EQ(write_terminal("t999999", "x").error(), "会话不存在");
}

}  // namespace
}  // namespace kavio
