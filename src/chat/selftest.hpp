#pragma once
// `--chat-test`: one built-in chat turn without a window, its events printed.
#include <optional>
#include <string>
#include <vector>

#include "chat/chat.hpp"

namespace kavio {

inline constexpr std::string_view kChatTestDefaultPrompt = "你好，简单介绍下你自己";

void chat_selftest(const std::string& prompt, const std::optional<std::string>& workspace,
                   const std::optional<std::string>& system);
void print_chat_test_event(const ChatEvent& event);
// The switch's body: reads prompt, work folder and `--system` from the command
// line; always 0.
int run_chat_test(const std::vector<std::string>& args);

}  // namespace kavio
