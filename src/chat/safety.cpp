#include "chat/safety.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/state.hpp"
#include "lib/text.hpp"
#include "lib/words.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 39> kDangerous = {
    "format ",          "diskpart",         "mkfs",          "fdisk",          "shutdown",
    "reboot",           "chkdsk /f",        "sfc /scannow",  "rm -rf /",       "rm -fr /",
    "rm -rf ~",         "rm -rf .",         "del /f /s /q c:", "rd /s /q c:",  "rmdir /s /q c:",
    ":\\windows",       "reg delete hklm",  "cipher /w",     "vol ",           "> /dev/sd",
    "of=/dev/sd",       "dd if=",           "| sh",          "|sh",            "| bash",
    "|bash",            "| iex",            "|iex",          "iex(",           "iex ",
    "invoke-expression", "certutil -urlcache", "bitsadmin /transfer", "vssadmin delete", "wbadmin delete",
    "bcdedit /set",     ":(){",             "chmod -r 777",  "chmod 777 /",
};

constexpr std::array<std::string_view, 45> kMutating = {
    ">",        "|",         "&",        ";",         "`",          "$(",          "rm ",        "del ",
    "erase ",   "move ",     "ren ",     "cp ",       "mv ",        "mkdir",       "rmdir",      "install",
    "uninstall", "curl ",    "wget ",    "iwr",       "irm",        "invoke-web",  "git push",   "git commit",
    "git reset", "git checkout", "git clean", "git rebase", "git merge", "git pull", "git fetch", "sudo",
    "runas",    "start ",    "reg ",     "sc ",       "net ",       "taskkill",    "kill ",      "chmod",
    "chown",    "attrib",    "set ",     "setx",      "export ",
};

constexpr std::array<std::string_view, 4> kWrappers = {"timeout", "env", "nice", "stdbuf"};
constexpr std::array<std::string_view, 23> kPlainReadOnly = {
    "ls",   "dir",   "type", "cat", "head", "tail", "echo",  "pwd", "cd",       "whoami",  "date",    "find",
    "where", "which", "tree", "wc", "sort", "uniq", "grep",  "rg",  "ver",      "hostname", "printenv",
};
// Package managers: only what reads. Scripts ("run", "test") run the
// project's own code and need the user's yes like any other write.
constexpr std::array<std::string_view, 8> kNpmReadOnly = {"ls", "list", "view", "outdated", "why", "root", "--version", "-v"};
constexpr std::array<std::string_view, 3> kCargoReadOnly = {"tree", "--version", "-v"};
// Git subcommands that only read whatever follows them.
constexpr std::array<std::string_view, 9> kGitReadOnly = {"status",   "log",   "diff",     "show",    "rev-parse",
                                                          "ls-files", "blame", "describe", "shortlog"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  for (auto w : split_blank_words(text)) words.emplace_back(w);
  return words;
}

// Subcommands that list, inspect or print and never change the repository or
// its configuration. `branch`, `tag` and `remote` only read when every further
// word is one of their listing options; `config` only with a reading option.
bool git_reads_only(const std::vector<std::string>& words, std::size_t sub_at) {
  if (sub_at >= words.size()) return false;
  const std::string& sub = words[sub_at];
  if (in(kGitReadOnly, sub)) return true;
  auto rest_all = [&](std::initializer_list<std::string_view> allowed) {
    for (std::size_t i = sub_at + 1; i < words.size(); ++i) {
      if (std::find(allowed.begin(), allowed.end(), words[i]) == allowed.end()) return false;
    }
    return true;
  };
  if (sub == "branch") {
    return rest_all({"-a", "-r", "-l", "-v", "-vv", "--list", "--all", "--remotes", "--show-current", "--merged",
                     "--no-merged", "--verbose"});
  }
  if (sub == "tag") return rest_all({"-l", "--list", "-n"});
  if (sub == "remote") {
    return rest_all({"-v", "--verbose"}) ||
           (sub_at + 1 < words.size() && (words[sub_at + 1] == "show" || words[sub_at + 1] == "get-url"));
  }
  if (sub == "config") {
    return sub_at + 1 < words.size() &&
           (words[sub_at + 1] == "--get" || words[sub_at + 1] == "--list" || words[sub_at + 1] == "-l" ||
            words[sub_at + 1] == "--get-all" || words[sub_at + 1] == "--get-regexp");
  }
  return false;
}

// Options of the plain reading tools that make them write or run something.
bool plain_tool_writes(std::string_view tool, const std::vector<std::string>& words, std::size_t tool_at) {
  for (std::size_t i = tool_at + 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (tool == "find" && (w == "-delete" || w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir" ||
                           w.starts_with("-fprint") || w == "-fls")) {
      return true;
    }
    if (tool == "sort" && (w == "-o" || w.starts_with("--output") || (w.starts_with("-") && !w.starts_with("--") && w.find('o') != std::string_view::npos))) {
      return true;
    }
    if (tool == "tree" && w.starts_with("-o")) return true;
    if (tool == "date" && (w == "-s" || w.starts_with("--set"))) return true;
  }
  if (tool == "uniq") {
    // A second file operand is the output file.
    std::size_t operands = 0;
    for (std::size_t i = tool_at + 1; i < words.size(); ++i) {
      if (!words[i].starts_with("-")) ++operands;
    }
    return operands >= 2;
  }
  return false;
}

std::atomic<std::int64_t>& approval_wait_ms() {
  static std::atomic<std::int64_t> ms{180000};
  return ms;
}

}  // namespace

bool is_dangerous_command(std::string_view command) {
  const std::vector<std::string> words = split_words(unicode_lower(command));
  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  for (auto pattern : kDangerous) {
    if (joined.find(pattern) != std::string::npos) return true;
  }
  return false;
}

bool is_read_only_command(std::string_view command) {
  if (is_dangerous_command(command)) return false;
  const std::string lower = unicode_lower(trim_unicode(command));
  for (auto marker : kMutating) {
    if (lower.find(marker) != std::string::npos) return false;
  }
  // A second line is a second command, which the first word says nothing about.
  if (lower.find_first_of("\n\r") != std::string::npos) return false;
  const std::vector<std::string> words = split_words(lower);
  std::size_t at = 0;
  while (at < words.size() && in(kWrappers, words[at])) ++at;
  if (at >= words.size()) return false;
  const std::string& tool = words[at];
  // The subcommand is the second word of the whole command, wrappers included:
  // "env git status" has the subcommand "git", which no list holds.
  const std::string sub = words.size() > 1 ? words[1] : std::string();
  if (tool == "git") return git_reads_only(words, 1);
  if (tool == "npm" || tool == "pnpm" || tool == "yarn") return in(kNpmReadOnly, sub);
  if (tool == "cargo") return in(kCargoReadOnly, sub);
  return in(kPlainReadOnly, tool) && !plain_tool_writes(tool, words, at);
}

bool write_needs_approval(std::string_view mode) { return mode == "ask"; }

StepDecision command_decision(std::string_view mode, std::string_view command) {
  if (mode == "full") return StepDecision::Run;
  if (mode == "auto" && is_read_only_command(command)) return StepDecision::Run;
  return StepDecision::Ask;
}

void ApprovalSlot::answer(bool approved) {
  {
    std::lock_guard lock(mutex);
    if (decision) return;
    decision = approved;
  }
  cv.notify_all();
}

bool request_approval(const std::string& task_id, nlohmann::json details, const ChatEventSink& sink) {
  const std::string id = fmt::format("{}-{}", task_id, next_chat_counter());
  auto slot = std::make_shared<ApprovalSlot>();
  slot->task_id = task_id;
  {
    std::lock_guard lock(pending_approvals().mutex);
    pending_approvals().map[id] = slot;
  }
  // An interrupt that came before the registration did not see this slot.
  {
    std::lock_guard lock(chat_turns().mutex);
    auto it = chat_turns().map.find(task_id);
    if (it != chat_turns().map.end() && it->second->interrupted.load()) slot->answer(false);
  }
  details["kind"] = "approval";
  details["id"] = id;
  emit_chat_event(sink, details);
  const auto deadline = Clock::now() + std::chrono::milliseconds(approval_wait_ms().load());
  bool approved = false;
  {
    std::unique_lock lock(slot->mutex);
    slot->cv.wait_until(lock, deadline, [&] { return slot->decision.has_value(); });
    approved = slot->decision.value_or(false);
  }
  {
    std::lock_guard lock(pending_approvals().mutex);
    auto it = pending_approvals().map.find(id);
    if (it != pending_approvals().map.end() && it->second == slot) pending_approvals().map.erase(it);
  }
  return approved;
}

void answer_approval(const std::string& approval_id, bool approved) {
  ApprovalSlotPtr slot;
  {
    std::lock_guard lock(pending_approvals().mutex);
    auto it = pending_approvals().map.find(approval_id);
    if (it == pending_approvals().map.end()) return;
    slot = std::move(it->second);
    pending_approvals().map.erase(it);
  }
  slot->answer(approved);
}

void refuse_task_approvals(const std::string& task_id) {
  std::vector<ApprovalSlotPtr> slots;
  {
    std::lock_guard lock(pending_approvals().mutex);
    for (auto it = pending_approvals().map.begin(); it != pending_approvals().map.end();) {
      if (it->second->task_id == task_id) {
        slots.push_back(std::move(it->second));
        it = pending_approvals().map.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : slots) s->answer(false);
}

std::chrono::milliseconds set_approval_wait_for_tests(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(approval_wait_ms().exchange(limit.count()));
}

}  // namespace kavio
