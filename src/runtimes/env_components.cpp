/*
 * Runs the Node.js step and then the Git check, turning each outcome into a text of one
 * EnvToolsResult, so that a failure in the first does not keep the second from running. Both
 * report through emit_optimize_env_line while they work. The Node.js step comes from the services
 * or from a process-wide cell that has to be filled beforehand; the Git check reads the os-release
 * text only after a failure, to word its advice. The shadow repair at the end stands apart and
 * shares only read_text.
 */
#include "runtimes/env_components.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "platform/hook_cell.hpp"
#include "platform/machine_facts.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

HookCell<EnvNodeStep> node_step;

// A shell's status for "command not found".
constexpr int kShellNotFound = 127;

// A file that cannot be opened reads as empty text, which the Git advice takes as an unknown
// distribution.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Expects a lower-case id. The lists match whole ids only, so a short one such as "ol" or "pop"
// does not catch longer names; just the SUSE names also match by prefix.
std::optional<std::string> command_for_id(const std::string& id) {
  static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> families = {
      {{"debian", "ubuntu", "linuxmint", "pop", "raspbian", "elementary", "kali", "deepin", "uos", "zorin"},
       "sudo apt install git"},
      {{"fedora", "rhel", "centos", "rocky", "almalinux", "ol", "amzn", "openeuler", "anolis"},
       "sudo dnf install git"},
      {{"arch", "manjaro", "endeavouros", "garuda", "artix"}, "sudo pacman -S git"},
      {{"suse", "opensuse", "sles", "sled"}, "sudo zypper install git"},
  };
  for (const auto& [ids, command] : families) {
    for (std::string_view known : ids) {
      if (id == known) return std::string(command);
    }
  }
  // "opensuse-leap", "opensuse-tumbleweed", "sles_sap"…
  if (id.starts_with("opensuse") || id.starts_with("sles")) return "sudo zypper install git";
  return std::nullopt;
}

// A path in the services is the sole source, even when it does not exist; otherwise the first of
// the two files that exists is taken, empty or not.
std::string os_release_text(const EnvComponentServices& services) {
  if (!services.os_release.empty()) return read_text(services.os_release);
  std::error_code ec;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (fs::exists(file, ec)) return read_text(file);
  }
  return {};
}

// "git --version" through the shell with the child environment: "ok", or why
// not with how to install it.
std::string check_git(const AppHandle& app, const EnvComponentServices& services) {
  auto emit = [&](std::string_view line) { emit_optimize_env_line(app, "git", line); };
  auto out = run_shell_with_env("git --version");
  if (out && out->exit_code == 0) {
    emit(GIT_READY_LINE);
    return "ok";
  }
  const std::string advice = git_install_advice(os_release_text(services));
  std::string why;
  // The order matters: the exit code may be read only once out is known to hold a result.
  if (!out) {
    why = fmt::format("无法检查 Git（{}）", out.error());
  } else if (out->exit_code == kShellNotFound) {
    why = "未检测到 Git";
  } else {
    why = fmt::format("Git 无法运行（git --version 退出码 {}）", out->exit_code);
  }
  emit(fmt::format("{} —— {}，装好后再试一次", why, advice));
  return fmt::format("fail: {}，{}", why, advice);
}

}  // namespace

ordered_json env_tools_result_to_json(const EnvToolsResult& result) {
  ordered_json out = ordered_json::object();
  out["node"] = result.node;
  out["git"] = result.git;
  out["pwsh"] = result.pwsh;
  out["command_guard"] = result.command_guard;
  return out;
}

EnvNodeStep set_env_node_step(EnvNodeStep step) { return node_step.exchange(std::move(step)); }

// Ids are tried in order, so the distribution's own ID wins over its relatives: with ID=foo and
// ID_LIKE="rhel fedora", "foo" finds nothing and "rhel" gives the dnf command.
std::optional<std::string> git_install_command(std::string_view os_release_text) {
  std::vector<std::string> ids;
  if (auto id = os_release_value(os_release_text, "ID")) ids.push_back(lower(*id));
  if (auto like = os_release_value(os_release_text, "ID_LIKE")) {
    std::istringstream words(lower(*like));
    for (std::string word; words >> word;) ids.push_back(word);
  }
  for (const auto& id : ids) {
    if (auto command = command_for_id(id)) return command;
  }
  return std::nullopt;
}

std::string git_install_advice(std::string_view os_release_text) {
  if (auto command = git_install_command(os_release_text)) return fmt::format("请在终端运行「{}」安装", *command);
  return "请用系统的包管理器安装 git";
}

void emit_optimize_env_line(const AppHandle& app, std::string_view /*phase*/, std::string_view line) {
  // Parentheses outside, because braces could make a one-element JSON array; braces inside,
  // because parentheses there would declare a function.
  const json payload(std::string{line});
  if (app) {
    app.desktop().emit_event(std::string(OPTIMIZE_ENV_EVENT), payload);
  } else {
    emit_event(std::string(OPTIMIZE_ENV_EVENT), payload);
  }
}

EnvToolsResult install_env_components(const AppHandle& app) {
  return install_env_components(app, EnvComponentServices{});
}

EnvToolsResult install_env_components(const AppHandle& app, const EnvComponentServices& services) {
  EnvToolsResult result;

  auto manifest = services.load_manifest ? services.load_manifest() : load_install_manifest();
  if (!manifest) {
    result.node = "fail: " + manifest.error();
  } else {
    EnvNodeStep ensure = services.ensure_node ? services.ensure_node : node_step.get();
    if (!ensure) {
      result.node = fmt::format("fail: {}", NODE_STEP_MISSING_TEXT);
    } else {
      // Holds app by reference, so the step must not keep the sink beyond this call.
      const ArchiveSink sink = [&app](std::string_view phase, std::string_view line) {
        emit_optimize_env_line(app, phase, line);
      };
      auto ready = ensure(*manifest, std::nullopt, sink);
      result.node = ready ? std::string("ok") : "fail: " + ready.error();
    }
  }

  result.git = check_git(app, services);
  return result;
}

std::optional<std::string> patch_hermes_utils_shadow() {
  auto python = portable_python3_bin();
  if (!python) return std::nullopt;
  return patch_hermes_utils_shadow(*python);
}

// Python prefers a package folder to a module file of the same name in one directory, so utils/
// hides utils.py until it is gone.
std::optional<std::string> patch_hermes_utils_shadow(const fs::path& python3_program) {
  const fs::path site = python3_program.parent_path() / "Lib" / "site-packages";
  const fs::path pkg = site / "utils";
  const fs::path init = pkg / "__init__.py";
  const fs::path module = site / "utils.py";
  std::error_code ec;
  // Both must be there: without utils.py nothing is hidden, and removing the folder would leave no
  // utils at all.
  if (!fs::exists(init, ec) || !fs::exists(module, ec)) return std::nullopt;
  const std::string text = read_text(init);
  if (text.find("def fast_safe_load(") != std::string::npos && text.find("def atomic_replace(") != std::string::npos) {
    return std::nullopt;
  }
  fs::remove_all(pkg, ec);
  if (ec) return fmt::format("删除挡路的 Hermes utils shim 包失败: {}", ec.message());
  return std::nullopt;
}

}  // namespace kavio
