#pragma once
// Which steps of the chat's tools are refused, run at once, or wait for the
// user: the approval modes over the command classifier's verdicts
// (safety/command_safety.hpp), the approval request with its time limit, and
// the page's answer to it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "chat/chat.hpp"
#include "chat/state.hpp"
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

enum class StepDecision { Run, RunSandboxed, Ask, Stop };
// Whether a write (`write_file`, `edit_file`) of `target` (resolved inside
// the work folder `folder`) asks in this approval mode: always in "ask"; in
// "auto" when it goes into a repository's control folder (.git, wherever a
// .git file points, a core.hooksPath folder, the files of a bare repository
// at the work folder's root such as HEAD, config, objects/ and refs/), whose
// settings and hooks run later outside every check; never otherwise.
bool write_needs_approval(std::string_view mode, const std::filesystem::path& folder,
                          const std::filesystem::path& target);
// For a command that is not dangerous: "full" runs it as it is, but stops a
// line the classifier could not judge (too long or too involved); "auto" runs
// a read-only one, whose project in `folder` names no program for its tool to
// start (a repository's core.fsmonitor, say), inside the kernel sandbox, and
// asks for it when this kernel has none; every other case asks.
StepDecision command_decision(std::string_view mode, const CommandVerdict& verdict,
                              const std::filesystem::path& folder);

// What the chat says when auto mode must ask for every command because the
// kernel cannot sandbox one; once per turn (see first_sandbox_notice).
inline constexpr std::string_view kNoSandboxNotice =
    "本机内核不支持 Landlock 沙箱，自动模式下每条命令都会先征求你的同意。";
// Whether this step of the turn should say kNoSandboxNotice: auto mode on a
// kernel without the sandbox, and the turn has not said it yet. A step
// without a turn always says it.
bool first_sandbox_notice(std::string_view mode, const std::shared_ptr<ChatTurnState>& turn);

// A line "full" mode stops instead of running: the event's message and the
// model's tool result.
inline constexpr std::string_view kUnjudgedMessage = "命令过长或过于复杂，无法判断是否安全，已停止";
inline constexpr std::string_view kUnjudgedResult =
    "这条命令太长或太复杂，Kavio 无法判断它是否安全，没有执行。请拆成几条简单的命令再分别运行。";

}  // namespace kavio
