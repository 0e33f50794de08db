#include "chat/sandbox_leave.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// The question's warnings: the Chinese sentences ("warnings", as before) and
// each as a kind with its values ("warning_kinds"), which the page words in
// its own language.
void add_warnings(nlohmann::json& details, const OutsideRun& outside) {
  if (outside.warnings.empty()) return;
  details["warnings"] = outside.warnings;
  nlohmann::json kinds = nlohmann::json::array();
  for (const WarningParts& parts : outside.warning_parts) {
    nlohmann::json kind{{"kind", parts.kind}};
    for (const auto& [name, value] : parts.values) kind[name] = value;
    kinds.push_back(std::move(kind));
  }
  details["warning_kinds"] = std::move(kinds);
}

// What a failure that the sandbox may have caused tends to print: the texts
// of EACCES, EROFS and EPERM as the C library and the common runtimes print
// them (also in Chinese), and how parents report a child ended by SIGSYS.
// Read only on a kernel without the watch, and only to decide whether to
// ask; never shown and never a reason.
constexpr std::array<std::string_view, 14> kRefusalLike = {
    "Permission denied", "Read-only file system", "Operation not permitted", "EACCES", "EROFS", "EPERM",
    "权限不够",          "只读文件系统",          "不允许的操作",            "Bad system call", "错误的系统调用",
    "signal SIGSYS",     "signal 31",             "Signals.SIGSYS"};

// How many times one command may be asked about before Kavio gives up on a
// project that keeps changing under the question.
constexpr int kMostQuestions = 3;

bool reads_like_refusal(std::string_view output) {
  return std::any_of(kRefusalLike.begin(), kRefusalLike.end(),
                     [&](std::string_view t) { return output.find(t) != std::string_view::npos; });
}

std::string_view reason_text(const SandboxNeed& need, NeedSeen seen) {
  switch (need.kind) {
    case SandboxNeedKind::Network:
      return seen == NeedSeen::BeforeRun ? kNeedsNetworkReason : kNetworkStoppedReason;
    case SandboxNeedKind::Write:
      return seen == NeedSeen::BeforeRun ? kNeedsWriteReason : kWriteStoppedReason;
    case SandboxNeedKind::Unknown:
      return kUnknownStopReason;
  }
  return kUnknownStopReason;
}

std::string_view needs_word(SandboxNeedKind kind) {
  switch (kind) {
    case SandboxNeedKind::Network:
      return "network";
    case SandboxNeedKind::Write:
      return "write";
    case SandboxNeedKind::Unknown:
      return "unknown";
  }
  return "unknown";
}

// A file the sandbox named, as text for the model and the page: its name is
// bytes the command chose, and one that is not UTF-8 would not go into the
// next request at all.
std::string file_text(const fs::path& file) { return utf8_lossy(file.string()); }

// "联网", "写入 <file>、<file>" or "写文件": what the command needed, for the
// model, with the count of refused writes the sandbox did not name.
std::string need_words(const SandboxNeed& need) {
  if (need.kind == SandboxNeedKind::Network) return "联网";
  if (need.where.empty()) return "写文件";
  std::string words = "写入 " + file_text(need.where);
  for (const fs::path& p : need.also) words += "、" + file_text(p);
  if (need.not_named > 0) words += fmt::format("（另有 {} 次被拒绝的写入没有列出）", need.not_named);
  return words;
}

ChatEvent refused_event(const std::string& command) {
  return {{"kind", "tool"},
          {"name", "run_command"},
          {"phase", "error"},
          {"command", command},
          {"message", kRefusedOrTimedOut}};
}

// The end of asking to run a command outside the sandbox.
struct OutsideAnswer {
  enum Kind { Ran, Refused, KeptChanging } kind = Refused;
  std::string result;  // Ran: the run's tool result
};

// Asks with the details made from the judgement of the command as it stands;
// a yes runs it outside only when the judgement right before the run is the
// one the question showed, else the user is asked again with the new one.
OutsideAnswer ask_and_run_outside(const std::string& command,
                                  const std::function<nlohmann::json(const OutsideRun&)>& details_of,
                                  const ChatToolContext& ctx) {
  const fs::path folder(*ctx.workspace);
  OutsideRun shown = judge_outside_run(command, folder);
  for (int asked = 0; asked < kMostQuestions; ++asked) {
    if (!request_approval(ctx.task_id, details_of(shown), *ctx.sink)) return {OutsideAnswer::Refused, {}};
    // The folder may have changed while the user was asked.
    OutsideRun now = judge_outside_run(command, folder);
    if (now == shown) {
      return {OutsideAnswer::Ran, run_chat_command(ctx.task_id, command, *ctx.workspace, ctx.api_key, *ctx.sink,
                                                   ctx.turn, CommandIsolation::None)};
    }
    shown = std::move(now);
  }
  return {OutsideAnswer::KeptChanging, {}};
}

// Asks once (again only when the project changed under the question); yes
// runs the command as an approved one runs, no gives the model the line
// (after what the sandboxed run printed, when it ran).
std::string ask_to_leave(const std::string& command, const SandboxNeed& need, NeedSeen seen,
                         const std::string& sandboxed_result, const ChatToolContext& ctx) {
  const OutsideAnswer answer = ask_and_run_outside(
      command, [&](const OutsideRun& outside) { return leave_sandbox_details(command, need, seen, outside); }, ctx);
  if (answer.kind == OutsideAnswer::Ran) return answer.result;
  emit_chat_event(*ctx.sink, refused_event(command));
  const std::string line = answer.kind == OutsideAnswer::KeptChanging ? std::string(kJudgementKeptChanging)
                                                                      : leave_sandbox_refused_line(need, seen);
  return sandboxed_result.empty() ? line : sandboxed_result + "\n" + line;
}

}  // namespace

nlohmann::json leave_sandbox_details(const std::string& command, const SandboxNeed& need, NeedSeen seen,
                                     const OutsideRun& outside) {
  nlohmann::json details{{"tool", "run_command"},
                         {"command", command},
                         {"needs", needs_word(need.kind)},
                         {"reason", reason_text(need, seen)}};
  if (!need.where.empty() && need.kind == SandboxNeedKind::Write) {
    details["where"] = file_text(need.where);
    if (!need.also.empty()) {
      nlohmann::json more = nlohmann::json::array();
      for (const fs::path& p : need.also) more.push_back(file_text(p));
      details["more_where"] = std::move(more);
    }
    if (need.not_named > 0) details["not_named"] = need.not_named;
  }
  add_warnings(details, outside);
  return details;
}

std::string leave_sandbox_refused_line(const SandboxNeed& need, NeedSeen seen) {
  if (need.kind == SandboxNeedKind::Unknown) {
    return "这条命令在沙箱里没能完成（Kavio 不知道具体原因），用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。";
  }
  if (seen == NeedSeen::BeforeRun) {
    return fmt::format("没有执行：这条命令要{}，自动模式的沙箱不允许，用户没有同意在沙箱外运行。", need_words(need));
  }
  return fmt::format("这条命令在沙箱里{}被拦下，用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。",
                     need_words(need));
}

std::optional<SandboxNeed> sandbox_refusal(const SandboxRecord& record, int wait_status, std::string_view output) {
  // A process of it was ended for the network: what it printed is missing
  // that part, however the command ended ("curl … | jq" ends well).
  if (record.watched && record.network) return SandboxNeed{SandboxNeedKind::Network, {}};
  // A refused write that did not stop the command (a log it could not keep)
  // is no reason to run it again.
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return std::nullopt;
  if (record.watched) {
    if (!record.refused_writes.empty()) {
      const auto& named = record.refused_writes;
      return SandboxNeed{SandboxNeedKind::Write, named.front(), {named.begin() + 1, named.end()},
                         record.refused_not_named};
    }
    if (record.unnamed_write) return SandboxNeed{SandboxNeedKind::Unknown, {}};
    return std::nullopt;
  }
  // Without the watch: the kernel's own end of the command's process (the
  // shell, or the program it became) is the one signal the sandbox gives.
  // An exit code of 159 is not: any command can exit with it.
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGSYS) return SandboxNeed{SandboxNeedKind::Network, {}};
  if (reads_like_refusal(output)) return SandboxNeed{SandboxNeedKind::Unknown, {}};
  return std::nullopt;
}

std::string run_sandboxed_or_ask(const std::string& command, const ChatToolContext& ctx) {
  const std::string& folder = *ctx.workspace;
  // Known before: not run in the sandbox first, where it would only fail.
  if (auto need = sandbox_need_before_run(command, folder)) {
    return ask_to_leave(command, *need, NeedSeen::BeforeRun, {}, ctx);
  }
  ChatCommandRun run = run_chat_command_checked(ctx.task_id, command, folder, ctx.api_key, *ctx.sink, ctx.turn,
                                                CommandIsolation::Sandbox);
  if (!run.refused || (ctx.turn && ctx.turn->interrupted.load())) return std::move(run.result);
  return ask_to_leave(command, *run.refused, NeedSeen::AtRun, run.result, ctx);
}

std::string ask_to_run_read_only(const std::string& command, const ChatToolContext& ctx) {
  const OutsideAnswer answer = ask_and_run_outside(
      command,
      [&](const OutsideRun& outside) {
        nlohmann::json details{{"tool", "run_command"}, {"command", command}};
        add_warnings(details, outside);
        return details;
      },
      ctx);
  if (answer.kind == OutsideAnswer::Ran) return answer.result;
  emit_chat_event(*ctx.sink, refused_event(command));
  return answer.kind == OutsideAnswer::KeptChanging ? std::string(kJudgementKeptChanging) : "用户拒绝了这条命令。";
}

}  // namespace kavio
