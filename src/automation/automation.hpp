#pragma once
// Scheduled automations: prompts the system hands to an AI engine on a
// schedule, with nobody at the keyboard.
//
//   store      automations.json in the system's home folder, read and written
//              whole under lock_automation_store(); a damaged file is set aside,
//              never read as empty and then overwritten;
//   schedules  the next due time of a schedule, "HH:MM" times, descriptions;
//   scheduler  the desktop process's thread that runs due jobs one at a time,
//              Markdown run records under ~/.kavio/automation;
//   runner     run_job_brain: the built-in chat, Claude Code or Codex, unattended.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/app_handle.hpp"
#include "platform/file_lock.hpp"

namespace kavio {

struct Schedule {
  std::string kind;  // "interval", "daily", "weekly"; anything else falls back
  std::int64_t minutes = 0;
  std::string at;  // "HH:MM", local time
  std::vector<std::int64_t> weekdays;  // 0 = Sunday
};

struct Job {
  std::string id;
  std::string name;
  std::string prompt;
  std::string engine = "kavio";  // "kavio", "claude" or "codex"
  std::string dir;
  Schedule schedule;
  bool enabled = true;
  std::int64_t created_at = 0;
  std::int64_t next_run_at = 0;  // 0: not scheduled yet
  std::int64_t last_run_at = 0;
  std::optional<bool> last_ok;
  std::string last_message;
  std::string last_run_file;
  std::int64_t runs = 0;
};

struct StoreFile {
  std::uint32_t version = 1;
  std::vector<Job> jobs;
};

// ---- store

std::filesystem::path automations_path();
// The one lock around every read-modify-write of automations.json: the
// process's mutex, then automations.json.lock, so the desktop, command-line
// runs and MCP servers never build a save on content another is replacing.
// `error` is set when the file lock could not be taken (the mutex still is):
// writers then refuse, readers go on.
struct AutomationStoreLock {
  std::unique_lock<std::mutex> in_process;
  std::optional<FileLock> across_processes;
  std::optional<std::string> error;
};
AutomationStoreLock lock_automation_store();

// Epoch milliseconds of the process's wall clock (tests move it).
std::int64_t now_ms();

// Members in declared order (the file's and the state version's form).
nlohmann::ordered_json job_to_ordered_json(const Job& job);
// Members in ascending byte order (the actions' results).
nlohmann::json job_to_json(const Job& job);
// Strict: unknown members ignored, a required member missing or a value of the
// wrong type fails with a short description.
std::expected<Job, std::string> job_from_json(const nlohmann::json& value);

// The stored jobs. A missing file is an empty store. A file that cannot be read
// or does not hold a store is moved aside ("automations.json.broken-<secs>"),
// noted in the "automation" log, and the store starts empty; only when it
// cannot be moved is the error returned, so nobody writes over it. Callers
// that change the store hold lock_automation_store().
std::expected<StoreFile, std::string> load_automations();
// Never fails: what load_automations gives, or an empty store.
StoreFile automations_store();
// Writes the store whole through a temporary sibling and a rename.
std::expected<void, std::string> save_automations(const StoreFile& store);

// ---- schedules

// Seconds of the day, or "时间要写成 HH:MM，收到「…」" and the like.
std::expected<std::int64_t, std::string> parse_hh_mm(std::string_view text);
// The next due time counted from `now` (epoch ms), with `sod` the local second
// of the day and `weekday` the local weekday (0 = Sunday) at that moment.
std::int64_t next_run_at_from(const Schedule& schedule, std::int64_t now, std::int64_t sod, int weekday);
// The same from now_ms() and the local time.
std::int64_t next_run_at(const Schedule& schedule);
std::string describe_schedule(const Schedule& schedule);
// Newest created_at first; equal times keep their order.
std::vector<Job> display_order(std::vector<Job> jobs);
// Moves every job whose due time has passed to its next slot (runs missed
// while the application was closed are skipped, not made up) and returns the
// jobs in display order. Only the scheduler calls it, once at its start.
std::vector<Job> reschedule_overdue_jobs();

// ---- scheduler and runs

using JobRunner = std::function<std::expected<std::string, std::string>(const Job& job)>;
using JobDoneCallback = std::function<void(const Job& job, bool ok, const std::string& text)>;

std::filesystem::path automation_runs_dir();
// ASCII letters, digits and "-" kept, every other character "_".
std::string sanitize_job_id(std::string_view id);
// Collapsed white space, at most 120 characters and "…".
std::string summarize_output(std::string_view text);
// The record's file name, "" when it could not be written. Keeps the 20 newest
// records of the job.
std::string write_run_record(const Job& job, bool ok, const std::string& text, std::int64_t at);

// Installs the runner and starts the scheduler thread, once per process; a
// second call drops its runner.
void start_automation_scheduler(JobRunner runner);
bool scheduler_started();
// Installs the job-done callback; the first one wins.
void set_job_done_callback(JobDoneCallback callback);
// One check of the scheduler: runs the jobs due at now_ms(), in stored order.
void run_due_jobs();

std::expected<std::string, std::string> run_job(const Job& job);
std::expected<std::string, std::string> run_job_by_id(const std::string& id);
// The id of the job that runs now.
std::optional<std::string> running_job_id();
// Emits kavio:automation_done and sets the tray's tooltip.
void announce_job_done(const AppHandle& app, const Job& job, bool ok, const std::string& text);

// The run list of a job: [{"at", "file"}], newest first.
nlohmann::json list_automation_runs(const std::string& id);
std::expected<std::string, std::string> read_automation_run(const std::string& file);

// The `--automation-test [job id] [--engine engine]` switch: runs the stored
// job, or a temporary one that never enters the list; the exit status.
int run_automation_test(const std::vector<std::string>& args);

// ---- job runner

std::expected<std::string, std::string> run_job_brain(const Job& job);
// The built-in chat's model for unattended runs.
std::string automation_chat_model();

// ---- actions

std::string automation_state_version();

// Tests: replace the runner and the callback without starting a thread (an
// empty function removes them), and shorten the command-line time limit.
void set_job_runner_for_tests(JobRunner runner);
void set_job_done_callback_for_tests(JobDoneCallback callback);
std::int64_t set_cli_time_limit_ms_for_tests(std::int64_t limit_ms);

}  // namespace kavio
