// Where the page runs and how it hands things to the desktop: get_env,
// launch_app, open_dir_external, allow_fs_preview, hide_to_tray; and the
// registration of the whole family of shell desktop commands.
#include "shell/shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "lib/try.hpp"
#include "platform/hook_cell.hpp"
#include "shell/detail.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/opener.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

HookCell<ToolUseRecorder> g_tool_use_recorder;

void record_tool_use(const std::string& tool, const std::string& how) {
  if (auto recorder = g_tool_use_recorder.get()) recorder(tool, how);
}


// A terminal window in a folder: a one-off script that puts the tool folders
// on PATH, changes to the folder and becomes the user's interactive login shell.
std::expected<void, std::string> open_terminal_in_folder(const std::string& folder_text) {
  // Blank text, a missing folder or a plain file all fall back to the home folder, so the terminal
  // opens somewhere instead of failing.
  std::string trimmed(trim_unicode(folder_text));
  std::error_code ec;
  fs::path folder = trimmed;
  if (trimmed.empty() || !fs::is_directory(folder, ec)) folder = home_dir();

  // The PATH every child gets, the portable Node.js (and what npm put there) first.
  const std::string path_value = child_path_value(portable_node_bin());

  // Three sources in turn: SHELL from the environment, the login shell in the user's passwd entry,
  // then /bin/sh. An empty SHELL counts as unset.
  std::string shell = env_var("SHELL").value_or("");
  if (shell.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) shell = pw->pw_shell;
  }
  if (shell.empty()) shell = "/bin/sh";

  // The process id and this counter together keep script names apart: two windows opened by
  // process 70 get kavio_term_70_0.command and kavio_term_70_1.command, so a second window does
  // not replace a script the first has yet to run.
  static std::atomic<std::uint64_t> counter{0};
  fs::path script = shell_detail::system_temp_dir() /
                    fmt::format("kavio_term_{}_{}.command", ::getpid(), counter.fetch_add(1));
  std::string text = "#!/bin/sh\n";
  text += "export PATH=" + shell_quote(path_value) + "\n";
  // The folder was checked before the script was written, but it can vanish or refuse entry before
  // the script runs; the shell then starts in $HOME.
  text += "cd " + shell_quote(folder.string()) + " || cd \"$HOME\"\n";
  text += "exec " + shell_quote(shell) + " -il\n";
  if (auto written = write_file_atomic_with_mode(script, text, 0700); !written) {
    return std::unexpected("写终端启动脚本失败: " + written.error());
  }
  if (auto started = open_terminal_running(script); !started) {
    return std::unexpected("启动独立终端失败: " + started.error());
  }
  return {};
}

// ---------------------------------------------------------------- command bodies

CommandReply cmd_get_env(const CommandCall& call) { return shell_detail::app_env_json(call.app.args()); }

// The launch is counted only after it succeeded: KAVIO_TRY returns the error first, so a failed
// start never reaches the recorder.
CommandReply cmd_launch_app(const CommandCall& call) {
  auto app = call.args.get<std::string>("app");
  KAVIO_TRY_CHECK(app);
  KAVIO_TRY(launch_desktop_app(*app));
  record_tool_use(*app, "gui");
  return json();
}

CommandReply cmd_open_dir_external(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  auto app = call.args.get<std::string>("app");
  KAVIO_TRY_CHECK(app);

  const std::string trimmed(trim_unicode(*path));
  if (trimmed.empty()) return std::unexpected(std::string("还没选文件/文件夹"));
  std::error_code ec;
  const bool is_file = fs::is_regular_file(fs::path(trimmed), ec);
  // Only the terminal branch uses this: for /a/b.txt it opens in /a, while the other branches hand
  // on the path itself.
  const std::string folder = is_file ? fs::path(trimmed).parent_path().string() : trimmed;

  // Default construction means success, so a branch that assigns nothing, such as a Finder open
  // that worked, ends in a null reply.
  std::expected<void, std::string> done;
  if (*app == "explorer") {
    // A file is shown in its folder, since the default application would open the file's contents;
    // a folder, or a path that does not exist, goes to the default opener.
    if (is_file) {
      done = reveal_in_finder(trimmed);
    } else if (auto opened = open_with_default_app(trimmed); !opened) {
      done = std::unexpected("打开 Finder 失败：" + opened.error());
    }
  } else if (*app == "reveal") {
    done = reveal_in_finder(trimmed);
  } else if (*app == "vscode" || *app == "cursor") {
    const std::string program = *app == "vscode" ? "code" : "cursor";
    if (!start_program(program, {trimmed})) {
      done = std::unexpected(fmt::format("没找到 {}，请确认已安装并加入 PATH", program));
    }
  } else if (*app == "terminal") {
    done = open_terminal_in_folder(folder);
  } else if (*app == "gitbash") {
    done = std::unexpected(std::string("Git Bash 仅 Windows 可用"));
  } else {
    done = std::unexpected(fmt::format("不支持的打开方式：{}", *app));
  }
  KAVIO_TRY_CHECK(done);
  return json();
}

CommandReply cmd_allow_fs_preview(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  const std::string trimmed(trim_unicode(*path));
  if (trimmed.empty()) return std::unexpected(std::string("空路径"));

  // The folder and everything below it, as received and as resolved: the
  // asset protocol checks the resolved path of every request.
  auto allow = [&](fs::path folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    call.app.desktop().allow_asset_path(text == "/" ? "/**" : text + "/**");
  };
  std::error_code ec;
  fs::path given = fs::absolute(fs::path(trimmed), ec);
  if (ec) given = trimmed;
  allow(given);
  if (fs::path resolved = fs::canonical(given, ec); !ec && resolved != given.lexically_normal()) allow(resolved);
  return json();
}

CommandReply cmd_hide_to_tray(const CommandCall& call) {
  (void)call.app.desktop().hide_window("main");  // gone or hidden already: nothing to do
  return json();
}

}  // namespace

// ---------------------------------------------------------------- shared operations

void set_tool_use_recorder(ToolUseRecorder recorder) { g_tool_use_recorder.set(std::move(recorder)); }

std::expected<fs::path, std::string> locate_app_bundle() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("定位当前程序失败: " + ec.message());
  return shell_detail::locate_app_bundle_from(exe);
}

std::expected<void, std::string> launch_desktop_app(const std::string& id) {
  struct App {
    std::string_view id;
    std::string_view name;
  };
  static constexpr App kApps[] = {
      {"codex-app", "Codex"}, {"clawx", "ClawX"}, {"hermes-app", "Hermes"}, {"ravo-switch", "ravo-switch"}};

  // Starts out as the refusal for an unknown id; a match in the table or one of the two special
  // ids below replaces it.
  std::expected<void, std::string> result = std::unexpected(fmt::format("未知应用 {}", id));
  bool known = false;
  for (const App& app : kApps) {
    if (app.id != id) continue;
    known = true;
    if (auto started = launch_application(std::string(app.name)); started) {
      result = {};
    } else {
      result = std::unexpected(fmt::format("启动 {} 失败: {}", app.name, started.error()));
    }
    break;
  }
  // These two ids have no entry in kApps and are not launched here; they get a message of their
  // own in place of the general refusal.
  if (!known && id == "omnidesk") result = std::unexpected(std::string("Omnidesk 电脑管家目前仅支持 Windows"));
  if (!known && id == "openclaw-webui") result = std::unexpected(std::string("请在「我的 AI」点 OpenClaw 网页版打开"));

  topic_log("launch", result ? fmt::format("启动 {} ✓", id) : fmt::format("启动 {} ✗ {}", id, result.error()));
  return result;
}

int run_launch_test(const std::vector<std::string>& args) {
  // A switch without an id becomes the empty string, which matches no entry in kApps; the test
  // then prints the unknown-app error and returns 1.
  const std::string id = switch_value(args, "--launch-test").value_or("");
  if (auto launched = launch_desktop_app(id); !launched) {
    std::fprintf(stderr, "launch-test 失败: %s\n", launched.error().c_str());
    return 1;
  }
  std::printf("launched %s\n", id.c_str());
  return 0;
}

std::expected<void, std::string> reveal_in_finder(const std::string& path) {
  if (auto shown = reveal_in_file_manager(path); !shown) return std::unexpected("在 Finder 中显示失败：" + shown.error());
  return {};
}

std::expected<void, std::string> open_path_external(const std::string& path) {
  if (auto opened = open_with_default_app(path); !opened) return std::unexpected("打开文件夹失败：" + opened.error());
  return {};
}

void wire_shell() {
  for (auto& [name, body] : shell_detail::desktop_shell_command_bodies()) register_command("shell", name, std::move(body));
  shell_detail::bind_shell_actions();
}

namespace shell_detail {

BodyList desktop_shell_command_bodies() {
  BodyList out;
  add_env_commands(out);
  add_task_commands(out);
  add_file_commands(out);
  add_guide_commands(out);
  add_browser_commands(out);
  add_integration_commands(out);
  add_report_bug_command(out);
  return out;
}

void add_env_commands(BodyList& out) {
  out.emplace_back("get_env", cmd_get_env);
  out.emplace_back("launch_app", cmd_launch_app);
  out.emplace_back("open_dir_external", cmd_open_dir_external);
  out.emplace_back("allow_fs_preview", cmd_allow_fs_preview);
  out.emplace_back("hide_to_tray", cmd_hide_to_tray);
}

// ---------------------------------------------------------------- arguments

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view description) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, description);
}

std::string os_error_text(int error) { return std::strerror(error); }

fs::path system_temp_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // temp_directory_path fails when the folder it picks, from TMPDIR for one, is not a directory;
  // /tmp stands in then.
  if (ec || tmp.empty()) return "/tmp";
  return tmp;
}

// ---------------------------------------------------------------- environment

std::optional<std::string> opened_dir_from_args(const std::vector<std::string>& args) {
  // The bound leaves out a last argument, which could have no value after it. For --open-dir ""
  // --open-dir /x the first pair is skipped and /x is returned.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--open-dir") continue;
    if (!args[i + 1].empty()) return args[i + 1];
    ++i;  // the empty value is skipped; the walk goes on after it
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> locate_app_bundle_from(const fs::path& executable) {
  // Climbs one parent at a time: /opt/K.app/Contents/MacOS/k yields /opt/K.app. The root is its
  // own parent, which ends the walk for an absolute path; a relative one ends when its parent is
  // empty.
  for (fs::path p = executable; !p.empty();) {
    if (p.extension() == ".app") return p;
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  // With no .app above it, /usr/bin/k gives /usr/bin, while a bare file name has no parent and is
  // an error.
  fs::path parent = executable.parent_path();
  if (parent.empty()) return std::unexpected(std::string("当前程序无父目录"));
  return parent;
}

// Both paths are resolved through links first, and one that cannot be resolved counts as not
// inside. The comparison goes name by name, so /h/.kavio2/x is not inside /h/.kavio, as a plain
// text prefix would claim; a folder is inside itself.
bool bundle_inside(const fs::path& bundle, const fs::path& folder) {
  std::error_code ec;
  fs::path b = fs::canonical(bundle, ec);
  if (ec) return false;
  fs::path f = fs::canonical(folder, ec);
  if (ec) return false;
  auto bi = b.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++bi) {
    // Running out of bundle names first means the bundle lies above the folder; that test must
    // precede the dereference.
    if (bi == b.end() || *bi != *fi) return false;
  }
  return true;
}

ordered_json app_env_json(const std::vector<std::string>& args) {
  bool local = false;
  if (auto bundle = locate_app_bundle()) local = bundle_inside(*bundle, kavio_home_dir());
  // A record: its members in their declared order.
  ordered_json env = ordered_json::object();
  env["running_from_local"] = local;
  env["install_dir"] = utf8_lossy(kavio_home_dir().string());
  env["context_menu_registered"] = false;
  auto opened = opened_dir_from_args(args);
  env["opened_dir"] = opened ? ordered_json(*opened) : ordered_json();
  // The pages' macOS branch is the one this build serves (through its Linux
  // stand-ins); reports that describe the machine say "linux".
  env["platform"] = "macos";
  env["home_dir"] = find_home_dir().value_or(fs::path()).string();
  env["demo_uninstaller"] = false;
  return env;
}

}  // namespace shell_detail
}  // namespace kavio
