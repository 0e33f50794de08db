#pragma once
// The read-only action `runtime.chat.inspect`: whether a turn runs right now,
// how long it has been silent and in which phase, and how the last turns
// ended, from `.chat-live.json` and the "turn end" lines of chat.log.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

inline constexpr std::string_view kNoChatLogBlocker =
    "这台机器上还没有对话日志：要么是 0.9.88 之前的版本（那时这条路一个字节都不写），要么是从没用过对话面板。查不到不等于没问题。";

nlohmann::json inspect_chat_turns();
// The last "turn end" lines of a log tail, newest first, at most 10.
nlohmann::json parse_turn_end_lines(std::string_view tail);
void bind_chat_inspect_action();

}  // namespace kavio
