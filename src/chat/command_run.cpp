#include "chat/command_run.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/cli_command.hpp"
#include "agent/live_turns.hpp"
#include "chat/sandbox_leave.hpp"
#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(150);
constexpr char kEsc = '\x1b';

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
CommandLimits& limits() {
  static CommandLimits l;
  return l;
}
CommandLimits current_limits() {
  std::lock_guard lock(limits_mutex());
  return limits();
}

ChatEvent command_event(const std::string& command, const char* phase) {
  return {{"kind", "tool"}, {"name", "run_command"}, {"phase", phase}, {"command", command}};
}

// The length of the valid UTF-8 prefix of `bytes`, and whether what follows
// is only the start of a character that the next read may complete.
std::size_t valid_prefix(std::string_view bytes, bool* incomplete_tail) {
  std::size_t pos = 0;
  *incomplete_tail = false;
  while (pos < bytes.size()) {
    std::size_t maximal = 0;
    std::size_t n = utf8_sequence_length(bytes, pos, nullptr, &maximal);
    if (n == 0) {
      *incomplete_tail = pos + maximal == bytes.size() && static_cast<unsigned char>(bytes[pos]) >= 0xC2 &&
                        static_cast<unsigned char>(bytes[pos]) <= 0xF4;
      return pos;
    }
    pos += n;
  }
  return pos;
}

// Whether the byte at `at` continues a character begun before it.
bool is_continuation(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

std::string CommandOutputDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::string out;
  if (!double_byte_) {
    bool incomplete = false;
    const std::size_t valid = valid_prefix(pending_, &incomplete);
    if (valid == pending_.size() || incomplete) {
      out.assign(pending_, 0, valid);
      pending_.erase(0, valid);
      return out;
    }
    out.assign(pending_, 0, valid);
    pending_.erase(0, valid);
    double_byte_ = true;
  }
  std::size_t i = 0;
  std::size_t keep_from = pending_.size();
  while (i < pending_.size()) {
    const auto b = static_cast<unsigned char>(pending_[i]);
    if (b >= 0x81 && b <= 0xFE) {
      if (i + 1 >= pending_.size()) {
        keep_from = i;
        break;
      }
      i += 2;
    } else {
      i += 1;
    }
  }
  out += utf8_lossy(std::string_view(pending_).substr(0, keep_from));
  pending_.erase(0, keep_from);
  return out;
}

std::string CommandOutputDecoder::finish() {
  std::string out = utf8_lossy(pending_);
  pending_.clear();
  return out;
}

namespace {

// Where the last lines of `text` within `keep` bytes start: at a line's
// start when one begins in them, else at a character's start.
std::size_t last_lines_start(std::string_view text, std::size_t keep) {
  if (text.size() <= keep) return 0;
  std::size_t start = text.size() - keep;
  if (text[start - 1] == '\n') return start;
  if (const std::size_t nl = text.find('\n', start); nl != std::string_view::npos && nl + 1 < text.size()) {
    return nl + 1;
  }
  while (start < text.size() && is_continuation(text, start)) ++start;
  return start;
}

// Terminal sequences and control characters other than tab, line feed and
// carriage return dropped.
std::string clean_output_piece(std::string_view piece) {
  std::string clean;
  clean.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    if (c == kEsc) {
      if (i + 1 >= piece.size()) break;  // a lone ESC at the end
      const char next = piece[i + 1];
      if (next == '[') {
        std::size_t j = i + 2;
        while (j < piece.size() && !(piece[j] >= 0x40 && piece[j] <= 0x7E)) ++j;
        i = j + 1;
      } else if (next == ']') {
        std::size_t j = i + 2;
        while (j < piece.size() && piece[j] != '\x07' && piece[j] != kEsc) ++j;
        if (j < piece.size() && piece[j] == kEsc) {
          i = j + 1;
          if (i < piece.size() && piece[i] == '\\') ++i;
        } else {
          i = j + 1;
        }
      } else {
        // ESC and the whole character after it.
        std::size_t n = utf8_sequence_length(piece, i + 1);
        i += 1 + (n == 0 ? 1 : n);
      }
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      ++i;
      continue;
    }
    clean += c;
    ++i;
  }
  return clean;
}

}  // namespace

void append_command_output(CommandOutputText& out, std::string_view piece, OutputPipe pipe) {
  const std::string clean = clean_output_piece(piece);
  std::lock_guard lock(out.mutex);
  if (pipe == OutputPipe::Err && !clean.empty()) {
    out.error_tail += clean;
    if (out.error_tail.size() > 2 * kCommandErrorKeep) {
      out.error_tail.erase(0, last_lines_start(out.error_tail, kCommandErrorKeep));
    }
  }
  std::string_view rest = clean;
  if (out.tail.empty() && out.dropped == 0 && out.text.size() < kCommandHeadCap) {
    std::size_t take = std::min(rest.size(), kCommandHeadCap - out.text.size());
    // The head ends where a character starts; the rest of it opens the tail.
    while (take > 0 && take < rest.size() && is_continuation(rest, take)) --take;
    out.text.append(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  if (rest.empty()) return;
  out.tail.append(rest);
  // Let go of the oldest bytes now and then, not at every piece.
  if (out.tail.size() > 2 * kCommandTailKeep) {
    const std::size_t gone = out.tail.size() - kCommandTailKeep;
    out.tail.erase(0, gone);
    out.dropped += gone;
  }
}

std::string truncate_middle(std::string_view text, std::size_t limit) { return truncate_middle(text, 0, {}, limit); }

std::string truncate_middle(std::string_view head, std::size_t dropped, std::string_view tail, std::size_t limit) {
  if (dropped == 0 && !tail.empty()) {
    // Nothing let go: one text.
    const std::string whole = std::string(head) + std::string(tail);
    return truncate_middle(whole, 0, {}, limit);
  }
  const std::size_t total = head.size() + dropped + tail.size();
  if (dropped == 0 && total <= limit) return std::string(head);
  const std::size_t half = limit / 2;
  // The end comes from the tail, or from the head when that is the whole text.
  const std::string_view end_text = dropped == 0 ? head : tail;
  std::size_t head_end = std::min(half, head.size());
  while (head_end > 0 && is_continuation(head, head_end)) --head_end;
  std::size_t tail_start = end_text.size() - std::min(half, end_text.size());
  while (tail_start < end_text.size() && is_continuation(end_text, tail_start)) ++tail_start;
  const std::size_t kept_end = end_text.size() - tail_start;
  return fmt::format("{}\n…（中间省略约 {} 字符，只保留首尾）…\n{}", head.substr(0, head_end), total - head_end - kept_end,
                     end_text.substr(tail_start));
}

std::string command_output_for_model(const CommandOutputText& out, std::size_t limit) {
  std::string cut = truncate_middle(out.text, out.dropped, out.tail, limit);
  // Nothing left out: standard error is all in it.
  if (out.dropped == 0 && out.text.size() + out.tail.size() <= limit) return cut;
  std::string_view error = out.error_tail;
  error = trim_unicode(error.substr(last_lines_start(error, kCommandErrorKeep)));
  if (error.empty() || cut.find(error) != std::string::npos) return cut;
  return fmt::format("{}\n…（标准错误的最后几行）…\n{}\n",
                     truncate_middle(out.text, out.dropped, out.tail, limit - error.size()), error);
}

std::string command_end_note(int wait_status) {
  if (WIFSIGNALED(wait_status)) return fmt::format("（被信号 {} 结束）", WTERMSIG(wait_status));
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    return fmt::format("（退出码 {}）", WEXITSTATUS(wait_status));
  }
  return {};
}

std::chrono::milliseconds command_time_limit(std::string_view command) {
  std::string_view first = trim_unicode(command);
  first = first.substr(0, first.find_first_of(" \t\n\r"));
  const CommandLimits l = current_limits();
  return first == "claude" || first == "codex" || first == "hermes" ? l.agent : l.normal;
}

CommandLimits set_command_limits_for_tests(CommandLimits next) {
  std::lock_guard lock(limits_mutex());
  return std::exchange(limits(), next);
}

std::string run_chat_command(const std::string& task_id, const std::string& command, const std::string& workspace,
                             const std::string& api_key, const ChatEventSink& sink, const ChatTurnStatePtr& turn,
                             CommandIsolation isolation) {
  return run_chat_command_checked(task_id, command, workspace, api_key, sink, turn, isolation).result;
}

ChatCommandRun run_chat_command_checked(const std::string& task_id, const std::string& command,
                                        const std::string& workspace, const std::string& api_key,
                                        const ChatEventSink& sink, const ChatTurnStatePtr& turn,
                                        CommandIsolation isolation) {
  emit_chat_event(sink, command_event(command, "start"));
  auto start_failed = [&](const std::string& why) {
    emit_chat_event(sink, command_event(command, "result"));
    return ChatCommandRun{fmt::format("命令输出：\n{}", fmt::format("启动命令失败：{}", why)), std::nullopt};
  };
  const bool sandboxed = isolation == CommandIsolation::Sandbox;
  std::optional<SandboxScratch> scratch;
  // What the sandbox refuses the command, as the sandbox saw it.
  std::shared_ptr<SandboxWatch> watch;
  if (sandboxed) {
    watch = std::make_shared<SandboxWatch>();
    auto made = SandboxScratch::create();
    if (!made) return start_failed(made.error());
    scratch.emplace(std::move(*made));
  }

  Command child_cmd("sh", {"-c", command});
  child_cmd.cwd(workspace);
  child_cmd.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  // Its own group: ending the command ends what it started.
  child_cmd.group(ProcessGroup::Own).lifetime(ChildLifetime::EndsWithApp);
  // The environment every child gets, the portable Node.js folder included.
  child_command_env(child_cmd, portable_node_bin());
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", "true"},
           {"NO_COLOR", "1"}, {"TERM", "dumb"}}) {
    child_cmd.set_env(name, value);
  }
  if (!api_key.empty()) {
    for (const auto& [name, value] : provider_env_for_cli(api_key)) set_child_env_var(child_cmd, name, value);
  }
  if (scratch) {
    child_cmd.sandbox({{scratch->path()}, watch});
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) child_cmd.set_env(name, scratch->path().string());
    // git status would refresh the index under a lock the sandbox refuses.
    child_cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  }

  auto spawned = spawn(child_cmd);
  if (!spawned) return start_failed(spawned.error());
  Child child = std::move(*spawned);
  const pid_t pid = child.pid();
  {
    std::lock_guard lock(chat_commands().mutex);
    chat_commands().map[task_id] = pid;
  }

  auto output = std::make_shared<CommandOutputText>();
  std::atomic<bool> abandon{false};
  std::atomic<int> readers_left{2};
  auto reader = [&](int fd, OutputPipe pipe, const char* name) {
    return JoinableThread(name, [fd, pipe, output, &abandon, &readers_left] {
      CommandOutputDecoder decoder;
      pump_fd(
          fd, [&](std::string_view bytes) { append_command_output(*output, decoder.feed(bytes), pipe); },
          [&] { return abandon.load(); }, 50, 4096);
      append_command_output(*output, decoder.finish(), pipe);
      readers_left.fetch_sub(1);
    });
  };
  JoinableThread out_reader = reader(child.stdout_fd(), OutputPipe::Out, "chat-cmd-out");
  JoinableThread err_reader = reader(child.stderr_fd(), OutputPipe::Err, "chat-cmd-err");

  std::size_t sent = 0;
  auto send_new_output = [&] {
    std::string chunk;
    {
      std::lock_guard lock(output->mutex);
      if (output->text.size() > sent) {
        chunk = output->text.substr(sent);
        sent = output->text.size();
      }
    }
    if (!chunk.empty()) {
      ChatEvent e = command_event(command, "output");
      e["chunk"] = std::move(chunk);
      emit_chat_event(sink, e);
    }
  };
  // The registry entry goes before the shell is reaped, so an interrupt never
  // signals a process number that may already belong to someone else.
  auto forget_entry = [&] {
    auto it = chat_commands().map.find(task_id);
    if (it != chat_commands().map.end() && it->second == pid) chat_commands().map.erase(it);
  };

  const auto limit = command_time_limit(command);
  const auto grace = current_limits().reader_grace;
  const auto start = Clock::now();
  bool timed_out = false;
  bool ended = false;
  std::optional<int> end_status;  // how it ended, when it ended by itself
  while (true) {
    // An interrupt or the time limit ends the whole group while the shell is
    // not yet reaped, so even what ignores TERM or left the shell's tree goes.
    const bool interrupted = turn && turn->interrupted.load();
    if (interrupted || Clock::now() - start > limit) {
      {
        std::lock_guard lock(chat_commands().mutex);
        forget_entry();
      }
      timed_out = !interrupted;
      end_process_tree(pid, std::chrono::milliseconds(300));
      child.wait();
      break;
    }
    {
      std::lock_guard lock(chat_commands().mutex);
      if (child.has_ended()) {
        // A sandboxed command's leftovers go with it (its group is its
        // session's, and its number is not free before the wait below).
        if (sandboxed) signal_group_and_process(pid, SIGKILL);
        forget_entry();
        child.wait();
        end_status = child.wait_status();
        ended = true;
      }
    }
    if (ended) break;
    send_new_output();
    // Woken by the shell's end, so an interrupt (which ends its group) is
    // taken up at once, not at the next tick.
    child.wait_end_for(kTick);
  }
  // What the shell started may still hold the pipes: the readers drain for a
  // bounded while, then give up.
  const bool ended_by_us = timed_out || (turn && turn->interrupted.load());
  const auto readers_deadline = Clock::now() + (ended_by_us ? std::chrono::milliseconds(300) : grace);
  while (readers_left.load() > 0 && Clock::now() < readers_deadline) {
    send_new_output();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  abandon = true;
  out_reader.join();
  err_reader.join();
  send_new_output();

  // Everything of the command has ended (its group with its first process):
  // nothing more for the watch to see.
  const SandboxRecord record = watch ? watch->finish() : SandboxRecord{};
  std::string text;
  std::optional<SandboxNeed> refused;
  {
    std::lock_guard lock(output->mutex);
    text = command_output_for_model(*output, kCommandResultLimit);
    // Only what ended by itself, not what an interrupt ended.
    if (scratch && end_status && !(turn && turn->interrupted.load())) {
      refused = sandbox_refusal(record, *end_status,
                                output->text + (output->dropped ? "\n" : "") + output->tail);
    }
  }
  if (timed_out) {
    text += fmt::format("\n（超时 {}s，已终止）", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  if (trim_unicode(text).empty()) text = "（命令已执行，无输出）";
  // How it ended, when it ended by itself: a failed build does not read like
  // a finished one.
  if (end_status && !(turn && turn->interrupted.load())) {
    if (const std::string note = command_end_note(*end_status); !note.empty()) text += "\n" + note;
  }
  emit_chat_event(sink, command_event(command, "result"));
  return {fmt::format("命令输出：\n{}", text), std::move(refused)};
}

}  // namespace kavio
