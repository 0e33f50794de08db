// The page's task list, kept whole in ~/.kavio/tasks.json: list_tasks,
// upsert_task, remove_task, reorder_tasks.
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/try.hpp"
#include "shell/detail.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio::shell_detail {
namespace fs = std::filesystem;

namespace {

// Each command reads, changes and writes the whole file; one at a time, so
// two callers never lose each other's change. Changes also take the lock file
// beside it: another Kavio process may be changing the list at the same time.
std::mutex tasks_mutex;

// Each changing command keeps the returned StoreChange in a local from before load_tasks until
// after save_tasks, so that its read and its write form one step. tasks_mutex is not recursive:
// the calling thread must not hold it already.
std::expected<StoreChange, std::string> lock_tasks_for_change() {
  const fs::path path = tasks_file_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows in the lock
  auto change = begin_store_change(tasks_mutex, path);
  if (!change) return std::unexpected("写入 tasks.json 失败: " + change.error());
  return change;
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::expected<std::string, std::string> read_text(const json& v) {
  if (!v.is_string()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a string");
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto text = read_text(v);
  KAVIO_TRY_CHECK(text);
  return std::optional<std::string>(std::move(*text));
}

// nlohmann::json keeps signed and unsigned integers as separate kinds and is_number_integer is
// true of both, so the unsigned kind is ruled out first and range-checked on its own:
// 9223372036854775807 passes, 9223372036854775808 is refused. A float such as 1.0 is a type error.
std::expected<std::int64_t, std::string> read_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    return std::unexpected("invalid value: " + describe_json_value(v) + ", expected i64");
  }
  return std::unexpected("invalid type: " + describe_json_value(v) + ", expected i64");
}

// The file as found: missing, read, or there but not a task list.
enum class FileState { Missing, Read, Unreadable };

// The file member is filled only in state Read. Missing and Unreadable both leave the default
// TasksFile, so an empty list alone does not say whether there is data on disk to protect.
struct Loaded {
  TasksFile file;
  FileState state = FileState::Missing;
};

std::expected<TasksFile, std::string> parse_tasks_file(std::string_view text) {
  auto parsed = parse_json_strict(text);
  KAVIO_TRY_CHECK(parsed);
  if (!parsed->is_object()) return std::unexpected("invalid type: " + describe_json_value(*parsed) + ", expected struct TasksFile");
  auto version = parsed->find("version");
  if (version == parsed->end()) return std::unexpected(missing_field("version"));
  auto tasks = parsed->find("tasks");
  if (tasks == parsed->end()) return std::unexpected(missing_field("tasks"));
  constexpr auto kMaxVersion = std::numeric_limits<std::uint32_t>::max();
  // Any whole number from 0 that fits 32 bits is accepted, in either integer kind: 4294967295
  // passes, while -1, 4294967296 and 1.0 are refused. The cast to uint32_t below relies on this
  // check.
  const bool version_ok = version->is_number_unsigned()
                              ? version->get<std::uint64_t>() <= kMaxVersion
                              : version->is_number_integer() && version->get<std::int64_t>() >= 0 &&
                                    version->get<std::int64_t>() <= static_cast<std::int64_t>(kMaxVersion);
  if (!version_ok) return std::unexpected("invalid version: " + describe_json_value(*version));
  if (!tasks->is_array()) return std::unexpected("invalid type: " + describe_json_value(*tasks) + ", expected a sequence");
  TasksFile file;
  file.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  for (const auto& item : *tasks) {
    auto task = task_from_json(item);
    KAVIO_TRY_CHECK(task);
    file.tasks.push_back(std::move(*task));
  }
  return file;
}

Loaded load_tasks_with_state() {
  Loaded loaded;
  std::error_code ec;
  const fs::path path = tasks_file_path();
  // symlink_status does not follow links, so a link to nothing counts as present and goes on to be
  // Unreadable, not Missing.
  if (!fs::exists(fs::symlink_status(path, ec))) return loaded;
  loaded.state = FileState::Unreadable;
  auto text = read_file(path);
  if (!text) return loaded;
  auto file = parse_tasks_file(*text);
  if (!file) return loaded;
  loaded.file = std::move(*file);
  loaded.state = FileState::Read;
  return loaded;
}

// A task list that cannot be read is the user's data all the same: it moves
// aside under a dated name (the first read or write that finds it so, under
// the store's lock), and the user is told where it went.
std::expected<void, std::string> keep_unreadable_file(const fs::path& path) {
  // A blank file holds nothing worth keeping or telling: the next write replaces it.
  if (auto text = read_file(path); text && trim_unicode(*text).empty()) return {};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string stamp;
  for (char c : utc_stamp(std::chrono::duration_cast<std::chrono::seconds>(now).count())) {
    if (c >= '0' && c <= '9') stamp += c;
    else if (c == ' ') stamp += '-';
  }
  std::error_code ec;
  // The first try has no number, later ones end in -1 up to -999. A taken name must be skipped
  // because rename would replace the file there; a link to nothing counts as taken too.
  for (int n = 0; n < 1000; ++n) {
    fs::path aside = path;
    aside += ".unreadable-" + stamp + (n == 0 ? std::string() : fmt::format("-{}", n));
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(path, aside, ec);
    if (ec) return std::unexpected(fmt::format("旧的 tasks.json 读不懂，移到一边保存时出错（{}），没有覆盖它", ec.message()));
    report_set_aside("shell", path, aside, "其中的任务没有载入");
    return {};
  }
  return std::unexpected(std::string("旧的 tasks.json 读不懂，也找不到空位保存它，没有覆盖它"));
}

std::int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

CommandReply cmd_list_tasks(const CommandCall&) {
  // A unique_lock because it has to be released early: lock_tasks_for_change takes the same mutex,
  // which this thread must not hold by then.
  std::unique_lock lock(tasks_mutex);
  Loaded loaded = load_tasks_with_state();
  if (loaded.state == FileState::Unreadable) {
    // Set aside now, under the lock a change takes, so that the user hears of
    // it while looking at the empty list rather than at some later change.
    lock.unlock();
    // The state is read again because another caller may have replaced or moved the file between
    // the two locks. Whatever happens here, the reply is built from the first read, which for an
    // unreadable file is an empty list.
    if (auto change = lock_tasks_for_change(); change && load_tasks_with_state().state == FileState::Unreadable) {
      (void)keep_unreadable_file(tasks_file_path());
    }
  }
  ordered_json out = ordered_json::array();
  for (const Task& t : tasks_in_list_order(std::move(loaded.file.tasks))) out.push_back(task_to_json(t));
  return out;
}

CommandReply cmd_upsert_task(const CommandCall& call) {
  auto raw = call.args.get<json>("task");
  KAVIO_TRY_CHECK(raw);
  auto task = task_from_json(*raw);
  if (!task) return std::unexpected(invalid_arg(call.name, "task", task.error()));
  if (trim_unicode(task->id).empty() || trim_unicode(task->dir).empty()) {
    return std::unexpected(std::string("任务缺少 id 或 dir"));
  }
  const std::int64_t now = now_millis();

  auto lock = lock_tasks_for_change();
  KAVIO_TRY_CHECK(lock);
  TasksFile file = load_tasks();
  // The search reads task->id, so it has to come before *task is moved into stored.
  auto it = std::find_if(file.tasks.begin(), file.tasks.end(), [&](const Task& t) { return t.id == task->id; });
  Task stored = std::move(*task);
  if (it != file.tasks.end()) {
    // For a known id the stored creation time and order win over what the call sent; a stored
    // creation time of 0 or less is replaced by now. A change of order goes through
    // cmd_reorder_tasks.
    stored.created_at = it->created_at > 0 ? it->created_at : now;
    stored.order = it->order;
    *it = stored;
  } else {
    // A new task keeps the creation time it came with unless that is 0, and keeps its order; order
    // 0 puts it ahead of the placed ones in the list.
    if (stored.created_at == 0) stored.created_at = now;
    file.tasks.push_back(stored);
  }
  file.version = 1;
  KAVIO_TRY(save_tasks(file));
  return task_to_json(stored);
}

CommandReply cmd_remove_task(const CommandCall& call) {
  auto id = call.args.get<std::string>("id");
  KAVIO_TRY_CHECK(id);
  auto lock = lock_tasks_for_change();
  KAVIO_TRY_CHECK(lock);
  TasksFile file = load_tasks();
  // Removes each task with this id; if there is none, the list is saved unchanged and the reply is
  // still a success.
  std::erase_if(file.tasks, [&](const Task& t) { return t.id == *id; });
  KAVIO_TRY(save_tasks(file));
  return json();
}

CommandReply cmd_reorder_tasks(const CommandCall& call) {
  auto ids = call.args.get<std::vector<std::string>>("ids");
  KAVIO_TRY_CHECK(ids);
  auto lock = lock_tasks_for_change();
  KAVIO_TRY_CHECK(lock);
  TasksFile file = load_tasks();
  for (std::size_t p = 0; p < ids->size(); ++p) {
    auto it = std::find_if(file.tasks.begin(), file.tasks.end(), [&](const Task& t) { return t.id == (*ids)[p]; });
    // Positions start at 1 because tasks_in_list_order treats 0 as not yet placed. With ids x, a,
    // b and x unknown, a gets 2 and b gets 3; tasks not named keep their old order and may tie
    // with these.
    if (it != file.tasks.end()) it->order = static_cast<std::int64_t>(p + 1);
  }
  KAVIO_TRY(save_tasks(file));
  return json();
}

}  // namespace

fs::path tasks_file_path() { return kavio_home_dir() / "tasks.json"; }

// Stops at the first bad field. Keys it does not know are ignored, so they are gone once the list
// is next saved.
std::expected<Task, std::string> task_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + describe_json_value(value) + ", expected struct Task");
  Task task;
  auto field = [&](std::string_view key) -> const json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  struct Required {
    std::string_view key;
    std::string Task::*member;
  };
  for (const Required& r : {Required{"id", &Task::id}, Required{"name", &Task::name}, Required{"dir", &Task::dir}}) {
    const json* v = field(r.key);
    if (!v) return std::unexpected(missing_field(r.key));
    auto text = read_text(*v);
    KAVIO_TRY_CHECK(text);
    task.*r.member = std::move(*text);
  }
  // These may be absent, which leaves the default from Task, but a null is refused, unlike in the
  // optional group below.
  for (const Required& r : {Required{"status", &Task::status}, Required{"source", &Task::source},
                            Required{"kind", &Task::kind}}) {
    if (const json* v = field(r.key)) {
      auto text = read_text(*v);
      KAVIO_TRY_CHECK(text);
      task.*r.member = std::move(*text);
    }
  }
  struct Optional {
    std::string_view key;
    std::optional<std::string> Task::*member;
  };
  for (const Optional& o : {Optional{"assignee", &Task::assignee}, Optional{"external_ref", &Task::external_ref},
                            Optional{"tool", &Task::tool}, Optional{"startup_cmd", &Task::startup_cmd},
                            Optional{"expert", &Task::expert}}) {
    if (const json* v = field(o.key)) {
      auto text = read_optional_text(*v);
      KAVIO_TRY_CHECK(text);
      task.*o.member = std::move(*text);
    }
  }
  struct Integer {
    std::string_view key;
    std::int64_t Task::*member;
  };
  for (const Integer& n : {Integer{"last_opened_at", &Task::last_opened_at}, Integer{"created_at", &Task::created_at},
                           Integer{"order", &Task::order}}) {
    if (const json* v = field(n.key)) {
      auto number = read_i64(*v);
      KAVIO_TRY_CHECK(number);
      task.*n.member = *number;
    }
  }
  return task;
}

// An unset optional is written as null, not left out, and keys come out in this order, since
// ordered_json keeps insertion order. A field added to Task needs a line here and one in
// task_from_json, or it is lost on the next save.
ordered_json task_to_json(const Task& t) {
  auto optional = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); };
  ordered_json j = ordered_json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["dir"] = t.dir;
  j["status"] = t.status;
  j["source"] = t.source;
  j["assignee"] = optional(t.assignee);
  j["external_ref"] = optional(t.external_ref);
  j["last_opened_at"] = t.last_opened_at;
  j["created_at"] = t.created_at;
  j["tool"] = optional(t.tool);
  j["startup_cmd"] = optional(t.startup_cmd);
  j["kind"] = t.kind;
  j["order"] = t.order;
  j["expert"] = optional(t.expert);
  return j;
}

std::string tasks_file_text(const TasksFile& file) {
  ordered_json j = ordered_json::object();
  j["version"] = file.version;
  j["tasks"] = ordered_json::array();
  for (const Task& t : file.tasks) j["tasks"].push_back(task_to_json(t));
  return json_pretty(j);
}

// Drops the state, so an unreadable file looks like an empty list; save_tasks checks the state
// again before it overwrites.
TasksFile load_tasks() { return load_tasks_with_state().file; }

// Takes no lock itself: the caller must hold the change from lock_tasks_for_change.
std::expected<void, std::string> save_tasks(const TasksFile& file) {
  const fs::path path = tasks_file_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows in the write
  const std::string text = tasks_file_text(file);
  // An unreadable file is moved aside first, and if that fails nothing is written; otherwise the
  // list built from an empty load would replace the user's data.
  if (load_tasks_with_state().state == FileState::Unreadable) {
    if (auto kept = keep_unreadable_file(path); !kept) return std::unexpected("写入 tasks.json 失败: " + kept.error());
  }
  if (auto written = write_file_atomic(path, text); !written) {
    return std::unexpected("写入 tasks.json 失败: " + written.error());
  }
  return {};
}

std::vector<Task> tasks_in_list_order(std::vector<Task> tasks) {
  // Order 0 becomes the smallest value and so sorts ahead of negative orders too: 2, 0, 1 comes
  // out as 0, 1, 2.
  auto position = [](const Task& t) { return t.order == 0 ? std::numeric_limits<std::int64_t>::min() : t.order; };
  std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) {
    if (position(a) != position(b)) return position(a) < position(b);
    // Among equal orders the most recently opened comes first; if that ties too, the stable sort
    // keeps file order.
    return a.last_opened_at > b.last_opened_at;
  });
  return tasks;
}

void add_task_commands(BodyList& out) {
  out.emplace_back("list_tasks", cmd_list_tasks);
  out.emplace_back("upsert_task", cmd_upsert_task);
  out.emplace_back("remove_task", cmd_remove_task);
  out.emplace_back("reorder_tasks", cmd_reorder_tasks);
}

}  // namespace kavio::shell_detail
