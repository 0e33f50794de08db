#include "term/external.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "runtimes/manifest.hpp"
#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/opener.hpp"
#include "platform/tcp_probe.hpp"
#include "term/terminal_env.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The script's interpreter: the user's shell when it reads the POSIX syntax
// the script is written in, else /bin/sh.
std::string interpreter_for(const std::string& shell) {
  if (shell.empty() || shell[0] != '/') return "/bin/sh";
  for (char c : shell) {
    if (c == ' ' || c == '\t' || c == '\n') return "/bin/sh";
  }
  const std::string name = fs::path(shell).filename().string();
  for (const char* posix : {"sh", "bash", "zsh", "dash", "ksh", "mksh"}) {
    if (name == posix) return shell;
  }
  return "/bin/sh";
}

// Each word of a checked start command, quoted.
std::string quoted_words(const std::string& command) {
  std::string out;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    std::size_t start = i;
    while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out += shell_quote(command.substr(start, i - start));
  }
  return out;
}

// Creates the file afresh (never through a link someone left at that name).
std::expected<void, std::string> write_script(const fs::path& path, const std::string& text) {
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && attempt == 0) ::unlink(path.c_str());  // a leftover of an earlier run
    else if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  UniqueFd file(fd);
  KAVIO_TRY(write_all(file.get(), text));
  ::fchmod(file.get(), 0755);  // a failure leaves the terminal to run it through its shell
  return {};
}

}  // namespace

std::string external_terminal_script_text(const ExternalTerminalScript& s) {
  const std::string index(DEFAULT_PIP_INDEX);
  std::string text;
  text += "#!" + interpreter_for(s.shell) + "\n";
  text += "export PATH=" + shell_quote(s.path_value) + "\n";
  text += "export OPENCLAW_HOME=" + shell_quote(s.openclaw_home) + "\n";
  text += "export OPENCLAW_STATE_DIR=" + shell_quote(s.openclaw_home) + "\n";
  text += "export OPENCLAW_DISABLE_BONJOUR=1\n";
  text += "export PIP_INDEX_URL=" + shell_quote(index) + "\n";
  text += "export PIP_DISABLE_PIP_VERSION_CHECK=1\n";
  text += "export UV_INDEX_URL=" + shell_quote(index) + "\n";
  text += "export UV_DEFAULT_INDEX=" + shell_quote(index) + "\n";
  text += "cd " + shell_quote(s.folder) + "\n";
  text += "echo " + shell_quote("[Kavio] 已注入工具路径，openclaw / hermes / claude / codex 可直接运行") + "\n";
  if (s.start_command) text += quoted_words(*s.start_command) + "\n";
  for (const auto& [name, value] : s.shell_start.env) text += "export " + name + "=" + shell_quote(value) + "\n";
  text += "exec " + shell_quote(s.shell);
  // The arguments are Kavio's own fixed words.
  for (const std::string& arg : s.shell_start.args) text += " " + arg;
  return text + "\n";
}

std::expected<void, std::string> open_external_terminal(const std::optional<std::string>& cmd,
                                                        const std::optional<std::string>& cwd) {
  std::optional<std::string> start;
  if (cmd) {
    std::string trimmed(trim_unicode(*cmd));
    if (!trimmed.empty()) {
      if (!check_initial_command(trimmed)) return std::unexpected("不允许的命令：" + trimmed);
      start = trimmed;
    }
  }
  ExternalTerminalScript script;
  script.path_value = augmented_path();
  script.openclaw_home = openclaw_home();
  std::error_code ec;
  fs::create_directories(script.openclaw_home, ec);  // a tool that needs it reports the failure itself
  script.folder = terminal_cwd(cwd);
  script.shell = login_shell_path();
  script.shell_start = login_shell_start(script.shell, ShellInteractive::Forced);
  script.start_command = start;

  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  fs::path file = temp / fmt::format("kavio_term_{}_{}.command", ::getpid(), next_terminal_id());
  if (auto w = write_script(file, external_terminal_script_text(script)); !w) {
    return std::unexpected("写终端启动脚本失败: " + w.error());
  }
  if (auto started = open_terminal_running(file); !started) {
    return std::unexpected("启动独立终端失败: " + started.error());
  }
  return {};
}

bool wait_port_loop(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (tcp_connects("127.0.0.1", port, 250ms)) return true;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (elapsed >= timeout) return false;
    std::this_thread::sleep_for(300ms);
  }
}

}  // namespace kavio
