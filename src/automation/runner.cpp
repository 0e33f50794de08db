// run_job_brain: one job's prompt handed to its engine with nobody watching.
// The built-in chat runs with every tool allowed and a system text that
// forbids asking back; Claude Code and Codex run headless with pagers,
// editors and terminal prompts off, in a process group of their own, under a
// fixed time limit.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/cli_command.hpp"
#include "automation/automation.hpp"
#include "chat/chat.hpp"
#include "chat/command_run.hpp"
#include "device/device.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/thread.hpp"
#include "providers/driver_status.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Runs one job's prompt to its end and hands back either the text or an error message.
// run_job_brain picks the path by the job's engine: the built-in chat gathers events through a
// callback into a collector, and a command-line engine is spawned with two reader threads on its
// pipes. Both paths gather text under a mutex and read it only once the engine has finished. The
// command-line path also polls a time limit and ends the engine's process tree when that is
// passed.
constexpr std::string_view kUnattendedSystem =
    "你是 Kavio 助手，正在**无人值守**地执行一条定时任务：没有人能回答你的追问，所以不要反问、不要说「请告诉我…」，"
    "直接按你的专业判断一次性把活干完并给出完整成果。想画图调 generate_image；想做视频调 generate_video。"
    "给了工作文件夹时可用 list_dir/read_file/write_file/edit_file/run_command。输出用简体中文，结构清晰、可以直接拿去用。";
// Checked before a chunk is added, so the text can pass this size by one chunk.
constexpr std::size_t kCollectCap = 200000;
constexpr std::size_t kKeptOutput = 12000;
constexpr auto kPoll = std::chrono::milliseconds(200);
// What the engine left running may hold its pipes after it ended: the readers
// get this long, then the rest of its group is ended.
constexpr auto kReaderGrace = std::chrono::milliseconds(2000);

// 900000 ms is 15 minutes. A run loads the limit once, so a change reaches only runs that load it
// later.
std::atomic<std::int64_t> g_cli_limit_ms{900000};

struct RunOutputCollector {
  std::mutex output_mutex;
  std::string output;
  std::mutex error_mutex;
  std::string error;
};

std::string text_member(const json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Folds the chat's events into the collector: answer text is appended as it comes, a finished tool
// leaves a marker line, and a done event with status error sets the error. Other kinds are
// ignored.
void collect_run_output(RunOutputCollector& collector, const json& event) {
  if (!event.is_object()) return;
  const std::string kind = text_member(event, "kind");
  if (kind == "delta") {
    auto it = event.find("text");
    if (it == event.end() || !it->is_string()) return;
    std::lock_guard lock(collector.output_mutex);
    collector.output += it->get<std::string>();
  } else if (kind == "tool") {
    if (text_member(event, "phase") != "done") return;
    std::string name = text_member(event, "name");
    std::lock_guard lock(collector.output_mutex);
    collector.output += fmt::format("\n[用了工具: {}]\n", name.empty() ? "?" : name);
  } else if (kind == "done") {
    if (text_member(event, "status") != "error") return;
    std::string message = text_member(event, "message");
    std::lock_guard lock(collector.error_mutex);
    // The caller knows a failed turn by a non-empty error, so a failure without a message needs a
    // text of its own.
    collector.error = message.empty() ? std::string("对话失败") : message;
  }
}

// A blank folder, or one that is no longer a directory, gives none, and the job still runs without
// it.
std::optional<std::string> working_folder(const Job& job) {
  if (trim_unicode(job.dir).empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(job.dir, ec)) return std::nullopt;
  return job.dir;
}

std::expected<std::string, std::string> run_builtin_chat(const Job& job, const std::optional<std::string>& folder,
                                                        const std::string& task_id) {
  const std::string model = automation_chat_model();
  topic_log("automation", fmt::format("run job={} engine=kavio model={}", job.id, model));
  auto key = device_key();
  if (!key) return std::unexpected(fmt::format("拿不到设备 Key: {}", key.error()));
  const json messages = json::array({json{{"role", "system"}, {"content", std::string(kUnattendedSystem)}},
                                     json{{"role", "user"}, {"content", job.prompt}}});
  // Shared with the event callback, so the collector lives as long as any copy of that callback
  // does.
  auto collector = std::make_shared<RunOutputCollector>();
  run_chat_turn(task_id, messages, model, *key, folder, std::string("full"),
                [collector](const ChatEvent& event) { collect_run_output(*collector, event); });
  {
    std::lock_guard lock(collector->error_mutex);
    // The error is looked at first: text gathered before a failed turn is dropped.
    if (!collector->error.empty()) return std::unexpected(collector->error);
  }
  std::string output;
  {
    std::lock_guard lock(collector->output_mutex);
    output = std::string(trim_unicode(collector->output));
  }
  // Trimmed before this test, so an answer of nothing but blanks is a failure. Tool marker lines
  // alone count as output.
  if (output.empty()) return std::unexpected("大脑没吐出任何内容（可能余额不足或上游抖动）");
  return output;
}

// Both readers append here, so the engine's two streams are kept in the order their chunks arrive.
struct SharedOutput {
  std::mutex mutex;
  std::string text;
};

std::expected<std::string, std::string> run_cli_engine(const std::string& program, const Job& job,
                                                      const std::optional<std::string>& folder) {
  Command command = new_command_with_args(resolve_cli_program(program));
  // Unlike the built-in chat, a missing device key does not stop the run; the engine starts
  // without the provider variables.
  if (auto key = device_key()) {
    for (const auto& [name, value] : provider_env_for_cli(*key)) set_child_env_var(command, name, value);
  }
  command.arg(program == "claude" ? "-p" : "exec").arg(job.prompt);
  std::error_code ec;
  // Checked again because the folder may have gone since working_folder looked at it.
  if (folder && fs::is_directory(*folder, ec)) command.cwd(*folder);
  child_env_setup(command);
  // Nobody can press a key here: cat passes text through without paging, git fails instead of
  // asking for a password, and the command true leaves commit messages as they are.
  for (const auto& [name, value] : {std::pair{"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"GIT_TERMINAL_PROMPT", "0"},
                                    {"GIT_EDITOR", "true"}, {"NO_COLOR", "1"}, {"TERM", "dumb"}}) {
    command.set_env(name, value);
  }
  // A read from stdin meets end of file at once instead of waiting. The group of its own lets the
  // run's helpers be signalled without touching the application.
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe).group(ProcessGroup::Own);
  // Nobody watches an unattended run: it must not go on once the application has ended.
  command.lifetime(ChildLifetime::EndsWithApp);

  auto spawned = spawn(command);
  if (!spawned) return std::unexpected(fmt::format("起不来 {}（这台机器装了吗？）: {}", program, spawned.error()));
  Child child = std::move(*spawned);
  const pid_t pid = child.pid();

  auto output = std::make_shared<SharedOutput>();
  // The reader threads hold references to these two locals, so both threads must be joined before
  // this function returns.
  std::atomic<bool> abandon{false};
  std::atomic<int> readers_left{2};
  auto reader = [&](int fd, const char* name) {
    return JoinableThread(name, [fd, output, &abandon, &readers_left] {
      pump_fd(
          fd,
          [&](std::string_view bytes) {
            std::lock_guard lock(output->mutex);
            // Bytes past the cap are still read and thrown away; if reading stopped, the engine
            // would block on a full pipe and run into the time limit.
            if (output->text.size() < kCollectCap) output->text += utf8_lossy(bytes);
          },
          [&] { return abandon.load(); }, 50, 4096);
      readers_left.fetch_sub(1);
    });
  };
  JoinableThread out_reader = reader(child.stdout_fd(), "automation-out");
  JoinableThread err_reader = reader(child.stderr_fd(), "automation-err");

  const auto limit = std::chrono::milliseconds(g_cli_limit_ms.load());
  const auto start = Clock::now();
  std::optional<int> code;
  bool timed_out = false;
  // Polls rather than waits, so the limit can be checked between looks at the child. An exit found
  // in the same round wins over the limit.
  while (true) {
    code = child.try_wait();
    if (code) break;
    if (Clock::now() - start > limit) {
      // The whole group goes, with whatever left it, before the child is reaped.
      end_process_tree(pid, std::chrono::milliseconds(300));
      code = child.wait();
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // After a timeout the tree has already been ended, so the readers get only 300 ms instead of two
  // seconds.
  const auto readers_deadline = Clock::now() + (timed_out ? std::chrono::milliseconds(300) : kReaderGrace);
  while (readers_left.load() > 0 && Clock::now() < readers_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (readers_left.load() > 0) {
    // Something the engine started still holds the pipes; the group it was
    // started in ends with the run, and the readers let go.
    signal_group_and_process(pid, SIGKILL);
  }
  abandon = true;
  out_reader.join();
  err_reader.join();

  std::string text;
  {
    std::lock_guard lock(output->mutex);
    text = truncate_middle(output->text, kKeptOutput);
  }
  // Tested before the exit code, which after a timeout only tells how the child was ended. The
  // default limit prints as 900000 / 1000 = 900 s.
  if (timed_out) {
    return std::unexpected(fmt::format("{} 跑了 {}s 还没结束，已终止\n{}", program, limit.count() / 1000, text));
  }
  if (*code != 0) return std::unexpected(fmt::format("{} 退出码 {}\n{}", program, *code, text));
  // Exit code 0 with no text is a success with an empty string, where the built-in chat would
  // report a failure.
  return std::string(trim_unicode(text));
}

}  // namespace

// Takes the model of the first tool, in the order claude, clawx, hermes, whose active provider is
// "zeplon" and which has a model set. Without one it falls back to that provider's preset, then to
// a fixed name.
std::string automation_chat_model() {
  const DriverStatus status = read_driver_status();
  const std::pair<const char*, const std::optional<std::string>*> pairs[] = {
      {"claude", &status.claude_model}, {"clawx", &status.clawx_model}, {"hermes", &status.hermes_model}};
  for (const auto& [tool, model] : pairs) {
    auto active = status.active.find(tool);
    if (active == status.active.end() || active->second != "zeplon" || !*model || (*model)->empty()) continue;
    const std::string& whole = **model;
    const auto slash = whole.rfind('/');
    // Only the part after the last slash is kept: "a/b/m1" gives "m1". A name ending in a slash
    // leaves nothing, and the next tool is tried.
    std::string name(trim_unicode(slash == std::string::npos ? whole : whole.substr(slash + 1)));
    if (!name.empty()) return name;
  }
  for (const auto& preset : provider_presets()) {
    if (preset.id == "zeplon") return preset.model;
  }
  return "deepseek-v4-flash";
}

std::expected<std::string, std::string> run_job_brain(const Job& job) {
  const auto folder = working_folder(job);
  const std::int64_t started = now_ms();
  const std::string task_id = fmt::format("auto-{}-{}", job.id, started);
  if (job.engine == "kavio") return run_builtin_chat(job, folder, task_id);
  // Any engine other than "kavio" and "claude" runs as codex, unknown names included.
  return run_cli_engine(job.engine == "claude" ? "claude" : "codex", job, folder);
}

// Gives back the previous limit so that a test can restore it.
std::int64_t set_cli_time_limit_ms_for_tests(std::int64_t limit_ms) { return g_cli_limit_ms.exchange(limit_ms); }

}  // namespace kavio
