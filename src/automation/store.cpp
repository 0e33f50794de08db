// automations.json: the jobs with their schedules, read and written whole.
#include <time.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "automation/automation.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// ---- strict record reading

std::expected<const json*, std::string> member(const json& object, const char* key, bool required) {
  // There are three outcomes: an error for a missing required key, a null pointer for a missing
  // optional one, or a pointer into the object, which must outlive it. A key holding JSON null
  // counts as present and then fails the caller's type check.
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  return &*it;
}

std::string wrong_type(const char* key, const char* expected) {
  return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

std::expected<std::optional<std::string>, std::string> read_text(const json& object, const char* key,
                                                                 bool required) {
  auto found = member(object, key, required);
  KAVIO_TRY_CHECK(found);
  if (!*found) return std::nullopt;
  if (!(*found)->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return (*found)->get<std::string>();
}

std::expected<std::optional<std::int64_t>, std::string> read_i64(const json& object, const char* key) {
  auto found = member(object, key, false);
  KAVIO_TRY_CHECK(found);
  if (!*found) return std::nullopt;
  const json& v = **found;
  // The JSON library keeps non-negative parsed integers as unsigned, so they are handled first. A
  // value above 9223372036854775807 is refused here, as the cast would turn it negative.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("`{}` is out of range", key));
    }
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  // A number written with a fraction, even 5.0, is a floating-point value and is refused.
  if (!v.is_number_integer()) return std::unexpected(wrong_type(key, "an integer"));
  return v.get<std::int64_t>();
}

std::expected<std::optional<bool>, std::string> read_bool(const json& object, const char* key) {
  auto found = member(object, key, false);
  KAVIO_TRY_CHECK(found);
  if (!*found) return std::nullopt;
  if (!(*found)->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return (*found)->get<bool>();
}

// Declares var with the value read, or returns the error from the enclosing function, so it fits
// only functions that return a matching expected.
#define AUTOMATION_READ(var, expr) auto var = KAVIO_TRY(expr)

// Only kind is required, and its text is not checked. An unknown kind still loads, and
// next_run_at_from gives it a slot one day ahead.
std::expected<Schedule, std::string> schedule_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(wrong_type("schedule", "an object"));
  Schedule s;
  AUTOMATION_READ(kind, read_text(value, "kind", true));
  s.kind = *kind;
  AUTOMATION_READ(minutes, read_i64(value, "minutes"));
  s.minutes = minutes.value_or(0);
  AUTOMATION_READ(at, read_text(value, "at", false));
  s.at = at.value_or("");
  if (auto it = value.find("weekdays"); it != value.end()) {
    if (!it->is_array()) return std::unexpected(wrong_type("weekdays", "an array"));
    for (const auto& day : *it) {
      // Each day is wrapped in a one-key object so that read_i64 can check its type and range. The
      // key is always there, so d holds a value. Days outside 0 to 6 are kept but match no weekday
      // later.
      json holder = json::object({{"weekdays", day}});
      AUTOMATION_READ(d, read_i64(holder, "weekdays"));
      s.weekdays.push_back(*d);
    }
  }
  return s;
}

ordered_json schedule_to_ordered_json(const Schedule& s) {
  return ordered_json{{"kind", s.kind}, {"minutes", s.minutes}, {"at", s.at}, {"weekdays", s.weekdays}};
}

// One unreadable job fails the whole file. Skipping it would let the next save write the list back
// without it.
std::expected<StoreFile, std::string> store_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("expected an object");
  StoreFile store;
  auto version = value.find("version");
  if (version == value.end()) return std::unexpected("missing field `version`");
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(wrong_type("version", "an unsigned 32-bit integer"));
  }
  store.version = version->get<std::uint32_t>();
  auto jobs = value.find("jobs");
  if (jobs == value.end()) return std::unexpected("missing field `jobs`");
  if (!jobs->is_array()) return std::unexpected(wrong_type("jobs", "an array"));
  for (const auto& j : *jobs) {
    auto job = job_from_json(j);
    KAVIO_TRY_CHECK(job);
    store.jobs.push_back(std::move(*job));
  }
  return store;
}

// Holds at the largest value on overflow instead of wrapping, so a huge interval gives a slot that
// never comes rather than one in the past. The schedule code adds only positive amounts.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

// Intervals under five minutes are raised to five, so 0 or a negative number cannot make a job due
// at every check.
std::int64_t interval_minutes(const Schedule& s) { return std::max<std::int64_t>(s.minutes, 5); }

// A decimal integer with an optional sign, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
  }
  if (pos == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
    const int digit = text[pos] - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    // Digits of a negative number are subtracted as they are read, so the smallest 64-bit value
    // can be reached without overflow.
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

}  // namespace

// ---- records

ordered_json job_to_ordered_json(const Job& job) {
  // The ordered type keeps the keys in the order written here. last_ok is null until a first
  // outcome is stored.
  return ordered_json{{"id", job.id},
                      {"name", job.name},
                      {"prompt", job.prompt},
                      {"engine", job.engine},
                      {"dir", job.dir},
                      {"schedule", schedule_to_ordered_json(job.schedule)},
                      {"enabled", job.enabled},
                      {"created_at", job.created_at},
                      {"next_run_at", job.next_run_at},
                      {"last_run_at", job.last_run_at},
                      {"last_ok", job.last_ok ? ordered_json(*job.last_ok) : ordered_json(nullptr)},
                      {"last_message", job.last_message},
                      {"last_run_file", job.last_run_file},
                      {"runs", job.runs}};
}

// Goes through text to turn the ordered object into a plain one, whose keys are sorted by name.
json job_to_json(const Job& job) { return json::parse(job_to_ordered_json(job).dump()); }

// The id, name, prompt and schedule must be there; other fields fall back to defaults, with the
// engine "kavio" and the job switched on. A field of the wrong type is an error, not a default.
// Unknown keys are ignored and so are lost at the next save.
std::expected<Job, std::string> job_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(fmt::format("expected an object, found {}", value.type_name()));
  Job job;
  AUTOMATION_READ(id, read_text(value, "id", true));
  AUTOMATION_READ(name, read_text(value, "name", true));
  AUTOMATION_READ(prompt, read_text(value, "prompt", true));
  AUTOMATION_READ(engine, read_text(value, "engine", false));
  AUTOMATION_READ(dir, read_text(value, "dir", false));
  job.id = *id;
  job.name = *name;
  job.prompt = *prompt;
  job.engine = engine.value_or("kavio");
  job.dir = dir.value_or("");
  auto schedule = value.find("schedule");
  if (schedule == value.end()) return std::unexpected("missing field `schedule`");
  AUTOMATION_READ(sched, schedule_from_json(*schedule));
  job.schedule = std::move(sched);
  AUTOMATION_READ(enabled, read_bool(value, "enabled"));
  job.enabled = enabled.value_or(true);
  AUTOMATION_READ(created, read_i64(value, "created_at"));
  AUTOMATION_READ(next, read_i64(value, "next_run_at"));
  AUTOMATION_READ(last_run, read_i64(value, "last_run_at"));
  AUTOMATION_READ(runs, read_i64(value, "runs"));
  job.created_at = created.value_or(0);
  job.next_run_at = next.value_or(0);
  job.last_run_at = last_run.value_or(0);
  job.runs = runs.value_or(0);
  // Missing and null both leave last_ok unset, which stands for "no outcome yet" and differs from
  // false.
  if (auto it = value.find("last_ok"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(wrong_type("last_ok", "a boolean or null"));
    job.last_ok = it->get<bool>();
  }
  AUTOMATION_READ(message, read_text(value, "last_message", false));
  AUTOMATION_READ(file, read_text(value, "last_run_file", false));
  job.last_message = message.value_or("");
  job.last_run_file = file.value_or("");
  return job;
}

// ---- the file

fs::path automations_path() { return effective_home_dir() / ".kavio" / "automations.json"; }

// Takes the mutex for threads of this process first, then a lock file for other processes; both
// are held until the returned object goes. One thread must not call it again while holding it,
// because the mutex is not recursive.
AutomationStoreLock lock_automation_store() {
  // Left allocated so background threads can still use it during shutdown.
  static auto* mutex = new std::mutex;
  AutomationStoreLock lock{std::unique_lock<std::mutex>(*mutex), std::nullopt, std::nullopt};
  std::error_code ec;
  fs::create_directories(automations_path().parent_path(), ec);
  auto file = lock_file(lock_path_for(automations_path()));
  if (file) {
    lock.across_processes.emplace(std::move(*file));
  } else {
    // A failed file lock does not stop the caller: it still holds the mutex, and the reason is
    // left in error.
    lock.error = fmt::format("锁不住 automations.json: {}", file.error());
  }
  return lock;
}

std::int64_t now_ms() { return wall_clock_ms(); }

// A missing file is an empty store. One that cannot be read or understood is moved aside and also
// gives an empty store. An error comes back only if moving it failed, and then the caller must not
// save.
std::expected<StoreFile, std::string> load_automations() {
  const fs::path path = automations_path();
  std::error_code ec;
  // Looks at the link itself, so a link to a missing target counts as present and is not taken for
  // an empty store.
  if (!fs::exists(fs::symlink_status(path, ec))) return StoreFile{};
  std::string problem;
  if (auto text = read_file(path); !text) {
    problem = text.error();
  } else if (auto parsed = parse_json_strict(*text); !parsed) {
    problem = parsed.error();
  } else if (auto store = store_from_json(*parsed); !store) {
    problem = store.error();
  } else {
    return std::move(*store);
  }
  // Whatever the user or a crash left there is kept for them, not overwritten
  // by the next save.
  auto aside = move_aside(path, fmt::format(".broken-{}", wall_clock_secs()));
  if (!aside) {
    return std::unexpected(fmt::format("automations.json 读不懂（{}），为免覆盖里面的内容已停止写入；移开它失败: {}",
                                       problem, aside.error()));
  }
  report_set_aside("automation", path, *aside, "其中的自动化任务没有载入", problem);
  return StoreFile{};
}

// For callers that only read: a failure looks like an empty list. Code that changes and saves the
// store uses load_automations instead, or an empty list could overwrite what is there.
StoreFile automations_store() {
  auto store = load_automations();
  return store ? std::move(*store) : StoreFile{};
}

// Replaces the whole file, so the caller must hold the store lock from load to save; otherwise a
// change made in between is lost.
std::expected<void, std::string> save_automations(const StoreFile& store) {
  std::error_code ec;
  fs::create_directories(automations_path().parent_path(), ec);
  ordered_json jobs = ordered_json::array();
  for (const auto& job : store.jobs) jobs.push_back(job_to_ordered_json(job));
  const std::string text = json_pretty(ordered_json{{"version", store.version}, {"jobs", std::move(jobs)}});
  if (auto written = write_file_atomic(automations_path(), text); !written) {
    return std::unexpected(fmt::format("写入 automations.json 失败: {}", written.error()));
  }
  return {};
}

// ---- schedules

std::expected<std::int64_t, std::string> parse_hh_mm(std::string_view text) {
  const std::string quoted(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("时间要写成 HH:MM，收到「{}」", quoted));
  auto hour = parse_decimal(trim_unicode(text.substr(0, colon)));
  if (!hour) return std::unexpected(fmt::format("小时不是数字：「{}」", quoted));
  auto minute = parse_decimal(trim_unicode(text.substr(colon + 1)));
  if (!minute) return std::unexpected(fmt::format("分钟不是数字：「{}」", quoted));
  if (*hour < 0 || *hour >= 24 || *minute < 0 || *minute >= 60) {
    return std::unexpected(fmt::format("时间超范围：「{}」", quoted));
  }
  // Seconds since midnight: "09:30" gives 9 * 3600 + 30 * 60 = 34200. Blanks around either number
  // are allowed.
  return *hour * 3600 + *minute * 60;
}

// Works only from its arguments, so it gives the same answer for the same moment. now is in
// milliseconds, sod is the seconds passed since local midnight, and weekday counts from 0 for
// Sunday.
std::int64_t next_run_at_from(const Schedule& s, std::int64_t now, std::int64_t sod, int weekday) {
  // Counted from now, not from the last slot: 30 minutes adds 30 * 60000 = 1800000 ms.
  if (s.kind == "interval") return saturating_add(now, saturating_mul(interval_minutes(s), 60000));
  if (s.kind == "daily" || s.kind == "weekly") {
    // A time that cannot be read falls back to 32400 seconds, which is 09:00.
    const std::int64_t t = parse_hh_mm(s.at).value_or(32400);
    if (s.kind == "daily") {
      std::int64_t d = t - sod;
      // A time equal to the present second counts as gone. For 09:00 asked at 10:00, 32400 - 36000
      // = -3600, and adding a day gives 82800 seconds, or 23 hours.
      if (d <= 0) d += 86400;
      return saturating_add(now, d * 1000);
    }
    // Eight steps, not seven, so today's weekday comes round again. For Mondays at 09:00 asked on
    // a Monday at 10:00, i = 0 gives -3600 and is passed over, and i = 7 gives 604800 - 3600 =
    // 601200 seconds.
    for (int i = 0; i <= 7; ++i) {
      const int day = (weekday + i) % 7;
      const std::int64_t g = t + i * 86400 - sod;
      if (g > 0 && std::find(s.weekdays.begin(), s.weekdays.end(), day) != s.weekdays.end()) {
        return saturating_add(now, g * 1000);
      }
    }
    // No usable weekday in the list: look again in one week.
    return saturating_add(now, 604800000);
  }
  // An unknown kind still gets a time ahead, one day on, so it does not stay due at every check.
  return saturating_add(now, 86400000);
}

std::int64_t next_run_at(const Schedule& schedule) {
  const std::int64_t now = now_ms();
  // The seconds are cut to whole ones while now keeps its milliseconds, so a daily or weekly slot
  // can land up to 999 ms after the minute.
  const time_t secs = static_cast<time_t>(now / 1000);
  struct tm local {};
  std::int64_t sod = 0;
  int wd = 0;
  // If local time cannot be had, the sums go on as if it were Sunday midnight.
  if (localtime_r(&secs, &local)) {
    sod = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    wd = local.tm_wday;
  }
  return next_run_at_from(schedule, now, sod, wd);
}

std::string describe_schedule(const Schedule& s) {
  if (s.kind == "interval") {
    const std::int64_t m = interval_minutes(s);
    // Whole hours are shown as hours: 120 gives "每 2 小时", while 90 stays "每 90 分钟". The raised
    // minimum is what is shown, not the stored number.
    return m % 60 == 0 ? fmt::format("每 {} 小时", m / 60) : fmt::format("每 {} 分钟", m);
  }
  if (s.kind == "daily") return fmt::format("每天 {}", s.at);
  if (s.kind == "weekly") {
    static constexpr const char* kNames[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
    std::string joined;
    for (std::int64_t day : s.weekdays) {
      // The day is used as an index into kNames, so values outside 0 to 6 must be dropped first.
      if (day < 0 || day > 6) continue;
      if (!joined.empty()) joined += "、";
      joined += kNames[day];
    }
    std::string days;
    const std::string_view zhou = "周";
    for (std::size_t i = 0; i < joined.size();) {
      if (std::string_view(joined).substr(i, zhou.size()) == zhou) {
        i += zhou.size();
      } else {
        days += joined[i++];
      }
    }
    return fmt::format("每{} {}", days, s.at);
  }
  return fmt::format("未知排期（{}）", s.kind);
}

std::vector<Job> display_order(std::vector<Job> jobs) {
  // Newest first; the stable sort keeps jobs created at the same moment in their stored order.
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.created_at > b.created_at; });
  return jobs;
}

// Moves every job whose slot has passed, or was never set, on to its next time without running it,
// and returns the list for display. Jobs that are switched off are moved too.
std::vector<Job> reschedule_overdue_jobs() {
  std::error_code ec;
  if (!fs::exists(automations_path(), ec)) return {};
  auto lock = lock_automation_store();
  auto loaded = load_automations();
  if (!loaded) return {};
  StoreFile store = std::move(*loaded);
  const std::int64_t now = now_ms();
  bool changed = false;
  for (auto& job : store.jobs) {
    if (job.next_run_at <= now) {
      job.next_run_at = next_run_at(job.schedule);
      changed = true;
    }
  }
  // Saved before the sort below, so the file keeps its own order. The file is not rewritten when
  // no slot moved, and a failed save still returns the new times.
  if (changed) (void)save_automations(store);
  return display_order(std::move(store.jobs));
}

}  // namespace kavio
