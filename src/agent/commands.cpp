#include "agent/commands.hpp"

#include <nlohmann/json.hpp>

#include "agent/chat_inspect.hpp"
#include "agent/cli_turns.hpp"
#include "agent/launch_probe.hpp"
#include "agent/live_turns.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/try.hpp"
#include "term/sessions.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "agent";

CommandReply send_turn(CliEngine engine, const CommandCall& call) {
  const auto& a = call.args;
  TurnRequest req;
  auto task = a.get<std::string>("taskId");
  KAVIO_TRY_CHECK(task);
  auto prompt = a.get<std::string>("prompt");
  KAVIO_TRY_CHECK(prompt);
  auto cwd = a.get_optional<std::string>("cwd");
  KAVIO_TRY_CHECK(cwd);
  auto model = a.get_optional<std::string>("model");
  KAVIO_TRY_CHECK(model);
  auto system = a.get_optional<std::string>("system");
  KAVIO_TRY_CHECK(system);
  auto channel = a.channel("onEvent");
  KAVIO_TRY_CHECK(channel);
  req.task_id = *task;
  req.prompt = *prompt;
  req.cwd = *cwd;
  req.model = *model;
  req.system = *system;
  const char* failure =
      engine == CliEngine::Claude ? "claude 任务调度失败: {}" : "codex 任务调度失败: {}";
  return await_blocking(
      [engine, req = std::move(req), channel = *channel]() -> CommandReply {
        KAVIO_TRY(run_cli_turn(engine, req, channel));
        return ordered_json(nullptr);
      },
      failure);
}

CommandReply interrupt_turn(CliEngine engine, const CommandCall& call) {
  auto task = call.args.get<std::string>("taskId");
  KAVIO_TRY_CHECK(task);
  interrupt_cli_turn(engine, *task);
  return ordered_json(nullptr);
}

CommandReply reset_session(LockedMap<std::string>& sessions, const CommandCall& call) {
  auto task = call.args.get<std::string>("taskId");
  KAVIO_TRY_CHECK(task);
  forget_session(sessions, *task);
  return ordered_json(nullptr);
}

CommandReply cmd_list_running(const CommandCall&) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list_terminal_sessions()) {
    if (!s.tool) continue;
    ordered_json item;
    item["tool"] = *s.tool;
    item["session_id"] = s.id;
    out.push_back(std::move(item));
  }
  return out;
}

CommandReply cmd_agent_launch_probe(const CommandCall&) {
  auto r = await_blocking([]() -> CommandReply { return ordered_json(launch_probe()); }, "{}");
  if (!r) return ordered_json::array();
  return r;
}

}  // namespace

void wire_agent() {
  register_command(kOwner, "claude_send", [](const CommandCall& c) { return send_turn(CliEngine::Claude, c); });
  register_command(kOwner, "codex_send", [](const CommandCall& c) { return send_turn(CliEngine::Codex, c); });
  register_command(kOwner, "claude_interrupt",
                   [](const CommandCall& c) { return interrupt_turn(CliEngine::Claude, c); });
  register_command(kOwner, "codex_interrupt",
                   [](const CommandCall& c) { return interrupt_turn(CliEngine::Codex, c); });
  register_command(kOwner, "claude_reset", [](const CommandCall& c) { return reset_session(claude_sessions(), c); });
  register_command(kOwner, "codex_reset", [](const CommandCall& c) { return reset_session(codex_sessions(), c); });
  register_command(kOwner, "list_running", cmd_list_running);
  register_command(kOwner, "agent_launch_probe", cmd_agent_launch_probe);
  bind_chat_inspect_action();
  set_startup_job(startup_slot::kEndOrphanedTurns, [](const AppHandle&) { end_orphaned_turns(); });
}

}  // namespace kavio
