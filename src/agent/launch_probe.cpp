#include "agent/launch_probe.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/cli_command.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"

namespace kavio {

json probe_one_tool(const std::string& name) {
  const ResolvedProgram resolved = resolve_cli_program(name);
  json r{{"program", name}, {"resolved", resolved.program}};
  if (resolved.program == name) {
    r["via"] = "missing";
    r["found"] = false;
    r["multiline_ok"] = false;
    r["error"] = "没在这台机器上找到它";
    return r;
  }
  const std::string lower = ascii_lower(resolved.program);
  const bool shim = lower.ends_with(".cmd") || lower.ends_with(".bat");
  r["via"] = shim ? "shim" : "exe";
  r["found"] = true;
  Command c = new_command_with_args(resolved);
  c.arg("--kavio-launch-probe").arg("第一行\n第二行");
  c.stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null).lifetime(ChildLifetime::EndsWithApp);
  auto child = spawn(c);
  if (!child) {
    r["multiline_ok"] = false;
    r["error"] = child.error();
    return r;
  }
  child->kill(SIGKILL);
  child->wait();
  r["multiline_ok"] = true;
  r["error"] = nullptr;
  return r;
}

json launch_probe() { return json::array({probe_one_tool("claude"), probe_one_tool("codex")}); }

int print_launch_report(const json& results, std::FILE* out, std::FILE* err) {
  int failures = 0;
  // A member that is missing or no text reads as "", a missing program as "?".
  auto text = [](const json& r, const char* key) {
    if (r.is_object() && r.contains(key) && r[key].is_string()) return r[key].get<std::string>();
    return std::string(std::string_view(key) == "program" ? "?" : "");
  };
  auto flag = [](const json& r, const char* key) {
    return r.is_object() && r.contains(key) && r[key].is_boolean() && r[key].get<bool>();
  };
  const json entries = results.is_array() ? results : json::array();
  for (const auto& r : entries) {
    const std::string program = text(r, "program");
    fmt::print(out, "[{}] resolved = {}\n", program, text(r, "resolved"));
    fmt::print(out, "[{}] via      = {}\n", program, text(r, "via"));
    const bool found = flag(r, "found");
    if (found && text(r, "via") == "shim") {
      fmt::print(out, "[{}] ❌ 仍然解析到批处理壳 —— 多行提示词/专家 persona 会必炸\n", program);
      ++failures;
    } else if (found && flag(r, "multiline_ok")) {
      fmt::print(out, "[{}] ✅ 含换行的参数可以 spawn\n", program);
    } else if (found) {
      fmt::print(out, "[{}] ❌ spawn 失败: {}\n", program, text(r, "error"));
      ++failures;
    } else {
      fmt::print(out, "[{}] 跳过实跑：这台机器上没找到它（不算失败）\n", program);
    }
  }
  if (failures > 0) {
    fmt::print(err, "agent-launch-test: {} 个不合格\n", failures);
    return 1;
  }
  fmt::print(out, "agent-launch-test: 全部通过\n");
  return 0;
}

int run_agent_launch_self_test(const std::vector<std::string>&) {
  return print_launch_report(launch_probe(), stdout, stderr);
}

}  // namespace kavio
