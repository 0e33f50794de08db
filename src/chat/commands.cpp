/*
 * Connects the page to the chat engine: each handler reads its arguments by name, hands them on
 * and replies null. What a turn produces reaches the page as events on the channel given with the
 * send. An interrupt names its turn by the task id used there, an approval only by its own id.
 */
#include "chat/commands.hpp"

#include <nlohmann/json.hpp>

#include "agent/turn_events.hpp"
#include "chat/chat.hpp"
#include "chat/safety.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "chat";

CommandReply cmd_chat_send(const CommandCall& call) {
  const auto& a = call.args;
  auto task = a.get<std::string>("taskId");
  KAVIO_TRY_CHECK(task);
  auto messages = a.get<json>("messages");
  KAVIO_TRY_CHECK(messages);
  auto model = a.get<std::string>("model");
  KAVIO_TRY_CHECK(model);
  auto key = a.get<std::string>("apiKey");
  KAVIO_TRY_CHECK(key);
  auto workspace = a.get_optional<std::string>("workspace");
  KAVIO_TRY_CHECK(workspace);
  // Both optionals may be empty; an absent mode becomes "ask" in run_chat_turn.
  auto mode = a.get_optional<std::string>("approvalMode");
  KAVIO_TRY_CHECK(mode);
  auto channel = a.channel("onEvent");
  KAVIO_TRY_CHECK(channel);
  // Captured by value, so the turn relies on neither `call` nor this function's locals.
  return await_blocking(
      [task = *task, messages = *messages, model = *model, key = *key, workspace = *workspace, mode = *mode,
       channel = *channel]() -> CommandReply {
        run_chat_turn(task, messages, model, key, workspace, mode,
                      [channel](const ChatEvent& e) { send_turn_event(channel, e); });
        // Reached only after run_chat_turn returns; the null says nothing of the turn's outcome.
        return ordered_json(nullptr);
      },
      "对话调度失败: {}");
}

CommandReply cmd_chat_interrupt(const CommandCall& call) {
  auto task = call.args.get<std::string>("taskId");
  KAVIO_TRY_CHECK(task);
  interrupt_chat_turn(*task);
  return ordered_json(nullptr);
}

CommandReply cmd_chat_approve(const CommandCall& call) {
  auto id = call.args.get<std::string>("approvalId");
  KAVIO_TRY_CHECK(id);
  auto approved = call.args.get<bool>("approved");
  KAVIO_TRY_CHECK(approved);
  // A refusal takes this path too, as `false`.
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
