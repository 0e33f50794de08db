#pragma once
// A read-only command that the kernel sandbox stops is not left to fail
// there. When it is known to need the network or a write before it runs
// (safety/sandbox_needs.hpp), or the sandbox recorded that it refused it one,
// the chat asks the user once whether to run it outside the sandbox. Yes runs
// it as a command the user approved runs; no tells the model in one line why
// it did not run. The texts of the question and of the refusal are all here.
//
// The question states only what Kavio knows, never what the command printed
// (a command can print "Bad system call" or a made-up "Permission denied: …"
// about any file):
// - "needs the network" when the sandbox's watch ended a process of it for
//   an internet socket, however the command ended (a pipeline that carries
//   on ends well with that part missing), or, on a kernel without the watch,
//   when the command's own process was ended by SIGSYS;
// - refused changes (writes, and changes of mode, owner, times or
//   attributes), each by the file the watch recorded it lands on and no
//   other (platform/sandbox_watch.hpp): the file a hard link or a symbolic
//   link reaches, the file a rename replaces, a new file by its final name;
//   with how many more it refused than its record names, whether it refused
//   one whose file it could not make out (said so in those words, never as
//   not knowing why), and whether it refused changes to the command's own
//   temporary files. Only when the command failed, or went on with a new
//   file the sandbox only stood in for: one that did its work without the
//   write (a log it could not keep) is not asked about;
// - otherwise, when Kavio knows only that it failed in the sandbox, exactly
//   that (kUnknownStopReason), with no reason or file at all.
// When the unknown question is worth asking: under the watch, when the
// command failed and the watch saw a write it could not make out (the one
// refusal it cannot name). On a kernel without the watch, when the command
// failed and what it printed reads like a refusal (permission denied, a
// read-only file system, a bad system call): the text only decides whether
// to ask, never what the question says, so a command that fakes one gets a
// truthful question at worst. An ordinary failure ("cat missing.txt" with
// "No such file") is not a question: the model gets its output as always.
//
// Every run outside on the strength of a question is judged as the command
// it now is (judge_outside_run): before the question, which then names what
// the project would make it start ("注意：这个项目的 .npmrc 设置了 npm 要运行
// 的程序（git=…）…"), and again right before the run. When the second
// judgement differs from the one the user was shown (a setting planted while
// the question waited), the yes does not count: the user is asked again with
// the new judgement, a few times at most.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "chat/tools.hpp"
#include "platform/sandbox_watch.hpp"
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
inline constexpr std::string_view kChangeStoppedReason = "这条命令在沙箱里改文件的权限、属主、时间或扩展属性被拒绝了。";
inline constexpr std::string_view kUnnamedStopReason = "这条命令在沙箱里有改动被拒绝了，Kavio 说不出改的是哪个文件。";
inline constexpr std::string_view kUnknownStopReason =
    "这条命令在沙箱里没能完成（Kavio 不知道具体原因），在沙箱外运行也许可以。";

// The approval's details: {"tool": "run_command", "command", "needs":
// "network", "write" or "unknown", "reason", and for a write: "where" when a
// file is known (the first one), "more_where" (the further files written,
// each once, for a page that knows no "changes") and
// "changes" (each file as {"file", "change": "write", "mode", "owner",
// "times", "attributes", "hard_link", "symlink" or "replace", and "via": the
// link's own name, or the file put in its place, when there is one}, in the
// same order) when there are any, "not_named" (refused changes the record
// did not name), "unnamed": true (one whose file the sandbox could not make
// out) and "temp_changes": true (changes of the command's own temporary
// files) when so; and "warnings" (the sentences of `outside`) with
// "warning_kinds" (each as {"kind", and its values by name},
// project_config.hpp) when there are any}.
nlohmann::json leave_sandbox_details(const std::string& command, const SandboxNeed& need, NeedSeen seen,
                                     const OutsideRun& outside);
// The model's one line when the user did not let the command out.
std::string leave_sandbox_refused_line(const SandboxNeed& need, NeedSeen seen);
// The model's line when the project kept changing under the questions.
inline constexpr std::string_view kJudgementKeptChanging =
    "没有执行：询问期间这个项目的设置一再变化，Kavio 没有在沙箱外运行这条命令。";

// What the end of a sandboxed run that ended on its own shows the sandbox
// refused it, by the rules above: `record` is what the watch saw,
// `wait_status` how the command's process ended, `output` what it printed
// (read only without a watch, and only to decide whether to ask). Nothing
// when it ended well or nothing points at the sandbox.
std::optional<SandboxNeed> sandbox_refusal(const SandboxRecord& record, int wait_status, std::string_view output);

// Runs a command that auto mode sends to the sandbox, or asks to run it
// outside when the sandbox would stop it (or did); the tool result text.
std::string run_sandboxed_or_ask(const std::string& command, const ChatToolContext& ctx);

// A read-only command that asks only because of what its project names
// (auto mode, where the sandbox works): the question names what was found,
// and a yes runs it outside only as judged when the user said it. The tool
// result text.
std::string ask_to_run_read_only(const std::string& command, const ChatToolContext& ctx);

}  // namespace kavio
