/*
 * Prepares a terminal's shell: which program runs, with which arguments and environment, and which
 * first command may be typed into it. login_shell_command finds the shell, has login_shell_start
 * choose arguments and variables by the shell's name, and copies them into a Command; the embedded
 * start files are written on the way, and an obstacle there falls back to a plain login shell.
 * apply_terminal_env is a separate step that layers PATH, TERM, the OpenClaw home, the mirrors and
 * the proxy exceptions onto a Command. The one value kept in memory between calls is the id
 * counter, behind its own mutex.
 */
#include "term/terminal_env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "runtimes/manifest.hpp"
#include "lib/child_env.hpp"
#include "lib/embedded_files.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "providers/openclaw_config.hpp"

namespace kavio {
namespace fs = std::filesystem;

// The terminal start files (resources/term), embedded.
std::span<const EmbeddedFile> terminal_start_files();

namespace {

constexpr std::string_view kTermTopic = "term";
constexpr std::string_view kLoopbackHosts = "127.0.0.1,localhost,::1";

// The programs a terminal may be asked to start; compared case-sensitively.
constexpr std::array<std::string_view, 9> kStartPrograms = {
    "claude", "codex", "openclaw", "hermes", "opencode", "node", "npm", "git", "ollama"};

// The allowed set has no quotes, "$", ";", "|", "&", "~" or redirections, so the shell has nothing
// to expand or split in such a word. "./app.js" passes; "../app.js" and "a;b" do not.
bool plain_word(std::string_view word) {
  if (word.find("..") != std::string_view::npos) return false;
  for (unsigned char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-_=./:").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

enum class ShellKind { Bash, Sh, Zsh, Other };

// By the name the shell is started as, which is what it goes by: a bash
// started as sh behaves as sh, and is started as sh is (not as a login
// shell, which only bash could tell).
ShellKind shell_kind(const std::string& shell) {
  // Just the last path component counts and it must match exactly: "/usr/local/bin/zsh" is Zsh,
  // while "bash-5" is Other and so gets the plain login shell.
  const std::string name = fs::path(shell).filename().string();
  if (name == "bash") return ShellKind::Bash;
  if (name == "zsh") return ShellKind::Zsh;
  if (name == "sh" || name == "dash" || name == "ash") return ShellKind::Sh;
  return ShellKind::Other;
}

// The tool folders a terminal's PATH starts with, joined with ":".
std::string tool_folders_text() {
  // The order of tool_search_dirs becomes the lookup order. An empty text means no folders, which
  // login_shell_start takes as nothing to arrange.
  std::string text;
  for (const fs::path& dir : tool_search_dirs(portable_node_bin())) {
    if (!text.empty()) text += ':';
    text += dir.string();
  }
  return text;
}

// The start files the executable carries, in ~/.kavio/term, written when one
// is missing or differs. zsh reads its files by dotted names; the carried
// copies go without the dot.
std::expected<fs::path, std::string> ensure_start_files() {
  const fs::path dir = kavio_home_dir() / "term";
  for (const EmbeddedFile& file : terminal_start_files()) {
    fs::path target = dir / std::string(file.path);
    // "zsh/zshrc" becomes <dir>/zsh/.zshrc; files outside zsh/ keep their names.
    if (file.path.starts_with("zsh/")) target = target.parent_path() / ("." + target.filename().string());
    // A file that cannot be read is treated like one that differs and is written again; identical
    // ones are left untouched, so a usual start writes nothing.
    if (auto now = read_file(target); now && *now == file.bytes) continue;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", target.parent_path().string(), ec.message()));
    KAVIO_TRY(write_file_atomic(target, file.bytes));
  }
  return dir;
}

}  // namespace

std::string openclaw_home() { return utf8_lossy(openclaw_gateway_state_dir().string()); }

std::string augmented_path() { return child_path_value(portable_node_bin()); }

std::string login_shell_path() {
  // An empty SHELL counts as unset and falls through to the account database.
  if (auto shell = env_var("SHELL"); shell && !shell->empty()) return *shell;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  return "/bin/sh";
}

LoginShellStart login_shell_start(const std::string& shell, ShellInteractive interactive) {
  const char* login = interactive == ShellInteractive::Forced ? "-il" : "-l";
  const LoginShellStart plain{{login}, {}};
  const std::string tools = tool_folders_text();
  const ShellKind kind = shell_kind(shell);
  // Checked before ensure_start_files, so nothing is written to disk for a shell that would not
  // use it.
  if (tools.empty() || kind == ShellKind::Other) return plain;
  // A bash told to keep to POSIX reads ENV's file alone, as it is.
  if (kind == ShellKind::Bash && env_raw("POSIXLY_CORRECT")) return plain;
  const auto dir = ensure_start_files();
  if (!dir) {
    topic_log(kTermTopic, "终端启动文件写不进去，工具目录只在继承的 PATH 里: " + dir.error());
    return plain;
  }
  // Filled step by step and returned just when a branch completes; the early exits return `plain`
  // instead, so no half-prepared variables reach the shell.
  LoginShellStart start;
  start.env.emplace_back("KAVIO_TERM_TOOLS", tools);
  // What the start file stands in for, given back to the shell by it.
  auto keep_users = [&](const char* name, const char* as) {
    if (auto value = env_raw(name)) start.env.emplace_back(as, *value);
  };
  switch (kind) {
    case ShellKind::Bash:
    case ShellKind::Sh: {
      const fs::path file = *dir / (kind == ShellKind::Bash ? "start.bash" : "start.sh");
      // The shell expands ENV's value before it reads the file.
      if (file.string().find_first_of("$`\\\"") != std::string::npos) return plain;
      // A POSIX shell reads ENV only when it is interactive, so sh gets "-i" whichever mode was
      // asked for.
      start.args = kind == ShellKind::Bash ? std::vector<std::string>{"--posix", login}
                                           : std::vector<std::string>{"-i"};
      start.env.emplace_back("ENV", file.string());
      // ENV was replaced only in start.env, not in this process, so env_raw still finds the user's
      // own value here. When there is none, no entry is added.
      keep_users("ENV", "KAVIO_USER_ENV");
      if (kind == ShellKind::Bash) keep_users("BASHOPTS", "KAVIO_USER_BASHOPTS");
      break;
    }
    case ShellKind::Zsh:
      start.args = {login};
      start.env.emplace_back("ZDOTDIR", (*dir / "zsh").string());
      keep_users("ZDOTDIR", "KAVIO_USER_ZDOTDIR");
      break;
    case ShellKind::Other:
      return plain;
  }
  return start;
}

Command login_shell_command() {
  const std::string shell = login_shell_path();
  LoginShellStart start = login_shell_start(shell, ShellInteractive::ByTerminal);
  Command command(shell, std::move(start.args));
  for (auto& [name, value] : start.env) command.set_env(name, std::move(value));
  // With SHELL absent this repeats the last two steps of login_shell_path, so the value recorded
  // for the child names the program being started.
  if (!env_var("SHELL")) {
    std::string recorded = "/bin/sh";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) recorded = pw->pw_shell;
    command.set_env("SHELL", recorded);
  }
  return command;
}

void set_pty_path_env(Command& command) { set_command_path(command, augmented_path()); }

void openclaw_env(Command& command) {
  const std::string home = openclaw_home();
  std::error_code ec;
  fs::create_directories(home, ec);  // a tool that needs it reports the failure itself
  command.set_env("OPENCLAW_HOME", home);
  command.set_env("OPENCLAW_STATE_DIR", home);
  command.set_env("OPENCLAW_DISABLE_BONJOUR", "1");
}

void package_mirror_env(Command& command) {
  const std::string index(DEFAULT_PIP_INDEX);
  // pip reads PIP_INDEX_URL; uv reads UV_DEFAULT_INDEX, and UV_INDEX_URL is its older name for the
  // same setting.
  command.set_env("PIP_INDEX_URL", index);
  command.set_env("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  command.set_env("UV_INDEX_URL", index);
  command.set_env("UV_DEFAULT_INDEX", index);
}

void no_proxy_env(Command& command) {
  auto inherited = env_var("NO_PROXY");
  if (!inherited) inherited = env_var("no_proxy");
  std::string value(kLoopbackHosts);
  if (inherited && !trim_unicode(*inherited).empty()) value = *inherited + "," + std::string(kLoopbackHosts);
  command.set_env("NO_PROXY", value);
  command.set_env("no_proxy", value);
}

void apply_terminal_env(Command& command) {
  set_pty_path_env(command);
  command.set_env("TERM", "xterm-256color");
  openclaw_env(command);
  package_mirror_env(command);
  no_proxy_env(command);
}

std::string terminal_cwd(const std::optional<std::string>& cwd) {
  if (cwd) {
    std::string trimmed(trim_unicode(*cwd));
    std::error_code ec;
    // The error_code form makes a missing or unreachable folder simply false instead of throwing,
    // and the home folder is used.
    if (!trimmed.empty() && fs::is_directory(trimmed, ec)) return trimmed;
  }
  return utf8_lossy(home_dir().string());
}

// Splits on ASCII white space and compares the first word whole: "npm run dev" gives three words
// and passes, "npm; ls" fails because "npm;" is not in the list. Blank text is refused.
bool check_initial_command(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (words.empty()) return false;
  bool known = false;
  for (auto p : kStartPrograms) known = known || words[0] == p;
  if (!known) return false;
  for (std::size_t w = 1; w < words.size(); ++w) {
    if (!plain_word(words[w])) return false;
  }
  return true;
}

std::string next_terminal_id() {
  static std::mutex mutex;
  static std::uint64_t counter = 0;
  std::lock_guard lock(mutex);
  // Raised before it is formatted, so the first id is "t1"; the lock keeps two threads from
  // drawing the same number.
  ++counter;
  return fmt::format("t{}", counter);
}

}  // namespace kavio
