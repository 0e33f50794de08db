#include "chat/sandbox_leave.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "platform/fs_probe.hpp"
#include "platform/sandbox.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// How a parent that carried on reports a child the kernel ended with SIGSYS
// (the sandbox's answer to an internet socket): the shells (dash, bash, also
// in Chinese), git, npm and Python.
constexpr std::array<std::string_view, 5> kSigsysReports = {"Bad system call", "错误的系统调用", "signal SIGSYS",
                                                            "signal 31", "Signals.SIGSYS"};
// The texts of EACCES, EROFS and EPERM as the C library and the common
// runtimes print them, and in the Chinese locale.
constexpr std::array<std::string_view, 9> kWriteRefusals = {
    "Permission denied", "Read-only file system", "Operation not permitted", "EACCES", "EROFS", "EPERM",
    "权限不够",          "只读文件系统",          "不允许的操作"};
// How many lines above a refusal may still name its file (cargo, for one,
// names the file two "Caused by" lines above the error number).
constexpr std::size_t kLinesAboveRefusal = 4;

// Where the first of the needles stands in the text (npos: none does).
std::size_t find_any(std::string_view text, std::span<const std::string_view> needles) {
  std::size_t first = std::string_view::npos;
  for (std::string_view n : needles) first = std::min(first, text.find(n));
  return first;
}

// The names of files in one line of error output, the one nearest to `near`
// (a position in the line) first: quoted texts holding a "/" or a ".", and
// words that begin with "/" (a trailing ":", ",", "." or bracket dropped).
// A refusal names its file beside it ("cannot create /x: Permission
// denied", "EACCES: permission denied, open '/x'"), while the program's own
// path opens the line.
std::vector<std::string> named_files(std::string_view line, std::size_t near) {
  std::vector<std::pair<std::size_t, std::string>> found;
  static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"'", "'"}, {"\"", "\""}, {"`", "'"}, {"‘", "’"}, {"“", "”"}, {"「", "」"}};
  for (const auto& [open, close] : kQuotes) {
    std::size_t at = 0;
    while ((at = line.find(open, at)) != std::string_view::npos) {
      const std::size_t from = at + open.size();
      const std::size_t to = line.find(close, from);
      if (to == std::string_view::npos) break;
      const std::string_view inside = line.substr(from, to - from);
      // A file's name, not any quoted word ("thread 'main' panicked").
      const bool file_like = inside.find_first_of("/.") != std::string_view::npos;
      if (file_like && inside.find_first_of(" \t") == std::string_view::npos) found.emplace_back(from, inside);
      at = to + close.size();
    }
  }
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find('/', at);
    if (start == std::string_view::npos) break;
    if (start > 0 && std::string_view(" \t(=").find(line[start - 1]) == std::string_view::npos) {
      at = line.find_first_of(" \t", start);
      continue;
    }
    std::size_t stop = line.find_first_of(" \t'\"`", start);
    if (stop == std::string_view::npos) stop = line.size();
    std::string_view word = line.substr(start, stop - start);
    while (!word.empty() && std::string_view(":,.;)]").find(word.back()) != std::string_view::npos) {
      word.remove_suffix(1);
    }
    if (word.size() > 1) found.emplace_back(start, word);
    at = stop;
  }
  auto distance = [near](std::size_t pos) { return pos > near ? pos - near : near - pos; };
  std::stable_sort(found.begin(), found.end(),
                   [&](const auto& a, const auto& b) { return distance(a.first) < distance(b.first); });
  std::vector<std::string> names;
  for (auto& [pos, name] : found) names.push_back(std::move(name));
  return names;
}

// Whether this user could write `path` (or create it: its nearest existing
// folder) outside the sandbox.
bool writable_outside(const fs::path& path) {
  fs::path p = path;
  while (!entry_exists(p)) {
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
  return ::access(p.c_str(), W_OK) == 0;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<SandboxNeed> refused_write(std::string_view output, const fs::path& workspace, const fs::path& scratch) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= output.size();) {
    std::size_t nl = output.find('\n', at);
    if (nl == std::string_view::npos) nl = output.size();
    lines.push_back(output.substr(at, nl - at));
    at = nl + 1;
  }
  bool refusal = false;
  bool named_elsewhere = false;  // a refusal about a file the sandbox is not why
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t marker = find_any(lines[i], kWriteRefusals);
    if (marker == std::string_view::npos) continue;
    refusal = true;
    bool named = false;
    for (std::size_t k = i + 1; k-- > (i >= kLinesAboveRefusal ? i - kLinesAboveRefusal : 0);) {
      // Lines above: the name nearest their end.
      for (const std::string& name : named_files(lines[k], k == i ? marker : lines[k].size())) {
        fs::path p(name);
        if (p.is_relative()) p = workspace / p;
        p = p.lexically_normal();
        named = true;
        if (inside(p, scratch)) continue;  // the run's own folder, which it may write
        if (writable_outside(p)) return SandboxNeed{SandboxNeedKind::Write, p};
      }
      if (named) break;  // the nearest line that names a file is the refusal's
    }
    named_elsewhere = named_elsewhere || named;
  }
  // Files named and none of them writable: a plain permission problem that
  // running outside would not mend. Nothing named: the sandbox, most likely.
  if (!refusal || named_elsewhere) return std::nullopt;
  return SandboxNeed{SandboxNeedKind::Write, {}};
}

std::string_view reason_text(const SandboxNeed& need, NeedSeen seen) {
  const bool network = need.kind == SandboxNeedKind::Network;
  if (seen == NeedSeen::BeforeRun) return network ? kNeedsNetworkReason : kNeedsWriteReason;
  return network ? kNetworkStoppedReason : kWriteStoppedReason;
}

// "联网", "写入 <file>" or "写文件": what the command needed, for the model.
std::string need_words(const SandboxNeed& need) {
  if (need.kind == SandboxNeedKind::Network) return "联网";
  return need.where.empty() ? std::string("写文件") : fmt::format("写入 {}", need.where.string());
}

ChatEvent refused_event(const std::string& command) {
  return {{"kind", "tool"},
          {"name", "run_command"},
          {"phase", "error"},
          {"command", command},
          {"message", kRefusedOrTimedOut}};
}

// Asks once; yes runs the command as an approved one runs, no gives the
// model the line (after what the sandboxed run printed, when it ran).
std::string ask_to_leave(const std::string& command, const SandboxNeed& need, NeedSeen seen,
                         const std::string& sandboxed_result, const ChatToolContext& ctx) {
  if (request_approval(ctx.task_id, leave_sandbox_details(command, need, seen), *ctx.sink)) {
    return run_chat_command(ctx.task_id, command, *ctx.workspace, ctx.api_key, *ctx.sink, ctx.turn,
                            CommandIsolation::None);
  }
  emit_chat_event(*ctx.sink, refused_event(command));
  const std::string line = leave_sandbox_refused_line(need, seen);
  return sandboxed_result.empty() ? line : sandboxed_result + "\n" + line;
}

}  // namespace

nlohmann::json leave_sandbox_details(const std::string& command, const SandboxNeed& need, NeedSeen seen) {
  nlohmann::json details{{"tool", "run_command"},
                         {"command", command},
                         {"needs", need.kind == SandboxNeedKind::Network ? "network" : "write"},
                         {"reason", reason_text(need, seen)}};
  if (!need.where.empty()) details["where"] = need.where.string();
  return details;
}

std::string leave_sandbox_refused_line(const SandboxNeed& need, NeedSeen seen) {
  if (seen == NeedSeen::BeforeRun) {
    return fmt::format("没有执行：这条命令要{}，自动模式的沙箱不允许，用户没有同意在沙箱外运行。", need_words(need));
  }
  return fmt::format("这条命令在沙箱里{}被拦下，用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。",
                     need_words(need));
}

std::optional<SandboxNeed> sandbox_refusal(int wait_status, std::string_view output, const fs::path& workspace,
                                           const fs::path& scratch) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return std::nullopt;
  if (stopped_for_network(wait_status) || find_any(output, kSigsysReports) != std::string_view::npos) {
    return SandboxNeed{SandboxNeedKind::Network, {}};
  }
  return refused_write(output, workspace, scratch);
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

}  // namespace kavio
