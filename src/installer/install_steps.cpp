/*
 * Carries out the steps of an install recipe and decides beforehand whether each may run and from
 * where. run_install_steps sends every step to its handler in order and stops at the first
 * failure. Shell lines pass the classifier and the Windows check; npm and pip steps pass name and
 * address checks, then probes that pick a source that answers. Most child processes end up in
 * run_streaming, which gives them a CommandFolder when they have none and passes their output to
 * the sink line by line. Errors travel up as text, and SOURCES_UNREACHABLE has to arrive
 * unchanged, because the install engine compares it.
 */
#include "installer/install_steps.hpp"

#include <poll.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "installer/stack_detect.hpp"
#include "runtimes/env_components.hpp"
#include "runtimes/runtimes.hpp"
#include "lib/child_env.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/thread.hpp"
#include "safety/command_safety.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_lower_alpha(c) || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t kMaxPackageBytes = 119;
// A longer line reaches the handlers in run_streaming marked too_long and is dropped, so output
// without line breaks cannot flood the page.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::size_t kStderrTailBytes = 300;

// The first word of a command line, its quotes removed.
std::string first_word(std::string_view command) {
  std::size_t i = command.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return {};
  std::string word;
  char quote = 0;
  // Quotes may open and close inside a word, as in a shell: "C:\Program Files\x.exe" -v gives
  // C:\Program Files\x.exe. A backslash is kept as a plain character, which
  // is_windows_command_line depends on.
  for (; i < command.size(); ++i) {
    char c = command[i];
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

// A %NAME% reference: letters, digits, "_" and the "(x86)" of
// %ProgramFiles(x86)% between two percent signs.
bool has_cmd_variable(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    std::size_t j = i + 1;
    // A name must begin with a letter or "_" right after the percent sign, so "50% of 60%" does
    // not count while "%PATH%" does.
    if (j >= s.size() || !(is_alpha(s[j]) || s[j] == '_')) continue;
    while (j < s.size() && (is_alpha(s[j]) || is_digit(s[j]) || s[j] == '_' || s[j] == '(' || s[j] == ')')) ++j;
    if (j < s.size() && s[j] == '%') return true;
  }
  return false;
}

// A lone "&" outside quotes with a command after it.
bool has_cmd_then(std::string_view s) {
  // Tells cmd's "a & b" from uses of "&" that sh scripts are full of. "a && b" and "2>&1" are
  // passed over by the neighbour test, "sleep 5 &" because nothing follows, and any "&" between
  // quotes because it is text.
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != '&') continue;
    char prev = i > 0 ? s[i - 1] : ' ';
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (prev == '&' || prev == '>' || prev == '<' || next == '&' || next == '>') {
      if (next == '&') ++i;
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) return true;
  }
  return false;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// Text read from a child: whole lines, "\r" trimmed, invalid UTF-8 replaced.
std::string child_line(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  return utf8_lossy(raw);
}

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

// For messages only: the child gets its arguments as a list, without a shell. "<" and ">" stay
// unquoted so that a requirement such as name>=1.2 reads naturally; an empty argument is quoted
// because it would otherwise be invisible.
std::string display_args(const std::string& program, const std::vector<std::string>& args) {
  std::string out = program;
  for (const auto& a : args) {
    bool plain = !a.empty() && std::all_of(a.begin(), a.end(), [](char c) {
      return is_alpha(c) || is_digit(c) || std::string_view("@%+=:,./-_[]<>").find(c) != std::string_view::npos;
    });
    out += ' ';
    out += plain ? a : shell_quote(a);
  }
  return out;
}

// Registries compared without a trailing "/" and letter case of the host.
std::string registry_key(std::string_view url) {
  // The whole address is lowered, its path included. The key serves only for comparing and is
  // never used to connect.
  std::string s(trim_unicode(url));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return ascii_lower(s);
}

// A value of "npm config get": nothing for npm's words for "not set".
std::optional<std::string> npm_value(std::string_view raw) {
  // npm prints these words where a setting has no value; taken literally, "null" would be tried as
  // a proxy or registry.
  std::string value(trim_unicode(raw));
  if (value.empty() || value == "undefined" || value == "null" || value == "false") return std::nullopt;
  return value;
}

// Nothing comes back when npm could not be run within 30 seconds. A non-zero exit does come back,
// with standard error joined to the output, because read_npm_setup recognises a hidden proxy by
// npm's message.
std::optional<CommandOutput> npm_config_get(const std::vector<std::string>& keys) {
  auto folder = CommandFolder::create();
  if (!folder) return std::nullopt;
  Command cmd("npm", {"config", "get"});
  cmd.args(keys);
  child_command_env(cmd, portable_node_bin());
  cmd.cwd(folder->path());
  auto out = run_captured(std::move(cmd), std::chrono::seconds(30));
  if (!out) return std::nullopt;
  return CommandOutput{out->exit_code, out->out + out->err};
}

// Works out the candidate registries, keeps those that answer, and runs npm once for each until
// one succeeds. Only when they have all failed does the caller get an error, and it then names
// each registry with its own reason.
std::expected<void, std::string> run_npm_install(const Skill& manifest, const NpmInstallStep& step,
                                                 const InstallSink& sink, const InstallStepServices& services) {
  // The name first: a refused package never costs an npm start.
  if (auto ok = check_npm_package(step.package); !ok) return ok;
  const NpmSetup npm = services.npm_setup ? services.npm_setup() : read_npm_setup();
  auto attempts = npm_install_attempts(manifest, step, npm.registry);
  KAVIO_TRY_CHECK(attempts);
  const auto system_proxy = services.system_proxy ? services.system_proxy() : system_https_proxy();
  // choose_npm_route calls the log without testing it, so an empty one is replaced by a function
  // that does nothing.
  const auto log = services.log_detail ? services.log_detail : [](std::string_view) {};
  auto route = choose_npm_route(std::move(*attempts), npm, system_proxy, services.probe_source, log);
  // An error here may be SOURCES_UNREACHABLE, which must go up without a prefix.
  KAVIO_TRY_CHECK(route);
  for (const auto& note : route->notes) sink("out", note);

  std::vector<std::string> failures;
  for (std::size_t i = 0; i < route->attempts.size(); ++i) {
    const auto& attempt = route->attempts[i];
    if (i > 0) sink("out", fmt::format("npm 主源安装失败，切换备用源 {} 重试…", attempt.registry_label));
    Command cmd("npm", attempt.args);
    child_command_env(cmd, portable_node_bin());
    // Set after child_command_env, so that the proxy of the chosen route is the one npm sees. A
    // variable set earlier would be open to being replaced.
    for (const auto& [name, value] : route->env) cmd.set_env(name, value);
    auto ran = run_streaming(std::move(cmd), display_args("npm", attempt.args), sink);
    if (ran) return {};
    failures.push_back(fmt::format("{}: {}", attempt.registry_label, ran.error()));
  }
  return std::unexpected(fmt::format("npm 主源与备用源均安装失败：{}", fmt::join(failures, "；")));
}

// The checks that need no network come first: package name, index address, Python present. Then
// one probe round decides between a normal install, an attempt from the cache, and giving up.
std::expected<void, std::string> run_pip_install(const Skill& manifest, const PipInstallStep& step,
                                                 const InstallSink& sink, const InstallStepServices& services) {
  if (auto ok = check_pip_package(step.package); !ok) return ok;
  if (!is_whole_https_url(manifest.pip_index)) return std::unexpected(std::string("pip index 必须是 https（已拦截）"));
  auto python = portable_python3_bin();
  if (!python) return std::unexpected(std::string("便携 Python 未就绪"));

  auto probe = services.probe_url ? services.probe_url : probe_url_reachable;
  bool reachable = probe(manifest.pip_index);
  // The search ends at the first address that answers. Which one it was does not matter, since pip
  // is given the index and all the mirrors anyway.
  for (std::size_t i = 0; !reachable && i < std::size(pip_fallback_mirrors); ++i) {
    reachable = probe(std::string(pip_fallback_mirrors[i]));
  }
  if (!reachable) {
    // This asks whether there is any wheel at all, not whether it is the one needed. With an empty
    // cache pip could only run into timeouts; with a filled one it may try, and its own failure is
    // reported if the package is not there.
    if (!has_cached_wheel(pip_cache_dir(), 0)) {
      return std::unexpected(fmt::format(
          "pip 依赖源（{} 及兜底镜像）都连不上，且本地没有可复用的缓存：请检查网络后重试。", manifest.pip_index));
    }
    sink("out", "pip 依赖源暂时连不上，改用本地已缓存的 wheel 安装…");
  }

  auto args = pip_install_args(manifest, step);
  Command cmd(python->string(), args);
  child_command_env(cmd, portable_node_bin());
  if (auto ran = run_streaming(std::move(cmd), display_args("python", args), sink); !ran) return ran;

  // A test run with its own home must not change the PATH of the real user.
  if (auto sandbox = env_var("KAVIO_TEST_HOME"); sandbox && !sandbox->empty()) {
    sink("out", "测试沙箱中跳过用户 PATH 修改（便携 Python Scripts）");
  } else if (auto bin = portable_python_bin_dir()) {
    // The package is already installed at this point, so a PATH that cannot be changed is told to
    // the user and does not fail the step.
    auto added = services.add_to_shell_path ? services.add_to_shell_path(*bin) : add_dir_to_shell_path(*bin);
    if (added) sink("out", fmt::format("已把 {} 加入用户 PATH（hermes 等工具全局可用）", bin->string()));
    else sink("err", fmt::format("便携 Python Scripts 加入用户 PATH 失败（不致命）：{}", added.error()));
  }
  (void)patch_hermes_utils_shadow();
  return {};
}

// The safety check comes first, so a dangerous line is refused even when it is one for Windows. A
// Windows line that passes is skipped as a success, which lets a recipe shared between platforms
// carry on.
std::expected<void, std::string> run_run_step(const RunStep& step, const InstallSink& sink) {
  if (auto refusal = command_refusal(step.cmd, RefusedLine::RecipeStep)) return std::unexpected(*refusal);
  if (is_windows_command_line(step.cmd)) {
    sink("out", "跳过：这一步是 Windows 命令行，本平台不执行");
    return {};
  }
  return run_shell_streaming(step.cmd, portable_node_bin(), sink);
}

}  // namespace

// Nothing means the command may run. A line the classifier cannot judge is refused just as a
// dangerous one is; the two differ only in the text shown.
std::optional<CommandRefusal> refused_command(std::string_view command) {
  CommandVerdict verdict = classify_command(command, CommandSite::Install);
  if (verdict.kind == CommandClass::Unjudged) return CommandRefusal{.unjudged = true, .reason = verdict.reason};
  if (verdict.kind != CommandClass::Dangerous) return std::nullopt;
  // This site gets a line the classifier cannot judge as dangerous, with the
  // reason it could not; the chat's site gets the same line as Unjudged with
  // the same reason. Only then is there no pattern to name.
  if (!verdict.reason.empty()) {
    const CommandVerdict chat = classify_command(command, CommandSite::Chat);
    if (chat.kind == CommandClass::Unjudged && chat.reason == verdict.reason) {
      return CommandRefusal{.unjudged = true, .reason = std::move(verdict.reason)};
    }
    // Here the reason is the pattern that was found, which the message puts between backquotes.
    return CommandRefusal{.pattern = std::move(verdict.reason)};
  }
  return CommandRefusal{.unjudged = true};
}

// Turns a refusal into the sentence for the user, in the words that fit the place the command came
// from.
std::optional<std::string> command_refusal(std::string_view command, RefusedLine line) {
  auto refusal = refused_command(command);
  if (!refusal) return std::nullopt;
  struct Texts {
    std::string_view dangerous, unjudged, unjudged_because;
  };
  static constexpr Texts kTexts[] = {
      {"skill 步骤含危险命令（包含 `{}`），已拦截", "skill 步骤命令过长或过于复杂，无法判断是否安全，已拦截",
       "skill 步骤无法判断是否安全，已拦截：{}"},
      {"验证命令含危险命令（包含 `{}`），已拦截", "验证命令过长或过于复杂，无法判断是否安全，已拦截",
       "验证命令无法判断是否安全，已拦截：{}"},
      {"已拦截危险命令（包含 `{}`），拒绝执行", "命令过长或过于复杂，无法判断是否安全，拒绝执行",
       "无法判断命令是否安全，拒绝执行：{}"},
  };
  // The rows are picked by the enumerator's number, so their order must follow RefusedLine; a new
  // enumerator needs a new row, or this reads past the end.
  const Texts& texts = kTexts[static_cast<std::size_t>(line)];
  // The text is chosen while running, so fmt cannot check it when compiling: each text passed to
  // format must keep exactly one placeholder.
  if (!refusal->unjudged) return fmt::format(fmt::runtime(texts.dangerous), refusal->pattern);
  if (refusal->reason.empty()) return std::string(texts.unjudged);
  return fmt::format(fmt::runtime(texts.unjudged_because), refusal->reason);
}

// ---- a folder of each command's own

std::expected<CommandFolder, std::string> CommandFolder::create() {
  const fs::path base = kavio_home_dir() / "run";
  std::error_code ec;
  fs::create_directories(base, ec);
  // Nothing in the system's own folder is reached through a link.
  if (ec || !fs::is_directory(fs::symlink_status(base, ec))) {
    return std::unexpected(fmt::format("建临时目录失败: {}", ec ? ec.message() : base.string() + " 不是文件夹"));
  }
  // Set again at each call, so that a base folder created earlier with wider rights is closed to
  // other accounts as well.
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace, ec);
  std::string pattern = (base / "cmd-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X in place and creates the folder, so two commands
  // at the same time never share one. The string holds the real path only after this call.
  if (!::mkdtemp(pattern.data())) return std::unexpected(fmt::format("建临时目录失败: {}", std::strerror(errno)));
  return CommandFolder(fs::path(pattern));
}

// The path is cleared explicitly because a moved-from path has no promised value; were it left in
// place, two destructors would delete the same folder.
CommandFolder::CommandFolder(CommandFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

CommandFolder::~CommandFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // A command may have left a folder it cannot read or enter: give the
  // account its rights back on what is below, then remove it all. Links are
  // never followed (a link's target keeps its permissions).
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator enters a folder when it is incremented, so the rights given in the body come just
  // in time. An error ends the walk early, and remove_all below still removes what it can.
  for (fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  ec.clear();
  fs::remove_all(path_, ec);
}

// Judges by signs, any one of which is enough: a %NAME% reference, a first word that is a Windows
// path, file or program, "exit /b", or a lone "&" between commands. Both "npm.cmd -v" and "setx A
// b" count as Windows lines.
bool is_windows_command_line(std::string_view command) {
  static constexpr std::array<std::string_view, 6> programs = {"powershell", "pwsh", "cmd", "call", "winget", "setx"};
  static constexpr std::array<std::string_view, 4> suffixes = {".exe", ".cmd", ".bat", ".ps1"};
  if (has_cmd_variable(command)) return true;
  const std::string word = first_word(command);
  const std::string lower_word = ascii_lower(word);
  // Only the first word is looked at, so a backslash in a later argument, such as an escaped dot
  // in a grep pattern, does not count.
  if (word.find('\\') != std::string::npos) return true;
  if (word.size() >= 2 && is_alpha(word[0]) && word[1] == ':') return true;
  for (auto s : suffixes) {
    if (ends_with_ci(word, s)) return true;
  }
  if (std::find(programs.begin(), programs.end(), lower_word) != programs.end()) return true;
  if (ascii_lower(command).find("exit /b") != std::string::npos) return true;
  return has_cmd_then(command);
}

std::expected<void, std::string> check_npm_package(std::string_view package) {
  bool ok = !package.empty() && package.size() <= kMaxPackageBytes && package.find("..") == std::string_view::npos &&
            std::all_of(package.begin(), package.end(), [](char c) {
              return is_lower_alpha(c) || is_digit(c) || std::string_view("@./-_").find(c) != std::string_view::npos;
            });
  if (!ok) return std::unexpected(fmt::format("非法 npm 包名（已拦截）：{}", package));
  return {};
}

// Extras and a version bound pass, as in name[extra]>=1.2. A comma does not, so two bounds in one
// requirement are refused, and without "/", ":" and "@" neither a path nor an address gets
// through.
std::expected<void, std::string> check_pip_package(std::string_view package) {
  bool ok = !package.empty() && package.size() <= kMaxPackageBytes && package.find("..") == std::string_view::npos &&
            std::all_of(package.begin(), package.end(), [](char c) {
              return is_alpha(c) || is_digit(c) || std::string_view(".-_=<>[]").find(c) != std::string_view::npos;
            });
  if (!ok) return std::unexpected(fmt::format("非法 pip 包名（已拦截）：{}", package));
  return {};
}

// Accepts an address only if each character of it is accounted for: lower-case scheme, host name,
// optional port, then path and query. A user name before the host, a fragment, a bracketed IPv6
// host and blanks are all refused, the first because "@" is no host character.
bool is_whole_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  // With neither "/" nor "?" the end is npos: the authority is then all of the rest and the tail
  // is empty. From "host:8443/simple" come the host "host", the port "8443" and the tail
  // "/simple".
  std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  std::string_view host = authority;
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    // Digits only and at most five of them, so stoi below sees 99999 at the most and cannot throw.
    // An empty port after a colon is refused.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return false;
    if (const int n = std::stoi(std::string(port)); n < 1 || n > 65535) return false;
  }
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-') return false;
  if (!std::all_of(host.begin(), host.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '-'; })) {
    return false;
  }
  if (host.find("..") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c == '%') {
      auto hex = [](char h) { return is_digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'); };
      // The two hex digits must lie within the tail: "%2F" passes, "%2" at the end does not.
      if (i + 2 >= tail.size() || !hex(tail[i + 1]) || !hex(tail[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!(is_alpha(c) || is_digit(c) || std::string_view("-._~/?=&+:@,").find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// Lists the npm runs in the order they are to be tried: the recipe's registry, then the one npm is
// set up with. When both are the same there is one entry, since a second run would only repeat the
// first.
std::expected<std::vector<NpmAttempt>, std::string> npm_install_attempts(
    const Skill& manifest, const NpmInstallStep& step, const std::optional<std::string>& configured_registry) {
  const std::string& registry = manifest.npm_registry;
  // A registry the user has already set up for npm is accepted even without https, because npm
  // uses it on this machine anyway; any other has to be a whole https address.
  const bool is_configured = configured_registry && registry_key(*configured_registry) == registry_key(registry);
  if (!is_whole_https_url(registry) && !is_configured) {
    return std::unexpected(std::string("npm registry 必须是 https（已拦截）"));
  }
  auto args_for = [&](const std::optional<std::string>& reg) {
    std::vector<std::string> args = {"install", "-g", step.package};
    if (reg) args.push_back("--registry=" + *reg);
    // The proxy npm takes is chosen apart (choose_npm_route) and handed over
    // in its environment.
    args.insert(args.end(), {"--no-fund", "--no-audit"});
    if (step.with_optional) args.push_back("--include=optional");
    if (step.force) args.push_back("--force");
    // Under ~/.local: the package in lib/node_modules, its launchers in bin.
    if (auto home = env_var("HOME")) args.insert(args.end(), {"--prefix", *home + "/.local"});
    return args;
  };
  std::vector<NpmAttempt> out;
  out.push_back({registry, args_for(registry), registry});
  // The fall-back is the registry this machine's npm is set up with: npm is
  // then run without --registry, so it uses its own setting.
  if (!is_configured) {
    // When npm did not name its registry, the label is a general one and the registry stays empty.
    // choose_npm_route takes that as "cannot be checked".
    out.push_back({configured_registry.value_or("npm 默认源"), args_for(std::nullopt), configured_registry});
  }
  return out;
}

// pip searches the index and the extra ones in a single run, so unlike npm there is no list of
// attempts.
std::vector<std::string> pip_install_args(const Skill& manifest, const PipInstallStep& step) {
  std::vector<std::string> args = {"-m", "pip", "install", "-U", step.package, "-i", manifest.pip_index,
                                   "--prefer-binary", "--disable-pip-version-check", "--no-warn-script-location"};
  for (auto mirror : pip_fallback_mirrors) args.insert(args.end(), {"--extra-index-url", std::string(mirror)});
  if (step.force) args.push_back("--force-reinstall");
  return args;
}

// Starts the command, forwards its lines while it runs, and returns success only for exit code 0.
// The limit must be above zero: at zero the loop would send the "still running" line without end
// and never get to poll.
std::expected<void, std::string> run_streaming(Command command, const std::string& display,
                                               const InstallSink& sink, std::chrono::milliseconds quiet_limit) {
  // Declared out here so that the folder outlives the child, which is waited for before this
  // function returns. A command that brings its own working folder keeps it.
  std::optional<CommandFolder> folder;
  if (!command.working_dir()) {
    auto made = CommandFolder::create();
    KAVIO_TRY_CHECK(made);
    folder.emplace(std::move(*made));
    command.cwd(folder->path());
  }
  // With no standard input, a command that asks a question reads end of file instead of waiting
  // for an answer nobody can give.
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe).lifetime(ChildLifetime::EndsWithApp);
  auto child = spawn(command);
  if (!child) return std::unexpected(fmt::format("启动命令失败 `{}`: {}", display, child.error()));

  // Both streams are read on this thread, each line handed on as it is
  // written: npm and pip say what they wait for (retries, an unreachable
  // registry) on standard error, and the page must see it while they wait.
  std::vector<std::string> errors;
  // Each stream has its own reader, so half a line from one is never joined to a piece of the
  // other.
  LineReader out_reader(kMaxLineBytes), err_reader(kMaxLineBytes);
  // A command may work for minutes without a word (npm resolving a large
  // tree): the page hears every so often that it still runs.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  Clock::time_point last_line = started;
  auto send = [&](std::string_view text) {
    sink("out", text);
    last_line = Clock::now();
  };
  auto out_line = [&](const Line& line) {
    if (line.too_long) return true;
    std::string text = child_line(line.text);
    if (!blank(text)) send(text);
    return true;
  };
  auto err_line = [&](const Line& line) {
    if (line.too_long) return true;
    std::string text = child_line(line.text);
    if (!blank(text)) send(text);
    // Kept besides being shown, blank lines too, because the error text at the end is made from
    // standard error alone.
    errors.push_back(std::move(text));
    return true;
  };
  pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  std::string buffer(kReadBufferBytes, '\0');
  // Runs until both pipes have ended, which is not the same moment as the exit of the child.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_line);
    if (quiet >= quiet_limit) {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
      // send resets last_line, so the next such line is due a full limit later, and any real
      // output puts it off as well.
      send(fmt::format(fmt::runtime(STILL_RUNNING_LINE), secs));
      continue;
    }
    const int ready = ::poll(fds, 2, static_cast<int>((quiet_limit - quiet).count()));
    if (ready < 0) {
      // A signal is no reason to stop reading; the remaining time is worked out anew.
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP may arrive with data still in the pipe, so it leads to a read too. The stream ends
      // only when a read brings nothing.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto got = read_some(fds[i].fd, buffer.data(), buffer.size());
      if (got && *got > 0) {
        std::string_view chunk(buffer.data(), *got);
        i == 0 ? (void)out_reader.feed(chunk, out_line) : (void)err_reader.feed(chunk, err_line);
      } else {
        // Only the entry for poll is changed; the descriptor still belongs to the child object.
        fds[i].fd = -1;  // poll skips it from now on
      }
    }
  }
  // Hands over a last line that did not end in a line break.
  out_reader.finish(out_line);
  err_reader.finish(err_line);
  // Waiting comes after the pipes are drained. The other way round, a child with a full pipe would
  // block on writing while this side blocked on waiting.
  const int code = child->wait();
  if (code == 0) return {};
  std::string joined = fmt::format("{}", fmt::join(errors, "\n"));
  // The end of standard error usually names the cause. If nothing was written there, the command
  // itself stands in so that the message is not empty.
  std::string detail = blank(joined) ? display : tail_with_ellipsis(joined, kStderrTailBytes);
  return std::unexpected(fmt::format("命令退出码 {}：{}", code, detail));
}

// Leaves the working folder unset on purpose for run_streaming to supply; extra goes into the
// environment of the child.
std::expected<void, std::string> run_shell_streaming(const std::string& command_line,
                                                     const std::optional<fs::path>& extra,
                                                     const InstallSink& sink, std::chrono::milliseconds quiet_limit) {
  Command cmd = sh_command(command_line);
  child_command_env(cmd, extra);
  return run_streaming(std::move(cmd), command_line, sink, quiet_limit);
}

bool probe_url_reachable(const std::string& url) {
  return url_answers(url, std::chrono::seconds(6), std::chrono::seconds(10));
}

// ---- can the package sources be reached

SourceAnswer probe_source(const std::string& url, const std::optional<std::string>& proxy) {
  // Asks for headers only, with 5 seconds to connect and 8 in all. There is no option to fail on
  // HTTP errors, so a 404 still ends with exit code 0 and counts as reachable: the question is
  // whether a server is there.
  std::vector<std::string> args = {"-sS", "-I", "-o", "/dev/null", "--connect-timeout", "5", "-m", "8"};
  if (proxy) args.insert(args.end(), {"--proxy", *proxy});
  args.push_back(url);
  auto out = run_curl_output(args);
  // curl missing or not starting: nothing is known, and npm may still work.
  if (!out) return {.answered = true, .detail = out.error()};
  std::string detail = out->exit_code == 0 ? std::string("可达")
                                           : fmt::format("curl 退出码 {}：{}", out->exit_code,
                                                         tail_with_ellipsis(out->text, kStderrTailBytes));
  // 5: the proxy's name did not resolve; 6: the source's; 7: no connection;
  // 28: no answer in time; 56 with a 5xx to CONNECT: the proxy answered
  // that it cannot reach the source (a 407 there means it wants a password:
  // it is there).
  const int code = out->exit_code;
  // Exit codes outside this list count as an answer. With 60, a certificate curl does not accept,
  // something did reply, and npm gets its chance to try.
  const bool unreachable = code == 5 || code == 6 || code == 7 || code == 28 ||
                           (code == 56 && out->text.find("CONNECT tunnel failed, response 5") != std::string::npos);
  return {.answered = !unreachable, .detail = std::move(detail)};
}

// Asks all the sources at once, so six of them take about as long as the slowest and not the sum.
// The answers come back in the order of the asks, which choose_npm_route relies on. A probe handed
// in must bear being called from several threads together.
std::vector<SourceAnswer> probe_sources(const std::vector<SourceAsk>& asks, const SourceProbe& probe) {
  const SourceProbe ask_one = probe ? probe : probe_source;
  std::vector<SourceAnswer> answers(asks.size());
  std::vector<JoinableThread> threads;
  threads.reserve(asks.size());
  for (std::size_t i = 0; i < asks.size(); ++i) {
    // The list has its full size before the first thread starts and each thread writes only to its
    // own index, so no lock is needed. The index is captured by value because the loop changes it.
    threads.emplace_back("kv-probe", [&, i] { answers[i] = ask_one(asks[i].url, asks[i].proxy); });
  }
  for (auto& t : threads) t.join();
  return answers;
}

// Reads the registry and the proxy from npm's own settings. A failure is no error: the setup stays
// empty, and choose_npm_route then leaves the matter to npm.
NpmSetup read_npm_setup() {
  NpmSetup setup;
  auto out = npm_config_get({"registry", "https-proxy", "proxy"});
  if (out && out->exit_code != 0 && out->text.find("protected") != std::string::npos) {
    // npm keeps a proxy with a password to itself; the registry alone then.
    setup.proxy_hidden = true;
    out = npm_config_get({"registry"});
    // For a single key npm prints the bare value, while several keys give "key=value" lines; that
    // is why the whole text is the value here and the loop below splits.
    if (out && out->exit_code == 0) setup.registry = npm_value(out->text);
    return setup;
  }
  if (!out || out->exit_code != 0) return setup;
  std::optional<std::string> https_proxy, proxy;
  std::string_view text = out->text;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto eq = line.find('=');
    // Standard error is part of this text, so lines that are no settings are to be expected. The
    // split is at the first "=", which leaves later ones in the value.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_unicode(line.substr(0, eq));
    auto value = npm_value(line.substr(eq + 1));
    if (key == "registry") setup.registry = std::move(value);
    else if (key == "https-proxy") https_proxy = std::move(value);
    else if (key == "proxy") proxy = std::move(value);
  }
  // The registries are normally reached over https, so the proxy for https goes before the general
  // one.
  setup.proxy = https_proxy ? https_proxy : proxy;
  return setup;
}

// Picks one way to the registries, by npm's own proxy, the system's proxy or directly, and keeps
// the attempts that answer on it. The first way with at least one answer wins, even if a later one
// would reach more registries. Such a route carries the environment for npm and the notes for the
// page.
std::expected<NpmRoute, std::string> choose_npm_route(std::vector<NpmAttempt> attempts, const NpmSetup& npm,
                                                      const std::optional<std::string>& system_proxy,
                                                      const SourceProbe& probe,
                                                      const std::function<void(std::string_view)>& log) {
  struct Way {
    std::optional<std::string> proxy;
    std::vector<std::pair<std::string, std::string>> env;
    std::string note;  // the line the page gets when this way is taken
  };
  const bool npm_has_proxy = npm.proxy || npm.proxy_hidden;
  std::vector<Way> ways;
  if (npm_has_proxy) ways.push_back({npm.proxy, {}, ""});
  if (system_proxy) {
    const std::string url = "http://" + *system_proxy;
    ways.push_back({url, {{"npm_config_proxy", url}, {"npm_config_https_proxy", url}},
                    fmt::format("npm 经系统代理 {} 连接软件源", *system_proxy)});
  }
  ways.push_back({std::nullopt, {}, ""});
  if (npm_has_proxy) {
    // npm would go on using the proxy in its settings, so going direct means overriding it through
    // the environment. Without a proxy in npm this way needs neither variables nor a note.
    ways.back().env = {{"npm_config_proxy", "false"}, {"npm_config_https_proxy", "null"}};
    ways.back().note = "npm 配置里的代理连不上软件源，本次安装不经代理";
  }

  // What cannot be checked is left to npm: a proxy npm will not show, a
  // registry it cannot name.
  const bool checkable = !npm.proxy_hidden && std::all_of(attempts.begin(), attempts.end(),
                                                          [](const NpmAttempt& a) { return a.registry.has_value(); });
  // Returned without probing and without variables, so npm runs under its own settings and tries
  // each attempt in turn.
  if (!checkable) return NpmRoute{.attempts = std::move(attempts)};

  // The asks are grouped by way, with the attempts in order inside each group; the reading below
  // depends on this layout.
  std::vector<SourceAsk> asks;
  for (const auto& way : ways) {
    for (const auto& attempt : attempts) asks.push_back({*attempt.registry, way.proxy});
  }
  const std::vector<SourceAnswer> answers = probe_sources(asks, probe);
  // Every answer is logged, including those of ways not taken, so the log shows why a route was
  // chosen.
  for (std::size_t i = 0; i < asks.size(); ++i) {
    log(fmt::format("npm 源检查 {}（{}）：{}", asks[i].url, asks[i].proxy ? "经代理 " + *asks[i].proxy : "直连",
                    answers[i].detail));
  }
  for (std::size_t w = 0; w < ways.size(); ++w) {
    NpmRoute route;
    std::vector<std::string> left_out;
    for (std::size_t a = 0; a < attempts.size(); ++a) {
      // With two attempts the second way starts at 1 * 2 + 0 = 2, so answers[3] is its second
      // attempt.
      if (answers[w * attempts.size() + a].answered) route.attempts.push_back(attempts[a]);
      else left_out.push_back(fmt::format("npm 源 {} 连不上，跳过", attempts[a].registry_label));
    }
    if (route.attempts.empty()) continue;
    route.env = ways[w].env;
    if (!ways[w].note.empty()) route.notes.push_back(ways[w].note);
    // Only the sources skipped on the chosen way are told to the user; those of ways given up
    // earlier stay in the log.
    route.notes.insert(route.notes.end(), left_out.begin(), left_out.end());
    return route;
  }
  return std::unexpected(std::string(SOURCES_UNREACHABLE));
}

// Looks for any .whl file down to seven levels, the given folder being level 0, and stops at the
// first hit. A folder that is missing or cannot be opened counts as having none.
bool has_cached_wheel(const fs::path& folder, unsigned depth) {
  if (depth >= 7) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code e2;
    if (it->is_symlink(e2)) continue;  // a link loop must not make the search endless
    if (it->is_directory(e2)) {
      if (has_cached_wheel(it->path(), depth + 1)) return true;
    } else if (ascii_lower(it->path().extension().string()) == ".whl") {
      return true;
    }
  }
  return false;
}

std::expected<void, std::string> run_install_steps(const Skill& manifest, const std::vector<Step>& steps,
                                                   const InstallSink& sink) {
  return run_install_steps(manifest, steps, sink, {});
}

// Runs the steps in order and returns the first error as it is. Steps already done are not undone,
// so a repair pass starts from whatever they left.
std::expected<void, std::string> run_install_steps(const Skill& manifest, const std::vector<Step>& steps,
                                                   const InstallSink& sink,
                                                   const InstallStepServices& services) {
  for (const auto& step : steps) {
    sink("step", step_label(step));
    // The kind of step is settled when compiling. What no branch names falls to the last one, so a
    // new kind that is no RunStep fails to compile there until it gets its own branch.
    std::expected<void, std::string> result = std::visit(
        [&](const auto& s) -> std::expected<void, std::string> {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, EnsureNodeStep>) {
            return services.ensure_node ? services.ensure_node(manifest, s.min, sink)
                                        : ensure_portable_node(manifest, s.min, sink);
          } else if constexpr (std::is_same_v<T, EnsurePythonStep>) {
            return services.ensure_python ? services.ensure_python(manifest, sink) : ensure_python(manifest, sink);
          } else if constexpr (std::is_same_v<T, NpmInstallStep>) {
            return run_npm_install(manifest, s, sink, services);
          } else if constexpr (std::is_same_v<T, PipInstallStep>) {
            return run_pip_install(manifest, s, sink, services);
          } else {
            return run_run_step(s, sink);
          }
        },
        step);
    if (!result) return result;
  }
  return {};
}

// Performs no check on this platform: the answer is the fixed shape with empty lists. The keys
// must all be there because install_tool_from_manifest walks the three lists without testing for
// them.
ordered_json install_precheck() {
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["issues"] = ordered_json::array();
  out["fixed"] = ordered_json::array();
  out["warnings"] = ordered_json::array();
  return out;
}

}  // namespace kavio
