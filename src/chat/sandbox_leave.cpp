#include "chat/sandbox_leave.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>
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

// Whether a change writes (the name or the contents of a file), as opposed
// to changing its mode, owner, times or attributes.
bool writes(SandboxChange change) {
  switch (change) {
    case SandboxChange::Mode:
    case SandboxChange::Owner:
    case SandboxChange::Times:
    case SandboxChange::Attributes:
      return false;
    default:
      return true;
  }
}

std::string_view reason_text(const SandboxNeed& need, NeedSeen seen) {
  switch (need.kind) {
    case SandboxNeedKind::Network:
      return seen == NeedSeen::BeforeRun ? kNeedsNetworkReason : kNetworkStoppedReason;
    case SandboxNeedKind::Write: {
      if (seen == NeedSeen::BeforeRun) return kNeedsWriteReason;
      const auto& c = need.changes;
      if (std::any_of(c.begin(), c.end(), [](const SandboxRefused& r) { return writes(r.change); })) {
        return kWriteStoppedReason;
      }
      if (!c.empty() || need.private_changes) return kChangeStoppedReason;
      return need.unnamed ? kUnnamedStopReason : kWriteStoppedReason;
    }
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

std::string_view change_word(SandboxChange change) {
  switch (change) {
    case SandboxChange::Write:
      return "write";
    case SandboxChange::Mode:
      return "mode";
    case SandboxChange::Owner:
      return "owner";
    case SandboxChange::Times:
      return "times";
    case SandboxChange::Attributes:
      return "attributes";
    case SandboxChange::HardLink:
      return "hard_link";
    case SandboxChange::Symlink:
      return "symlink";
    case SandboxChange::Replace:
      return "replace";
  }
  return "write";
}

// A file the sandbox named, as text for the model and the page: its name is
// bytes the command chose, and one that is not UTF-8 would not go into the
// next request at all.
std::string file_text(const fs::path& file) { return utf8_lossy(file.string()); }

// One refused change in the model's words.
std::string change_words(const SandboxRefused& r) {
  const std::string file = file_text(r.file);
  const std::string via = file_text(r.via);
  switch (r.change) {
    case SandboxChange::Write:
      return "写入 " + file;
    case SandboxChange::Mode:
      return fmt::format("改 {} 的权限", file);
    case SandboxChange::Owner:
      return fmt::format("改 {} 的属主", file);
    case SandboxChange::Times:
      return fmt::format("改 {} 的时间", file);
    case SandboxChange::Attributes:
      return fmt::format("改 {} 的扩展属性", file);
    case SandboxChange::HardLink:
      return via.empty() ? fmt::format("给 {} 建硬链接", file) : fmt::format("在 {} 建 {} 的硬链接", via, file);
    case SandboxChange::Symlink:
      return fmt::format("在 {} 建指向 {} 的符号链接", via, file);
    case SandboxChange::Replace:
      return via.empty() ? "替换 " + file : fmt::format("用 {} 替换 {}", via, file);
  }
  return "写入 " + file;
}

// "联网", "写入 <file>、<file>，改 <file> 的权限" or "写文件": what the
// command needed, for the model, with the count of refused changes the
// sandbox did not name and those it could not.
std::string need_words(const SandboxNeed& need) {
  if (need.kind == SandboxNeedKind::Network) return "联网";
  std::vector<std::string> phrases;
  bool after_write = false;
  for (const SandboxRefused& r : need.changes) {
    if (r.change == SandboxChange::Write && after_write) {
      phrases.back() += "、" + file_text(r.file);
      continue;
    }
    phrases.push_back(change_words(r));
    after_write = r.change == SandboxChange::Write;
  }
  if (need.private_changes) phrases.emplace_back("改它自己临时文件夹里文件的权限、属主、时间或扩展属性");
  if (phrases.empty()) return need.unnamed ? "改文件（Kavio 说不出是哪个文件）" : "写文件";
  std::string words = fmt::format("{}", fmt::join(phrases, "，"));
  if (need.not_named > 0) {
    // The count is of every kind of change; "写入" only when every one named writes.
    const auto& c = need.changes;
    const bool all_writes = std::all_of(c.begin(), c.end(), [](const SandboxRefused& r) { return writes(r.change); });
    words += fmt::format("（另有 {} 次被拒绝的{}没有列出）", need.not_named, all_writes ? "写入" : "改动");
  }
  if (need.unnamed) words += "，还有 Kavio 说不出是哪个文件的改动";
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
  if (need.kind == SandboxNeedKind::Write) {
    if (!need.changes.empty()) {
      const std::string where = file_text(need.changes.front().file);
      details["where"] = where;
      // The further files written, each once, for a page that knows only
      // writes (one with "changes" words each change itself).
      nlohmann::json more = nlohmann::json::array();
      nlohmann::json changes = nlohmann::json::array();
      for (const SandboxRefused& r : need.changes) {
        const std::string file = file_text(r.file);
        if (writes(r.change) && file != where && std::find(more.begin(), more.end(), file) == more.end()) {
          more.push_back(file);
        }
        nlohmann::json change{{"file", file}, {"change", change_word(r.change)}};
        if (!r.via.empty()) change["via"] = file_text(r.via);
        changes.push_back(std::move(change));
      }
      if (!more.empty()) details["more_where"] = std::move(more);
      details["changes"] = std::move(changes);
    }
    if (need.not_named > 0) details["not_named"] = need.not_named;
    if (need.unnamed) details["unnamed"] = true;
    if (need.private_changes) details["temp_changes"] = true;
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
  // is no reason to run it again; a new file it went on with in a stand-in
  // is, whatever its end says: the file is not there.
  const bool ended_well = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (ended_well && !(record.watched && record.kept_stand_in)) return std::nullopt;
  if (record.watched) {
    if (record.refused.empty() && record.refused_not_named == 0 && !record.unnamed_write && !record.private_changes) {
      return std::nullopt;
    }
    return SandboxNeed{SandboxNeedKind::Write, record.refused, record.refused_not_named, record.unnamed_write,
                       record.private_changes};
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
