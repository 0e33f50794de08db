// The scheduler thread of the desktop process, one run at a time, and the
// Markdown record every run leaves under ~/.kavio/automation.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "automation/automation.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/hook_cell.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// Decides when jobs run, sees that only one runs at a time, and keeps what each run leaves. A
// detached thread wakes every 20 seconds, collects the due jobs and passes them one by one to
// run_job, which manual runs also use. run_job claims the shared running slot, calls the installed
// runner, writes a Markdown record, updates the stored job and then calls the done callback. A
// runner must be installed before run_job can work. The store lock is held only around reads and
// writes of the store, not during a run.
constexpr std::chrono::seconds kCheckEvery{20};
constexpr std::size_t kRecordsKept = 20;
constexpr std::size_t kSummaryChars = 120;

HookCell<JobRunner> g_runner;
HookCell<JobDoneCallback> g_done;
std::atomic<bool> g_started{false};

// The id is set exactly while a runner is at work; the mutex guards the id and is not held during
// the run.
struct RunningSlot {
  std::mutex mutex;
  std::optional<std::string> id;
};
RunningSlot& running_slot() {
  // Left allocated on purpose, so the detached scheduler thread can still lock it while the
  // process is shutting down.
  static auto* slot = new RunningSlot;
  return *slot;
}

void notify_job_done(const Job& job, bool ok, const std::string& text) {
  if (auto callback = g_done.get()) callback(job, ok, text);
}

// Applies `change` to the first stored job with the job's id and saves; a job
// that is gone leaves the store alone, and a failed save is let go.
template <class F>
void update_stored_job(const std::string& id, F&& change) {
  auto lock = lock_automation_store();
  auto store = load_automations();
  if (!store) return;
  auto it = std::find_if(store->jobs.begin(), store->jobs.end(), [&](const Job& j) { return j.id == id; });
  if (it == store->jobs.end()) return;
  change(*it);
  (void)save_automations(*store);
}

// The names in the run-record folder; nothing when it cannot be listed.
std::optional<std::vector<std::string>> record_names() {
  std::error_code ec;
  fs::directory_iterator it(automation_runs_dir(), ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  return names;
}

// A record of exactly this job: "<sanitised id>-<digits>.md". A job "auto"
// must never take the records of "auto-17…" for its own.
bool is_record_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".md")) return false;
  // For prefix "auto-" and name "auto-17.md" this is 10 - 5 - 3 = 2 characters, "17". The prefix
  // ends in a dash and so cannot overlap ".md", which keeps the subtraction from going below zero.
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 3);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start time in a record's name: "auto-17.md" with prefix "auto-" gives 17. Anything left that
// is not wholly a number gives 0, which sorts behind the real times.
std::int64_t record_time(std::string_view name, std::string_view prefix) {
  while (name.starts_with(prefix) && !prefix.empty()) name.remove_prefix(prefix.size());
  while (name.ends_with(".md")) name.remove_suffix(3);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return 0;
  return value;
}

void scheduler_loop() {
  // Done before the first check, so slots missed while the application was closed move on to their
  // next time instead of all running at once.
  reschedule_overdue_jobs();
  // Until the process ends its background threads.
  while (sleep_unless_ending(kCheckEvery)) run_due_jobs();
}

}  // namespace

fs::path automation_runs_dir() { return automations_path().parent_path() / "automation"; }

// Makes an id usable inside a file name: ASCII letters, digits and dashes stay, and any other
// character becomes one underscore, however many bytes it has. "a/b" gives "a_b" and "日报" gives
// "__".
std::string sanitize_job_id(std::string_view id) {
  std::string out;
  for (std::size_t pos = 0; pos < id.size();) {
    const unsigned char c = static_cast<unsigned char>(id[pos]);
    // isalnum depends on the locale for high bytes, so the range test keeps this to ASCII.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
    } else if (c == '-') {
      out += '-';
      ++pos;
    } else {
      out += '_';
      // At least one byte is skipped, so the loop moves on even if no sequence length is found.
      pos += std::max<std::size_t>(1, utf8_sequence_length(id, pos));
    }
  }
  return out;
}

std::string summarize_output(std::string_view text) {
  std::string collapsed;
  bool pending_blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A blank is only remembered here and written before the next visible character, so runs
      // shrink to one blank and both ends are trimmed: "  a \n b " gives "a b".
      pending_blank = !collapsed.empty();
      continue;
    }
    if (pending_blank) collapsed += ' ';
    pending_blank = false;
    collapsed += c;
  }
  std::string head = truncate_chars(collapsed, kSummaryChars);
  return head.size() < collapsed.size() ? head + "…" : collapsed;
}

// Returns the record's file name, or an empty string if the folder or file could not be written.
// The caller stores either one in last_run_file, and the run's own result does not change.
std::string write_run_record(const Job& job, bool ok, const std::string& text, std::int64_t at) {
  const fs::path dir = automation_runs_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "";
  const std::string prefix = sanitize_job_id(job.id) + "-";
  const std::string name = fmt::format("{}{}.md", prefix, at);
  const std::string content = fmt::format(
      "# {}\n\n- 结果：{}\n- 排期：{}\n- 大脑：{}\n- 工作文件夹：{}\n\n## 提示词\n\n{}\n\n## 输出\n\n{}\n", job.name,
      ok ? "成功" : "失败", describe_schedule(job.schedule), job.engine,
      job.dir.empty() ? std::string("（无，只放行作图/视频）") : job.dir, job.prompt, text);
  if (!write_file_atomic(dir / name, content)) return "";
  if (auto names = record_names()) {
    std::vector<std::string> mine;
    for (const auto& n : *names) {
      if (is_record_of(n, prefix)) mine.push_back(n);
    }
    if (mine.size() > kRecordsKept) {
      // Text order is time order here because the millisecond stamps have the same number of
      // digits. With 21 records only i = 0, the oldest, satisfies i + 20 < 21 and is removed.
      std::sort(mine.begin(), mine.end());
      for (std::size_t i = 0; i + kRecordsKept < mine.size(); ++i) fs::remove(dir / mine[i], ec);
    }
  }
  return name;
}

// The first call wins, and later ones return without a second thread. The runner is set before the
// thread starts, so the loop finds it in place.
void start_automation_scheduler(JobRunner runner) {
  static std::mutex start_lock;
  std::lock_guard lock(start_lock);
  if (g_runner.get()) return;
  g_runner.set(std::move(runner));
  g_started = true;
  spawn_detached_thread("kavio-automation", scheduler_loop);
}

bool scheduler_started() { return g_started.load(); }

// Only the first callback is kept; the test setter below replaces it regardless.
void set_job_done_callback(JobDoneCallback callback) {
  static std::mutex set_lock;
  std::lock_guard lock(set_lock);
  if (!g_done.get()) g_done.set(std::move(callback));
}

void set_job_runner_for_tests(JobRunner runner) { g_runner.set(std::move(runner)); }
void set_job_done_callback_for_tests(JobDoneCallback callback) { g_done.set(std::move(callback)); }

void run_due_jobs() {
  // No store, nothing due: the check leaves no folder or lock file behind.
  std::error_code ec;
  if (!fs::exists(automations_path(), ec)) return;
  // One time serves both passes, so a job moved on below is measured against the same moment that
  // made it due.
  const std::int64_t now = now_ms();
  std::vector<std::string> due;
  {
    auto lock = lock_automation_store();
    for (const auto& job : automations_store().jobs) {
      // A next_run_at of 0 means no slot has been set, so the job is not due.
      if (job.enabled && job.next_run_at > 0 && job.next_run_at <= now) due.push_back(job.id);
    }
  }
  // Only ids are carried out of the locked block. run_job takes the store lock again when it
  // saves, and the mutex cannot be locked twice by one thread.
  for (const auto& id : due) {
    // The job is read again right before it runs: one switched off, removed or
    // moved to a later slot since the check above does not run.
    std::optional<Job> fresh;
    {
      auto lock = lock_automation_store();
      auto store = load_automations();
      if (!store) continue;
      auto it = std::find_if(store->jobs.begin(), store->jobs.end(), [&](const Job& j) { return j.id == id; });
      if (it == store->jobs.end() || !it->enabled || it->next_run_at <= 0 || it->next_run_at > now) continue;
      // The next slot is saved before the run starts, so a slot is not taken a second time if the
      // process ends halfway.
      it->next_run_at = next_run_at(it->schedule);
      (void)save_automations(*store);
      fresh = *it;
    }
    (void)run_job(*fresh);
  }
}

std::optional<std::string> running_job_id() {
  std::lock_guard lock(running_slot().mutex);
  return running_slot().id;
}

// Runs a job on the calling thread and returns the runner's full text or error. The store and the
// done callback get only the shortened summary of a finished run.
std::expected<std::string, std::string> run_job(const Job& job) {
  JobRunner runner = g_runner.get();
  if (!runner) return std::unexpected("调度器没启动（无头模式下不起调度线程）");
  std::optional<std::string> busy;
  {
    // Looking and claiming happen under one lock; otherwise two callers could both find the slot
    // free.
    std::lock_guard lock(running_slot().mutex);
    if (running_slot().id) {
      busy = running_slot().id;
    } else {
      running_slot().id = job.id;
    }
  }
  if (busy) {
    const std::string text = fmt::format("另一条自动化正在跑（{}），这一班跳过了", *busy);
    const std::string file = write_run_record(job, false, text, now_ms());
    // A skipped run changes the last result, but not last_run_at or the run count, because the
    // engine never started.
    update_stored_job(job.id, [&](Job& stored) {
      stored.last_ok = false;
      stored.last_message = summarize_output(text);
      stored.last_run_file = file;
    });
    notify_job_done(job, false, text);
    return std::unexpected(text);
  }
  const std::int64_t started = now_ms();
  auto result = runner(job);
  {
    std::lock_guard lock(running_slot().mutex);
    // Released before the record and the store are written, so another job may start while this
    // one is still being saved.
    running_slot().id.reset();
  }
  const bool ok = result.has_value();
  // Refers into result, which must therefore stay unchanged until it is returned.
  const std::string& text = ok ? *result : result.error();
  const std::string file = write_run_record(job, ok, text, started);
  const std::string summary = summarize_output(text);
  // The store is loaded afresh and only the outcome fields are touched, so edits made to the job
  // during the run are kept.
  update_stored_job(job.id, [&](Job& stored) {
    stored.last_run_at = started;
    stored.last_ok = ok;
    stored.last_message = summary;
    stored.last_run_file = file;
    stored.runs += 1;
  });
  notify_job_done(job, ok, summary);
  return result;
}

// Copies the job under the store lock and lets go before running it, since run_job locks again.
// The enabled flag is not looked at, so a job that is switched off can still be run by hand.
std::expected<std::string, std::string> run_job_by_id(const std::string& id) {
  std::optional<Job> job;
  {
    auto lock = lock_automation_store();
    for (const auto& stored : automations_store().jobs) {
      if (stored.id == id) {
        job = stored;
        break;
      }
    }
  }
  if (!job) return std::unexpected(fmt::format("没有这条自动化：{}", id));
  return run_job(*job);
}

void announce_job_done(const AppHandle& app, const Job& job, bool ok, const std::string& text) {
  // Without an application handle there is no window to tell, and the notice is dropped. The event
  // goes out even when there is no tray icon.
  if (!app) return;
  app.desktop().emit_event("kavio:automation_done",
                           json{{"id", job.id}, {"name", job.name}, {"ok", ok}, {"summary", text}});
  // The tray is the desktop's one icon; the application names it.
  constexpr const char* kTrayId = "kavio-tray";
  if (!app.desktop().has_tray(kTrayId)) return;
  (void)app.desktop().set_tray_tooltip(kTrayId,
                                       fmt::format("Kavio · 「{}」{}", job.name, ok ? "刚跑完" : "没跑成"));
}

json list_automation_runs(const std::string& id) {
  const std::string prefix = sanitize_job_id(id) + "-";
  json list = json::array();
  auto names = record_names();
  if (!names) return list;
  std::vector<std::pair<std::int64_t, std::string>> entries;
  for (const auto& name : *names) {
    // Names that are not valid UTF-8 are left out because the JSON library refuses to write them.
    if (!is_valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(".md")) continue;
    entries.emplace_back(record_time(name, prefix), name);
  }
  // Newest first; names without a readable time carry 0 and come last.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [at, file] : entries) list.push_back(json{{"at", at}, {"file", std::move(file)}});
  return list;
}

std::expected<std::string, std::string> read_automation_run(const std::string& file) {
  // Only a bare file name is accepted, so the joined path stays in the record folder. Two dots
  // anywhere are refused, even in "a..b.md".
  if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos ||
      file.find("..") != std::string::npos) {
    return std::unexpected("非法的运行记录文件名");
  }
  auto text = read_file(automation_runs_dir() / file);
  if (!text) return std::unexpected(fmt::format("读不到这条运行记录: {}", text.error()));
  if (!is_valid_utf8(*text)) return std::unexpected("读不到这条运行记录: stream did not contain valid UTF-8");
  return std::move(*text);
}

}  // namespace kavio
