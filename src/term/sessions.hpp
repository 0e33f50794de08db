#pragma once
// In-app terminal sessions: the user's login shell in a pseudo-terminal,
// streamed to the page. Each session has a reader (terminal → page), a writer
// (queued keystrokes → terminal) and a waiter (the shell's end → the exit line
// and the empty end-of-stream frame). Sessions live in one process-wide
// registry keyed by their id ("t1", "t2", …).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace kavio {

// Opens a session of cols x rows (0 counts as 1) whose output frames go to
// `on_data` (an empty frame ends the stream); types `initial_cmd` when
// check_initial_command accepts it. The reply is the session's id.
std::expected<std::string, std::string> open_terminal_session(std::uint16_t cols, std::uint16_t rows,
                                                              Channel on_data,
                                                              const std::optional<std::string>& initial_cmd,
                                                              const std::optional<std::string>& cwd,
                                                              const std::optional<std::string>& tool);

// Queues the bytes for the shell and returns at once: "会话不存在" for an
// unknown id, "终端已退出" once the shell has ended.
std::expected<void, std::string> write_terminal(const std::string& id, const std::string& data);
// "会话不存在", "resize 失败: {}".
std::expected<void, std::string> resize_terminal(const std::string& id, std::uint16_t cols, std::uint16_t rows);

// Takes the session out of the registry; with `kill` the shell is hung up
// (and killed when it ignores that). Its reader and writer stop at once; the
// exit line and the end-of-stream frame still follow once the shell has ended.
void remove_terminal_session(const std::string& id, bool kill);

struct TerminalSessionInfo {
  std::string id;
  std::optional<std::string> tool;
  pid_t pid = -1;  // the shell's
};
std::optional<TerminalSessionInfo> find_terminal_session(const std::string& id);
// Every open session, in id order.
std::vector<TerminalSessionInfo> list_terminal_sessions();

// How many of the session's own threads are still running: its reader,
// writer and waiter, and once it is closed with `kill`, the one that kills a
// shell ignoring the hang-up. They outlive the entry while the shell ends and
// its last output goes out; 0 once each has returned, and for an id never
// opened (ids are not used twice in a process).
std::size_t terminal_session_threads(const std::string& id);

// Where a session opened for a tool is recorded ("term" as the way); set once at start-up.
using TerminalToolUseRecorder = void (*)(const std::string& tool, const std::string& how);
void set_terminal_tool_use_recorder(TerminalToolUseRecorder recorder);

}  // namespace kavio
