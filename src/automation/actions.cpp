// The four automation actions every surface shares, and the state version
// their writes are checked against.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "automation/automation.hpp"
#include "automation/commands.hpp"
#include "device/device.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// Also reported to the page as "max"; the refusal text in save spells the number out, so the two
// have to change together.
constexpr std::size_t kMaxJobs = 30;

// A missing or non-string id becomes "", which the callers then look up like any other id.
std::string id_of(const json& input) {
  auto it = input.find("id");
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The jobs as they are stored, newest first; reading never moves a due time,
// so looking at the list cannot make the scheduler skip a run.
std::vector<Job> listed_jobs() {
  // The lock's error is not consulted, because reading may go on without the file lock; a store
  // that cannot be loaded gives an empty list.
  auto lock = lock_automation_store();
  return display_order(automations_store().jobs);
}

ActionResult inspect(const json&) {
  json blockers = json::array();
  if (auto key = device_key(); !key) {
    blockers.push_back("拿不到设备 Key —— 到点也调不动大脑，先去「AI 设置」配好驱动/充值");
  }
  // The jobs are moved out in a short scope, so the lock is free again before the folder check and
  // the building of the result.
  std::vector<Job> jobs;
  {
    auto lock = lock_automation_store();
    auto store = load_automations();
    // A damaged store that could not be set aside stops every save: say so.
    if (store) {
      jobs = display_order(std::move(store->jobs));
    } else {
      blockers.push_back(store.error());
    }
  }
  const fs::path home = effective_home_dir() / ".kavio";
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec || !fs::is_directory(home, ec)) blockers.push_back(fmt::format("写不了 {} —— 自动化存不下来", home.string()));
  const Job* next = nullptr;
  std::int64_t enabled = 0;
  json list = json::array();
  for (const auto& job : jobs) {
    list.push_back(job_to_json(job));
    if (!job.enabled) continue;
    ++enabled;
    // A due time of 0 means not scheduled and is passed over. The strict < keeps the first of two
    // equal times, which in display order is the newer job. next points into jobs, so the vector
    // must not change until the result is built.
    if (job.next_run_at > 0 && (!next || job.next_run_at < next->next_run_at)) next = &job;
  }
  const auto running = running_job_id();
  // blockers is copied, not moved: "ready" further down still asks whether it is empty.
  return json{{"blockers", blockers},
              {"count", jobs.size()},
              {"enabled", enabled},
              {"jobs", std::move(list)},
              {"max", kMaxJobs},
              {"next", next ? json{{"id", next->id},
                                   {"name", next->name},
                                   {"at", next->next_run_at},
                                   {"schedule", describe_schedule(next->schedule)}}
                            : json(nullptr)},
              {"ready", blockers.empty()},
              {"running_id", running ? json(*running) : json(nullptr)},
              {"runs_only_while_app_open", true},
              {"scheduler_started", scheduler_started()}};
}

// Reports the first problem found. The name is tested as it stands, so the caller has to trim it
// beforehand. Only the fields the schedule's kind uses are checked: a daily job with odd weekdays
// passes, a weekly one does not.
std::expected<void, std::string> check_job(const Job& job) {
  if (job.name.empty()) return std::unexpected("给这个自动化起个名字");
  if (trim_unicode(job.prompt).empty()) return std::unexpected("写清楚到点了让 AI 干什么");
  if (job.engine != "kavio" && job.engine != "claude" && job.engine != "codex") {
    return std::unexpected(fmt::format("不认识的大脑：{}", job.engine));
  }
  std::error_code ec;
  if (!job.dir.empty() && !fs::is_directory(job.dir, ec)) {
    return std::unexpected(fmt::format("工作文件夹不存在：{}", job.dir));
  }
  const Schedule& s = job.schedule;
  if (s.kind == "interval") {
    // 4 is refused, 5 is the smallest interval accepted.
    if (s.minutes < 5) return std::unexpected("间隔最少 5 分钟");
  } else if (s.kind == "daily" || s.kind == "weekly") {
    KAVIO_TRY(parse_hh_mm(s.at));
    if (s.kind == "weekly") {
      if (s.weekdays.empty()) return std::unexpected("每周至少选一天");
      if (std::any_of(s.weekdays.begin(), s.weekdays.end(), [](std::int64_t d) { return d < 0 || d > 6; })) {
        return std::unexpected("星期取值必须在 0~6");
      }
    }
  } else {
    return std::unexpected(fmt::format("不认识的计划类型：{}", s.kind));
  }
  return {};
}

ActionResult save(const json& input) {
  auto member = input.find("job");
  // A missing "job" is read as null, which the strict reader refuses. That is why member can be
  // dereferenced further down without another check.
  auto read = job_from_json(member == input.end() ? json(nullptr) : *member);
  if (!read) return std::unexpected(fmt::format("自动化格式不对: {}", read.error()));
  Job job = std::move(*read);
  job.name = std::string(trim_unicode(job.name));
  job.dir = std::string(trim_unicode(job.dir));
  KAVIO_TRY(check_job(job));
  const bool enabled_given = member->contains("enabled");

  // Taken after the input has been checked and held until the return, so load, change and save
  // form one step for other writers.
  auto lock = lock_automation_store();
  if (lock.error) return std::unexpected(*lock.error);
  auto store = load_automations();
  KAVIO_TRY_CHECK(store);
  const std::int64_t now = now_ms();
  auto it = std::find_if(store->jobs.begin(), store->jobs.end(), [&](const Job& j) { return j.id == job.id; });
  if (it != store->jobs.end()) {
    // An edit keeps the creation time and the run history of the stored job, whatever the input
    // says about them; a stored creation time of 0 is replaced by now.
    job.created_at = it->created_at > 0 ? it->created_at : now;
    job.last_run_at = it->last_run_at;
    job.last_ok = it->last_ok;
    job.last_message = it->last_message;
    job.last_run_file = it->last_run_file;
    job.runs = it->runs;
    // An edit that leaves "enabled" out switches the job on, even one that was stored as off.
    if (!enabled_given) job.enabled = true;
    // The due time is counted afresh, since the schedule may have changed and the old slot would
    // belong to the previous one.
    job.next_run_at = next_run_at(job.schedule);
    *it = job;
  } else {
    // The limit applies to additions alone: with 30 jobs stored, editing one of them still works.
    if (store->jobs.size() >= kMaxJobs) return std::unexpected("最多 30 条自动化，先删掉几条再加");
    // An id that was given but matches no stored job is kept, and the job is added under it.
    if (trim_unicode(job.id).empty()) {
      // Two jobs added in the same millisecond (by two processes, under the
      // store's lock) get two ids.
      const auto stamp = fresh_stamp_id(0, [&](std::int64_t candidate) {
        const std::string id = fmt::format("auto-{}", candidate);
        return std::any_of(store->jobs.begin(), store->jobs.end(), [&](const Job& j) { return j.id == id; });
      });
      job.id = fmt::format("auto-{}", stamp);
    }
    job.created_at = now;
    job.next_run_at = next_run_at(job.schedule);
    store->jobs.push_back(job);
  }
  KAVIO_TRY(save_automations(*store));
  return json{{"job", job_to_json(job)}};
}

ActionResult remove(const json& input) {
  const std::string id = id_of(input);
  auto lock = lock_automation_store();
  if (lock.error) return std::unexpected(*lock.error);
  auto store = load_automations();
  KAVIO_TRY_CHECK(store);
  // An id that matches nothing erases nothing and still answers ok, so removing a job twice is no
  // error.
  std::erase_if(store->jobs, [&](const Job& j) { return j.id == id; });
  KAVIO_TRY(save_automations(*store));
  return json{{"ok", true}};
}

ActionResult set_enabled(const json& input) {
  const std::string id = id_of(input);
  auto flag = input.find("enabled");
  // A missing flag or one that is not a boolean counts as false and switches the job off.
  const bool enabled = flag != input.end() && flag->is_boolean() && flag->get<bool>();
  auto lock = lock_automation_store();
  if (lock.error) return std::unexpected(*lock.error);
  auto store = load_automations();
  KAVIO_TRY_CHECK(store);
  auto it = std::find_if(store->jobs.begin(), store->jobs.end(), [&](const Job& j) { return j.id == id; });
  if (it == store->jobs.end()) return std::unexpected(fmt::format("没有这条自动化：{}", id));
  it->enabled = enabled;
  // A job that was off may carry a due time long past; a new one keeps it from being due the
  // moment it is switched on. Switching off leaves the time in place, and inspect ignores disabled
  // jobs when it looks for the next run.
  if (enabled) it->next_run_at = next_run_at(it->schedule);
  KAVIO_TRY(save_automations(*store));
  return json{{"job", job_to_json(*it)}};
}

}  // namespace

std::string automation_state_version() {
  ordered_json list = ordered_json::array();
  // Works on copies and clears the run count and the two run times, so stores that differ only
  // there, say runs 4 and runs 5, give the same version. Otherwise the scheduler moving a due time
  // would be enough to make a page's version stale. The ordered form keeps the text, and with it
  // the version, stable for equal jobs.
  for (Job job : listed_jobs()) {
    job.runs = 0;
    job.last_run_at = 0;
    job.next_run_at = 0;
    list.push_back(job_to_ordered_json(job));
  }
  return state_version_of(json_compact(list));
}

// The three writing actions also pass automation_state_version, the version their callers are
// checked against; inspect changes no job and goes without. A new action that writes the store
// needs it too.
void bind_automation_actions() {
  bind_action("runtime.automation.inspect",
              [](const std::string&, json input, const ProgressSink&) { return inspect(input); });
  bind_action(
      "runtime.automation.save", [](const std::string&, json input, const ProgressSink&) { return save(input); },
      automation_state_version);
  bind_action(
      "runtime.automation.remove", [](const std::string&, json input, const ProgressSink&) { return remove(input); },
      automation_state_version);
  bind_action(
      "runtime.automation.set_enabled",
      [](const std::string&, json input, const ProgressSink&) { return set_enabled(input); },
      automation_state_version);
}

}  // namespace kavio
