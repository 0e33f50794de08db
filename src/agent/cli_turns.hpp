#pragma once
// Claude Code and Codex turns: one headless child per user message, its
// JSON-lines output translated into TurnEvents, a closing `done`, and the
// tool's session resumed on the task's next turn until the task is reset.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/turn_events.hpp"
#include "platform/desktop.hpp"
#include "platform/thread.hpp"

namespace kavio {

enum class CliEngine { Claude, Codex };

struct TurnRequest {
  std::string task_id;
  std::string prompt;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::optional<std::string> system;
};

// Runs one turn to its end, sending its events on `channel`. Fails (without a
// `done`) only when the child cannot be started or waited for.
std::expected<void, std::string> run_cli_turn(CliEngine engine, const TurnRequest& request,
                                              const Channel& channel);
std::expected<void, std::string> run_claude_turn(const TurnRequest& request, const Channel& channel);
std::expected<void, std::string> run_codex_turn(const TurnRequest& request, const Channel& channel);

// Ends the task's running child (and everything it started); false when the
// task had none.
bool interrupt_cli_turn(CliEngine engine, const std::string& task_id);

// A text that a reader thread fills and its owner reads once the thread ended.
struct SharedText {
  std::mutex mutex;
  std::string text;
};
inline constexpr std::size_t kClaudeStderrCap = 200000;
// Drains a child's standard error in chunks of up to 4096 bytes until its end
// (or a read error), each chunk decoded on its own with invalid sequences
// replaced; once the buffer holds kClaudeStderrCap bytes later chunks are read
// and dropped, so the pipe keeps draining. Does not close `fd`.
JoinableThread claude_stderr_reader(int fd, std::shared_ptr<SharedText> buffer);

// The translation of Claude Code's streaming JSON, with what one turn remembers.
class ClaudeTranslator {
 public:
  explicit ClaudeTranslator(bool resumed) : resumed_(resumed) {}
  std::vector<TurnEvent> translate(const nlohmann::json& line);

 private:
  bool resumed_;
  bool seen_init_ = false;
  bool usage_sent_ = false;
  std::map<std::string, std::string> tool_names_;
};

// The translation of one `codex exec --json` event; a thread id is stored for
// the task in codex_sessions as its line is translated.
std::vector<TurnEvent> translate_codex_event(const nlohmann::json& event, const std::string& task_id);

}  // namespace kavio
