#pragma once
// A read-only command that the kernel sandbox stops is not left to fail
// there. When it is known to need the network or a write before it runs
// (safety/sandbox_needs.hpp), or its end shows that the sandbox refused it
// one, the chat asks the user once whether to run it outside the sandbox.
// Yes runs it as a command the user approved runs; no tells the model in one
// line why it did not run. The texts of the question and of the refusal are
// all here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "chat/tools.hpp"
#include "safety/sandbox_needs.hpp"

namespace kavio {

// Whether the need was known before the run or shown by its end.
enum class NeedSeen { BeforeRun, AtRun };

// The reasons the page shows with the question (fixed texts, so the page can
// translate them; the file a write goes to travels beside them as "where").
inline constexpr std::string_view kNeedsNetworkReason = "这条命令要联网，自动模式的沙箱里不能联网。";
inline constexpr std::string_view kNeedsWriteReason = "这条命令要写文件，自动模式的沙箱里只能读。";
inline constexpr std::string_view kNetworkStoppedReason = "这条命令在沙箱里要联网，被拦下了。";
inline constexpr std::string_view kWriteStoppedReason = "这条命令在沙箱里写文件被拒绝了。";

// The approval's details: {"tool": "run_command", "command", "needs":
// "network" or "write", "reason", and "where" when the file is known}.
nlohmann::json leave_sandbox_details(const std::string& command, const SandboxNeed& need, NeedSeen seen);
// The model's one line when the user did not let the command out.
std::string leave_sandbox_refused_line(const SandboxNeed& need, NeedSeen seen);

// What the end of a sandboxed run that ended on its own shows the sandbox
// refused it: the network when the kernel ended a process of it for opening
// an internet socket (stopped_for_network of its wait status, or a parent's
// report of such an end in the output: "Bad system call", "died of signal
// 31"), a write when it failed naming a refused write (permission denied,
// read-only file system, operation not permitted) of a file this user could
// write outside the sandbox. `output` is what the run printed; `workspace`
// resolves relative names; names inside `scratch` (the run's own writable
// folder) do not count. Nothing when it ended well.
std::optional<SandboxNeed> sandbox_refusal(int wait_status, std::string_view output,
                                           const std::filesystem::path& workspace,
                                           const std::filesystem::path& scratch);

// Runs a command that auto mode sends to the sandbox, or asks to run it
// outside when the sandbox would stop it (or did); the tool result text.
std::string run_sandboxed_or_ask(const std::string& command, const ChatToolContext& ctx);

}  // namespace kavio
