#pragma once
// Which steps of the chat's tools are refused, run at once, or wait for the
// user: the approval modes over the command classifier's verdicts
// (safety/command_safety.hpp), the approval request with its time limit, and
// the page's answer to it.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "chat/chat.hpp"
#include "safety/command_safety.hpp"

namespace kavio {

inline constexpr std::string_view kRefusedOrTimedOut = "用户拒绝或超时";

// Sends the approval event (the details with "kind" and "id" added) and waits
// for the page's answer; true only when it approved in time. An interrupt of
// the task refuses it at once.
bool request_approval(const std::string& task_id, nlohmann::json details, const ChatEventSink& sink);
// The page's answer; ids that are not (or no longer) waiting change nothing.
void answer_approval(const std::string& approval_id, bool approved);
// Refuses every approval the task is waiting for.
void refuse_task_approvals(const std::string& task_id);

// 180 s; tests shorten it. Returns the previous limit.
std::chrono::milliseconds set_approval_wait_for_tests(std::chrono::milliseconds limit);

enum class StepDecision { Run, Ask };
// Whether a write (`write_file`, `edit_file`) asks in this approval mode.
bool write_needs_approval(std::string_view mode);
// For a command that is not dangerous: "full" runs it; "auto" runs it when it
// is read-only and the project in `folder` names no program for its tool to
// start (a repository's core.fsmonitor, say); every other mode asks.
StepDecision command_decision(std::string_view mode, const CommandVerdict& verdict,
                              const std::filesystem::path& folder);

}  // namespace kavio
