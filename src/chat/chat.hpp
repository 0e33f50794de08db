#pragma once
// The built-in chat engine ("kavio"): one turn talks to the maker cloud's
// chat-completions endpoint through curl, streams the answer to the page and
// runs the model's tool calls (media, files and commands inside the chat's
// work folder, under the safety rules and the user's approvals) until the
// model answers without tools. Every event passes through one sink, which
// journals the outcome of each tool step before the page sees it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using ChatEvent = nlohmann::json;
using ChatEventCallback = std::function<void(const ChatEvent&)>;

// The turn's work folder and whoever runs the turn (the page's channel, the
// self-test printer, the automation runner). One per turn, lent to every step.
struct ChatEventSink {
  std::optional<std::string> workspace;
  ChatEventCallback callback;
};

// Journals a tool step's outcome ("tool" with phase "result" or "error"),
// then hands the event unchanged to the callback. Never fails.
void emit_chat_event(const ChatEventSink& sink, const ChatEvent& event);
// The short, privacy-minded name of what a tool event touched, with every
// secret in it masked (a command's first word may be `KEY=value`).
std::string journal_target(const ChatEvent& event, const std::optional<std::string>& workspace);

inline constexpr int kChatToolStepLimit = 8;
inline constexpr std::string_view kToolStepLimitNote = "达到工具步数上限";
// Tool-call indices the model may use; fragments with a larger index are
// dropped instead of growing the list without bound.
inline constexpr std::size_t kMaxToolCallIndex = 63;


// The chat-completions address of the maker cloud.
std::string chat_completions_url();

// One turn, to its single "done" event. `messages` is used only when it is an
// array; `workspace` only when it names an existing folder; `approval_mode`
// defaults to "ask".
void run_chat_turn(const std::string& task_id, const nlohmann::json& messages, const std::string& model,
                   const std::string& api_key, const std::optional<std::string>& workspace,
                   const std::optional<std::string>& approval_mode, ChatEventCallback callback);

// Ends the task's running request and command, refuses its pending approvals
// and makes the turn stop before its next step. Nothing happens when the task
// runs nothing.
void interrupt_chat_turn(const std::string& task_id);

}  // namespace kavio
