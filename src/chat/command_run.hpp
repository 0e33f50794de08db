#pragma once
// Running one chat command with sh in the work folder: its output streamed to
// the page while it runs, cleaned of terminal control sequences, and handed to
// the model shortened. The command runs in a process group of its own, so a
// time-out or an interrupt ends everything it started, and the output readers
// are given up after a bounded wait, so a background process that keeps the
// pipes open cannot hold the chat.
//
// A command that runs without the user's yes runs inside the kernel sandbox
// (platform/sandbox.hpp): it may read, and write only in a private temporary
// folder (TMPDIR, TMP, TEMP) made for it and removed after it, with no
// network; git takes no optional lock there. Once its shell has ended, what
// it left running in its group is ended too, before the folder goes. A
// watch (platform/sandbox_watch.hpp) notes what the sandbox refused it.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat.hpp"
#include "chat/state.hpp"
#include "safety/sandbox_needs.hpp"

namespace kavio {

// What one command's output may hold in memory, head and tail together.
inline constexpr std::size_t kCommandOutputCap = 199999;
inline constexpr std::size_t kCommandResultLimit = 20000;
// The output's real end kept beside its head: at least this many of the last
// bytes, at most twice as many.
inline constexpr std::size_t kCommandTailKeep = kCommandResultLimit;
// The head: the first bytes, the part the page is streamed.
inline constexpr std::size_t kCommandHeadCap = kCommandOutputCap - 2 * kCommandTailKeep;
// The last lines of standard error the model always gets, at most this many
// bytes: a build's closing error, however much it printed before.
inline constexpr std::size_t kCommandErrorKeep = 4000;

// A command's output as it is read to its end: its head, then the last bytes
// after it, and how many bytes between the two were let go. Both pipes land
// in it in the order their pieces arrive; standard error's own last bytes are
// kept beside, since the other pipe's rest may land after them.
struct CommandOutputText {
  std::mutex mutex;
  std::string text;  // the head, at most kCommandHeadCap bytes
  std::string tail;  // what came after the head, its last bytes only
  std::size_t dropped = 0;
  std::string error_tail;  // standard error's last bytes (at most 2 * kCommandErrorKeep)
};

enum class OutputPipe { Out, Err };

// Adds a decoded piece, cleaned (terminal sequences and control characters
// other than tab, line feed and carriage return dropped): to the head while
// it has room (cut at a character's start), then to the tail, whose oldest
// bytes are let go (and counted) past kCommandTailKeep. A piece of standard
// error also goes to its own last bytes.
void append_command_output(CommandOutputText& out, std::string_view piece, OutputPipe pipe = OutputPipe::Out);

// The model's copy of the output (the caller holds its lock): all of it when
// it fits in `limit` bytes; else its head and real end with the note of what
// was left out between, and then, when the cut left them out, the last lines
// of standard error (at most kCommandErrorKeep bytes, within the same limit).
std::string command_output_for_model(const CommandOutputText& out, std::size_t limit);

// How a command that ended by itself ended, for the model: "" for exit code
// 0, else "（退出码 3）" or "（被信号 9 结束）". `wait_status` as waitpid gives it.
std::string command_end_note(int wait_status);

// Decodes a pipe's bytes as they arrive without splitting a character across
// pieces. After the first byte that is not UTF-8 the stream is taken as a
// double-byte code page: pairs are kept together and decoded with
// replacement characters.
class CommandOutputDecoder {
 public:
  std::string feed(std::string_view bytes);
  std::string finish();

 private:
  std::string pending_;
  bool double_byte_ = false;
};

// The text when it has at most `limit` bytes; else its head and tail with a
// note of how many bytes were left out between them.
std::string truncate_middle(std::string_view text, std::size_t limit);
// The same for a text known by its head, the count of bytes let go after it
// and its tail: the note counts those bytes too.
std::string truncate_middle(std::string_view head, std::size_t dropped, std::string_view tail, std::size_t limit);

// 60 s, 600 s for the AI command-line tools.
std::chrono::milliseconds command_time_limit(std::string_view command);
// Tests shorten both limits and the readers' grace.
struct CommandLimits {
  std::chrono::milliseconds normal{60000};
  std::chrono::milliseconds agent{600000};
  // How long the readers may still drain after the shell has ended.
  std::chrono::milliseconds reader_grace{2000};
};
CommandLimits set_command_limits_for_tests(CommandLimits limits);

enum class CommandIsolation { None, Sandbox };

// Runs a command the safety rules allowed; the tool result text.
std::string run_chat_command(const std::string& task_id, const std::string& command, const std::string& workspace,
                             const std::string& api_key, const ChatEventSink& sink, const ChatTurnStatePtr& turn,
                             CommandIsolation isolation = CommandIsolation::None);

struct ChatCommandRun {
  std::string result;  // the tool result text
  // A sandboxed run that ended by itself: what the sandbox refused it, as
  // its watch saw it (chat/sandbox_leave.hpp).
  std::optional<SandboxNeed> refused;
};
// run_chat_command, telling also what the sandbox refused.
ChatCommandRun run_chat_command_checked(const std::string& task_id, const std::string& command,
                                        const std::string& workspace, const std::string& api_key,
                                        const ChatEventSink& sink, const ChatTurnStatePtr& turn,
                                        CommandIsolation isolation);

}  // namespace kavio
