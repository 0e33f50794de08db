#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "crashlog/detail.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/redact.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;
using namespace crashlog_detail;

namespace {

constexpr std::size_t kHistoryKeep = 40;
constexpr std::size_t kDetailChars = 1200;

// append_crash_history reads, changes and rewrites the whole file: without this a
// panic racing a page report would lose one of the two records. The file lock
// beside it does the same for two processes.
std::timed_mutex g_history_mutex;

// The history's lock across processes. The panic hook waits at most `bound`: a
// process that died holding it has released it, but one that hangs must not
// hang the hook.
std::optional<FileLock> lock_history_file(const fs::path& logs, std::optional<std::chrono::seconds> bound) {
  std::error_code ec;
  fs::create_directories(logs, ec);
  const fs::path lock = lock_path_for(logs / kHistoryFile);
  if (!bound) {
    auto held = lock_file(lock);
    return held ? std::optional<FileLock>(std::move(*held)) : std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + *bound;
  for (;;) {
    auto held = try_lock_file(lock);
    if (!held) return std::nullopt;
    if (*held) return std::move(*held);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A history file that is there but holds no history (a hand edit, a file of
// another program) is kept aside before the new one replaces it.
void keep_damaged_history_aside(const fs::path& logs) {
  const fs::path path = logs / kHistoryFile;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  auto doc = read_json_file(path);
  if (doc && doc->is_object()) {
    auto it = doc->find("events");
    if (it != doc->end() && it->is_array()) return;
  }
  if (auto aside = move_aside(path, ".damaged")) report_set_aside("crash", path, *aside, "之前的出错记录不再列出");
}

// Records hold what pages and crashes said: readable by the account only,
// also a file an older version left readable by all.
void write_history_file(const fs::path& logs, const json& doc) {
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return;
  (void)write_file_atomic_with_mode(logs / kHistoryFile, json_compact(doc), 0600);
}

}  // namespace

void write_json_file_compact(const fs::path& path, const json& value) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return;
  }
  // A crash in the middle of a plain rewrite would leave a torn file, and the
  // next start would read it as "no history" / "no leftover session".
  (void)write_file_atomic(path, json_compact(value));
}

std::optional<json> read_json_file(const fs::path& path) {
  auto value = read_json_file_strict(path);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::vector<json> read_crash_history(const fs::path& logs) {
  // The shared reader refuses a file nested past its bound (it would overflow
  // the stack on every start); the events move out rather than being copied.
  auto doc = read_json_file(logs / kHistoryFile);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("events");
  if (it == doc->end() || !it->is_array()) return {};
  std::vector<json> events;
  events.reserve(it->size());
  for (auto& event : *it) events.push_back(std::move(event));
  return events;
}

std::optional<std::string> crash_log_tail(const fs::path& logs, std::uint64_t bytes) {
  return read_file_tail(topic_log_path(logs, "crash"), bytes);
}

std::size_t count_events_of_kind(const std::vector<json>& records, const std::string& kind) {
  std::size_t n = 0;
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    auto it = r.find("kind");
    if (it != r.end() && it->is_string() && it->get_ref<const std::string&>() == kind) ++n;
  }
  return n;
}

namespace crashlog_detail {

std::string cut_detail(const std::string& detail) {
  std::string head = truncate_chars(detail, kDetailChars);
  if (head.size() < detail.size()) head += "\xE2\x80\xA6";
  return head;
}

void append_crash_history(const fs::path& logs, const std::string& kind, const std::string& summary,
                          const json& extra, HistoryLock lock) {
  std::unique_lock<std::timed_mutex> guard(g_history_mutex, std::defer_lock);
  std::optional<FileLock> across;
  if (lock == HistoryLock::Wait) {
    guard.lock();
    across = lock_history_file(logs, std::nullopt);
  } else {
    // Writing unserialised beats never writing the panic down.
    (void)guard.try_lock_for(std::chrono::seconds(2));
    across = lock_history_file(logs, std::chrono::seconds(2));
  }
  append_log_line(logs, "crash", "[" + kind + "] " + summary, LogReaders::Owner);
  keep_damaged_history_aside(logs);
  auto events = read_crash_history(logs);
  json record = json::object();
  record["kind"] = kind;
  record["summary"] = summary;
  record["at"] = static_cast<std::uint64_t>(wall_clock_secs());
  record["version"] = kVersion;
  if (extra.is_object()) {
    for (const auto& [name, value] : extra.items()) record[name] = value;
  }
  events.push_back(std::move(record));
  if (events.size() > kHistoryKeep) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kHistoryKeep));
  }
  json doc = json::object();
  doc["events"] = std::move(events);
  write_history_file(logs, doc);
}

}  // namespace crashlog_detail

void append_crash_history(const fs::path& logs, const std::string& kind, const std::string& summary,
                          const json& extra) {
  crashlog_detail::append_crash_history(logs, kind, summary, extra, HistoryLock::Wait);
}

void record_bug_report(const std::string& kind, const std::string& summary,
                       const std::string& detail) {
  // What a page or a crash says may hold a key, an address or the user's
  // name; the records keep it redacted (whole, then cut, so that no cut key
  // is left too short to be recognised).
  append_crash_history(logs_dir(), redact_text(kind), redact_text(summary),
                       json{{"detail", cut_detail(redact_text(detail))}});
}

}  // namespace kavio
