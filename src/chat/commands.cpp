#include "chat/commands.hpp"

#include <nlohmann/json.hpp>

#include "agent/turn_events.hpp"
#include "chat/chat.hpp"
#include "chat/safety.hpp"
#include "host/commands.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "chat";

CommandReply cmd_chat_send(const CommandCall& call) {
  const auto& a = call.args;
  auto task = a.get<std::string>("taskId");
  if (!task) return std::unexpected(task.error());
  auto messages = a.get<json>("messages");
  if (!messages) return std::unexpected(messages.error());
  auto model = a.get<std::string>("model");
  if (!model) return std::unexpected(model.error());
  auto key = a.get<std::string>("apiKey");
  if (!key) return std::unexpected(key.error());
  auto workspace = a.get_optional<std::string>("workspace");
  if (!workspace) return std::unexpected(workspace.error());
  auto mode = a.get_optional<std::string>("approvalMode");
  if (!mode) return std::unexpected(mode.error());
  auto channel = a.channel("onEvent");
  if (!channel) return std::unexpected(channel.error());
  return await_blocking(
      [task = *task, messages = *messages, model = *model, key = *key, workspace = *workspace, mode = *mode,
       channel = *channel]() -> CommandReply {
        run_chat_turn(task, messages, model, key, workspace, mode,
                      [channel](const ChatEvent& e) { send_turn_event(channel, e); });
        return ordered_json(nullptr);
      },
      "对话调度失败: {}");
}

CommandReply cmd_chat_interrupt(const CommandCall& call) {
  auto task = call.args.get<std::string>("taskId");
  if (!task) return std::unexpected(task.error());
  interrupt_chat_turn(*task);
  return ordered_json(nullptr);
}

CommandReply cmd_chat_approve(const CommandCall& call) {
  auto id = call.args.get<std::string>("approvalId");
  if (!id) return std::unexpected(id.error());
  auto approved = call.args.get<bool>("approved");
  if (!approved) return std::unexpected(approved.error());
  answer_approval(*id, *approved);
  return ordered_json(nullptr);
}

}  // namespace

void wire_chat() {
  register_command(kOwner, "chat_send", cmd_chat_send);
  register_command(kOwner, "chat_interrupt", cmd_chat_interrupt);
  register_command(kOwner, "chat_approve", cmd_chat_approve);
}

}  // namespace kavio
