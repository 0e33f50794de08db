#include "term/sessions.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "platform/hook_cell.hpp"
#include "platform/paced_stream.hpp"
#include "platform/pty.hpp"
#include "platform/thread.hpp"
#include "term/terminal_env.hpp"

namespace kavio {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 8192;
// How long the waiter lets the reader deliver the shell's last output before
// the exit line goes out.
constexpr auto kLastOutputPause = 150ms;
// A closed session's shell that ignores the hang-up is killed after this.
constexpr auto kHangupGrace = 2s;
// Once the shell has ended, how long its last output may take to reach a
// slow page (or to be read while something it left behind keeps writing).
constexpr auto kDrainLimit = 10s;

HookCell<TerminalToolUseRecorder> g_tool_use_recorder;

// What a session's threads share: the input queue, the output stream to the
// page, the reader's end and the stop event that ends the reader and the writer.
struct SessionShared {
  explicit SessionShared(Channel on_data) : out(std::move(on_data)) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> input;
  bool input_closed = false;  // no more input is taken: the session was removed or the writer failed
  bool reader_done = false;
  bool shell_ended = false;
  bool killed = false;  // closed, or its page is gone: nothing more goes to the page
  WakeEvent stop;
  PacedStream out;

  // Ends the writer (pending input is dropped) and the reader: at once when
  // the session was closed or its page is gone; once the shell has ended,
  // after what the terminal still holds has gone to the page.
  void shut(bool kill) {
    {
      std::lock_guard lock(mutex);
      input_closed = true;
      input.clear();
      killed = kill;
    }
    changed.notify_all();
    if (kill) out.stop();
    stop.signal();
  }
};

struct TerminalSession {
  std::shared_ptr<SessionShared> shared;
  std::optional<std::string> tool;
  UniqueFd master;
  std::shared_ptr<PtyProcess> child;
  bool kill_on_drop = true;

  TerminalSession() = default;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  // Dropping the entry stops its reader and writer; the master closes with it.
  ~TerminalSession() {
    if (shared) shared->shut(kill_on_drop);
  }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<TerminalSession>> sessions;
};

// Never destroyed: session threads may still look at it while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Each session's threads still running, by the session's id; an id leaves
// when its last thread has returned. Never destroyed, as the registry.
struct ThreadTally {
  std::mutex mutex;
  std::map<std::string, std::size_t> running;
};

ThreadTally& thread_tally() {
  static ThreadTally* t = new ThreadTally;
  return *t;
}

// A thread of session `id`: counted from before it starts until its body returns.
void spawn_session_thread(const std::string& id, std::string name, std::function<void()> body) {
  ThreadTally& tally = thread_tally();
  {
    std::lock_guard lock(tally.mutex);
    ++tally.running[id];
  }
  spawn_detached_thread(std::move(name), [id, body = std::move(body), &tally] {
    struct Returned {
      ThreadTally& tally;
      const std::string& id;
      ~Returned() {
        std::lock_guard lock(tally.mutex);
        auto it = tally.running.find(id);
        if (it != tally.running.end() && --it->second == 0) tally.running.erase(it);
      }
    } returned{tally, id};
    body();
  });
}

std::uint16_t at_least_one(std::uint16_t n) { return n == 0 ? 1 : n; }

void writer_loop(std::shared_ptr<SessionShared> shared, UniqueFd writer) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(lock, [&] { return shared->input_closed || !shared->input.empty(); });
      if (shared->input_closed) return;
      chunk = std::move(shared->input.front());
      shared->input.pop_front();
    }
    if (!pty_write_all(writer.get(), chunk, &shared->stop)) {
      std::lock_guard lock(shared->mutex);
      shared->input_closed = true;
      shared->input.clear();
      return;
    }
  }
}

// Terminal output to the page at the page's pace: while the page is behind
// the reader reads nothing, so the terminal's buffer fills and the shell's
// writes wait (a flood costs no memory here), and a keystroke's echo in an
// idle terminal goes out at once.
void reader_loop(std::shared_ptr<SessionShared> shared, UniqueFd reader) {
  PacedStream& out = shared->out;
  std::string buffer(kReadChunk, '\0');
  bool draining = false;  // the shell has ended: read what is left, then end
  const auto drain_until = [&] { return std::chrono::steady_clock::now() + kDrainLimit; };
  std::chrono::steady_clock::time_point drain_deadline{};
  for (;;) {
    if (!out.wait_for_room()) break;
    if (!draining) {
      if (auto due = out.next_send()) {
        // Bytes wait for their frame: take what comes meanwhile, then send.
        if (!pty_wait_readable(reader.get(), *due, &shared->stop)) {
          out.send_due();
          if (!pty_signalled(shared->stop)) continue;
        }
      }
    }
    auto n = pty_read(reader.get(), buffer.data(), buffer.size(), &shared->stop,
                      draining ? PtyStop::AfterPending : PtyStop::Now);
    if (n && *n > 0) {
      out.gather(std::string_view(buffer.data(), *n));
      out.send_due();
      if (draining && std::chrono::steady_clock::now() > drain_deadline) break;
      continue;
    }
    if (!n || draining) break;
    // Stopped: once the shell has ended, what the terminal still holds is read first.
    std::lock_guard lock(shared->mutex);
    if (shared->killed || !shared->shell_ended) break;
    draining = true;
    drain_deadline = drain_until();
  }
  bool killed;
  {
    std::lock_guard lock(shared->mutex);
    killed = shared->killed;
  }
  if (!killed) out.finish(kDrainLimit);
  reader = UniqueFd();
  {
    std::lock_guard lock(shared->mutex);
    shared->reader_done = true;
  }
  shared->changed.notify_all();
}

void waiter_loop(std::string id, std::shared_ptr<SessionShared> shared, std::shared_ptr<PtyProcess> child,
                 Channel on_data) {
  auto code = child->wait();
  std::string code_text = code ? fmt::format("（退出码 {}）", static_cast<unsigned>(*code)) : std::string();
  {
    std::unique_lock lock(shared->mutex);
    shared->shell_ended = true;
    // The reader usually reaches the end of data at once; the pause lets it
    // hand over the last output before the exit line.
    shared->changed.wait_for(lock, kLastOutputPause, [&] { return shared->reader_done; });
  }
  remove_terminal_session(id, false);
  {
    // Removal stopped the reader; no frame may follow the end-of-stream marker.
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->reader_done; });
  }
  on_data.send_bytes("\r\n\x1b[90m[进程已退出" + code_text + "]\x1b[0m\r\n");
  on_data.send_bytes("");
}

}  // namespace

void set_terminal_tool_use_recorder(TerminalToolUseRecorder recorder) { g_tool_use_recorder.set(recorder); }

std::expected<std::string, std::string> open_terminal_session(std::uint16_t cols, std::uint16_t rows,
                                                              Channel on_data,
                                                              const std::optional<std::string>& initial_cmd,
                                                              const std::optional<std::string>& cwd,
                                                              const std::optional<std::string>& tool) {
  auto pair = open_pty(PtySize{at_least_one(rows), at_least_one(cols)});
  if (!pair) return std::unexpected("openpty 失败: " + pair.error());

  Command command = login_shell_command();
  apply_terminal_env(command);
  command.cwd(terminal_cwd(cwd));
  // The terminal ends with the application as a closed terminal window does:
  // the shell is hung up, and what the user detached (nohup, setsid, disown)
  // lives on.
  command.lifetime(ChildLifetime::Free);
  // The master goes along, so that the shell is hung up while its terminal is
  // still open when the application ends: it then always hangs up its jobs.
  auto child = spawn_on_pty(command, pair->slave.get(), pair->master.get());
  if (!child) return std::unexpected("启动 shell 失败: " + child.error());
  // Only the shell holds the slave now, so the master reports the end of data when it is gone.
  pair->slave = UniqueFd();

  // On a failure from here on the child is hung up and reaped, not left behind.
  auto abandon = [&](std::string error) -> std::expected<std::string, std::string> {
    (*child)->signal(SIGHUP);
    (*child)->signal(SIGKILL);
    (*child)->wait();
    return std::unexpected(std::move(error));
  };
  auto reader = clone_pty_fd(pair->master.get());
  if (!reader) return abandon("clone reader 失败: " + reader.error());
  auto writer = clone_pty_fd(pair->master.get());
  if (!writer) return abandon("take writer 失败: " + writer.error());

  std::string id = next_terminal_id();
  auto shared = std::make_shared<SessionShared>(on_data);
  std::shared_ptr<PtyProcess> process = *child;

  spawn_session_thread(id, "term-writer", [shared, w = std::make_shared<UniqueFd>(std::move(*writer))]() mutable {
    writer_loop(shared, std::move(*w));
  });
  spawn_session_thread(id, "term-reader", [shared, r = std::make_shared<UniqueFd>(std::move(*reader))]() mutable {
    reader_loop(shared, std::move(*r));
  });

  auto session = std::make_unique<TerminalSession>();
  session->shared = shared;
  session->tool = tool;
  session->master = std::move(pair->master);
  session->child = process;
  {
    std::lock_guard lock(registry().mutex);
    registry().sessions[id] = std::move(session);
  }
  // The waiter starts after the insertion, so its removal always finds the entry.
  spawn_session_thread(id, "term-waiter", [id, shared, process, on_data] { waiter_loop(id, shared, process, on_data); });

  if (initial_cmd) {
    std::string trimmed(trim_unicode(*initial_cmd));
    if (check_initial_command(trimmed)) {
      std::lock_guard lock(shared->mutex);
      if (!shared->input_closed) shared->input.push_back(trimmed + "\r\n");
    }
    shared->changed.notify_all();
  }
  if (tool) {
    if (auto recorder = g_tool_use_recorder.get()) recorder(*tool, "term");
  }
  return id;
}

std::expected<void, std::string> write_terminal(const std::string& id, const std::string& data) {
  std::shared_ptr<SessionShared> shared;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().sessions.find(id);
    if (it == registry().sessions.end()) return std::unexpected(std::string("会话不存在"));
    shared = it->second->shared;
  }
  {
    std::lock_guard lock(shared->mutex);
    if (shared->input_closed || shared->shell_ended) return std::unexpected(std::string("终端已退出"));
    shared->input.push_back(data);
  }
  shared->changed.notify_all();
  return {};
}

std::expected<void, std::string> resize_terminal(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().sessions.find(id);
  if (it == registry().sessions.end()) return std::unexpected(std::string("会话不存在"));
  if (auto r = resize_pty(it->second->master.get(), PtySize{at_least_one(rows), at_least_one(cols)}); !r) {
    return std::unexpected("resize 失败: " + r.error());
  }
  return {};
}

void remove_terminal_session(const std::string& id, bool kill) {
  std::unique_ptr<TerminalSession> session;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().sessions.find(id);
    if (it == registry().sessions.end()) return;
    session = std::move(it->second);
    registry().sessions.erase(it);
  }
  session->kill_on_drop = kill;
  if (kill) {
    std::shared_ptr<PtyProcess> child = session->child;
    if (child->signal(SIGHUP)) {
      // A shell that ignores the hang-up is not left running.
      spawn_session_thread(id, "term-hangup", [child] {
        auto deadline = std::chrono::steady_clock::now() + kHangupGrace;
        while (!child->exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        child->signal(SIGKILL);
      });
    }
  }
  // Dropping the entry (outside the registry's lock) stops the reader and the writer and closes the master.
}

std::optional<TerminalSessionInfo> find_terminal_session(const std::string& id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().sessions.find(id);
  if (it == registry().sessions.end()) return std::nullopt;
  return TerminalSessionInfo{id, it->second->tool, it->second->child->pid()};
}

std::size_t terminal_session_threads(const std::string& id) {
  ThreadTally& tally = thread_tally();
  std::lock_guard lock(tally.mutex);
  auto it = tally.running.find(id);
  return it == tally.running.end() ? 0 : it->second;
}

std::vector<TerminalSessionInfo> list_terminal_sessions() {
  std::lock_guard lock(registry().mutex);
  std::vector<TerminalSessionInfo> out;
  for (const auto& [id, s] : registry().sessions) out.push_back({id, s->tool, s->child->pid()});
  return out;
}

}  // namespace kavio
