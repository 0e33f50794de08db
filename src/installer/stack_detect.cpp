#include "installer/stack_detect.hpp"

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/apps.hpp"
#include "platform/process.hpp"
#include "platform/system_proxy.hpp"
#include "providers/driver_status.hpp"

namespace kavio {

ordered_json cmd_probe_json(const CmdProbe& probe) {
  ordered_json o;
  o["found"] = probe.found;
  o["version"] = probe.version ? ordered_json(*probe.version) : ordered_json(nullptr);
  return o;
}

CmdProbe probe_command(const std::string& name, std::chrono::milliseconds limit) {
  // As command_version, with a time limit: the name quoted so that it is never
  // read as shell syntax, standard output then standard error, the first line.
  Command cmd = sh_command(shell_quote(name) + " --version");
  child_command_env(cmd, portable_node_bin());
  cmd.stdin_mode(Stdio::Null);
  cmd.group(ProcessGroup::Own);
  auto out = run_captured(std::move(cmd), limit);
  if (!out || out->timed_out || out->exit_code != 0) return {};
  std::string text = utf8_lossy(out->out) + utf8_lossy(out->err);
  std::string_view first = std::string_view(text).substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return CmdProbe{true, std::string(trim_unicode(first))};
}

ordered_json stack_detect_json(const StackDetect& s) {
  ordered_json o;
  o["node"] = cmd_probe_json(s.node);
  o["npm"] = cmd_probe_json(s.npm);
  o["claude"] = cmd_probe_json(s.claude);
  o["codex"] = cmd_probe_json(s.codex);
  o["git"] = cmd_probe_json(s.git);
  o["claude_desktop"] = s.claude_desktop;
  o["codex_app"] = s.codex_app;
  o["portable_node"] = s.portable_node;
  o["system_proxy"] = s.system_proxy ? ordered_json(*s.system_proxy) : ordered_json(nullptr);
  return o;
}

std::optional<std::string> scutil_value(std::string_view text, std::string_view key) {
  while (true) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    if (line.starts_with(key)) {
      std::size_t first = line.find(':');
      if (first == std::string_view::npos) return std::nullopt;
      std::string_view rest = line.substr(first + 1);
      return std::string(trim_unicode(rest.substr(0, rest.find(':'))));
    }
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string> https_proxy_from_report(std::string_view report) {
  if (scutil_value(report, "HTTPSEnable") != std::optional<std::string>("1")) return std::nullopt;
  auto host = scutil_value(report, "HTTPSProxy");
  auto port = scutil_value(report, "HTTPSPort");
  if (!host || !port) return std::nullopt;
  return *host + ":" + *port;
}

StackDetect probe_tool_stack() {
  StackDetect s;
  s.node = probe_command("node");
  s.npm = probe_command("npm");
  s.claude = probe_command("claude");
  s.codex = probe_command("codex");
  s.git = probe_command("git");
  // The applications folder, then the user's own (only when HOME is set).
  s.claude_desktop = find_app_bundle("Claude").has_value();
  s.codex_app = codex_app_installed();
  s.portable_node = portable_node_bin().has_value();
  s.system_proxy = system_https_proxy();
  return s;
}

std::optional<std::string> system_https_proxy() {
  auto report = system_proxy_report([](Command& cmd) { child_command_env(cmd); });
  if (!report) return std::nullopt;
  return https_proxy_from_report(*report);
}

std::expected<json, std::string> inspect_tool_stack(const json&) {
  auto reply = parse_json(json_compact(stack_detect_json(probe_tool_stack())));
  if (!reply) return std::unexpected("serialize_action_result: " + reply.error());
  return std::move(*reply);
}

}  // namespace kavio
