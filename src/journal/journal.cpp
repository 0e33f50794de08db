#include "journal/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "journal/day_index.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/redact.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// -1 unknown, 0 off, 1 on.
std::atomic<int> g_switch{-1};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Day files hold what the user and the AI did (command words, file names,
// error texts): only the account reads them.
constexpr unsigned kDayFileMode = 0600;

// One whole line in one write, so concurrent writers never interleave inside
// it; a day file whose last line was cut off gets the record on a line of its own.
void append_line(const fs::path& path, const std::string& line) {
  (void)append_record(path.string(), line, kDayFileMode, FileMode::Enforce);
}

// Gives a day file an earlier version created for everyone to read the
// account's mode. A link in its place is left alone (the writer replaces it);
// failures are ignored, as every journal write's are.
void narrow_day_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kDayFileMode) {
    (void)::fchmod(fd, kDayFileMode);
  }
  ::close(fd);
}

// The day file last narrowed by this process: the check costs an open, so it
// is made once per file, not on every entry.
struct NarrowedFile {
  std::mutex mutex;
  std::string path;  // empty: none yet
  std::uint64_t dev = 0, ino = 0;
};
NarrowedFile& narrowed_file() {
  static auto* file = new NarrowedFile;  // never destroyed, like the kept day file
  return *file;
}

void narrow_once(const fs::path& path, const FileState& seen) {
  NarrowedFile& last = narrowed_file();
  std::lock_guard lock(last.mutex);
  if (last.path == path.native() && last.dev == seen.dev && last.ino == seen.ino) return;
  narrow_day_file(path);
  last.path = path.native();
  last.dev = seen.dev;
  last.ino = seen.ino;
}

// Every text member of an entry, at any depth, through the masking of kept
// texts: a command's words, a path or an error may quote a key. Values nested
// deeper than any entry is written are dropped rather than kept unmasked.
json mask_entry(json value, int depth = 0) {
  if (value.is_string()) return mask_secrets(value.get_ref<const std::string&>());
  if (!value.is_structured()) return value;
  if (depth >= 16) return nullptr;
  for (auto& item : value) item = mask_entry(std::move(item), depth + 1);
  return value;
}

// The day file an entry is written to on every action run stays open between
// entries. Never destroyed: actions may still run while the process exits.
KeptAppendFile& kept_day_file() {
  static auto* file = new KeptAppendFile;
  return *file;
}

// Once a day, at its first entry. Kept indexes of day files that are gone go too.
void prune_day_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= 6 && name.ends_with(".jsonl")) names.push_back(std::move(name));
  }
  // Day files an earlier version left readable by everyone are narrowed too,
  // also those no entry will be written to again.
  for (const auto& name : names) narrow_day_file(dir / name);
  if (names.size() > kJournalKeepFiles) {
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + kJournalKeepFiles < names.size(); ++i) {
      std::error_code ignored;
      fs::remove(dir / names[i], ignored);
    }
  }
  prune_journal_kept_indexes(dir);
}

// The day file is over the cap: the first time ever (until a clear), leave a
// marker and one note saying so. O_EXCL makes the marker a once-only switch even
// when two writers overflow at the same moment.
void mark_truncated(const fs::path& dir, const fs::path& day_file, std::int64_t at) {
  fs::path marker = dir / ".truncated";
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)write_all(fd, std::to_string(at));
  ::close(fd);
  json note = {{"v", 1},
               {"at", at},
               {"actor", "system"},
               {"kind", "note"},
               {"name", "journal.truncated"},
               {"ok", true},
               {"note", "当天记录超过上限，后续事件未记录"}};
  append_line(day_file, json_compact(note) + "\n");
}

std::string system_error_text(int err) { return std::strerror(err); }

// The switch enabled.json holds; nothing when the file is missing or says
// nothing readable.
std::optional<bool> read_switch_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("enabled");
  if (it == value->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

fs::path journal_dir() { return effective_home_dir() / ".kavio" / "journal"; }

std::string journal_day_file_name(std::int64_t epoch_seconds) {
  CivilDate d = civil_date_from_days(epoch_seconds);
  return fmt::format("events-{:04}-{:02}-{:02}.jsonl", d.year, d.month, d.day);
}

void forget_journal_switch() { g_switch.store(-1); }

bool journal_enabled() {
  int cached = g_switch.load();
  if (cached >= 0) return cached == 1;
  const bool on = read_switch_file(journal_dir() / "enabled.json").value_or(true);
  // Only persist_journal_enabled may change a switch that is already known.
  int expected = -1;
  g_switch.compare_exchange_strong(expected, on ? 1 : 0);
  return g_switch.load() == 1;
}

std::expected<void, std::string> persist_journal_enabled(bool enabled) {
  fs::path dir = journal_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("建不了 {}: {}", dir.string(), ec.message()));
  // A switch file that says nothing readable (a hand edit) is kept aside, not
  // written over.
  const fs::path file = dir / "enabled.json";
  std::error_code exists_ec;
  if (fs::exists(fs::symlink_status(file, exists_ec)) && !read_switch_file(file)) {
    if (auto aside = move_aside(file, ".damaged")) report_set_aside("journal", file, *aside, "");
  }
  json doc = {{"enabled", enabled}};
  if (auto written = write_file_atomic(file, json_compact(doc)); !written) {
    return std::unexpected("写不了记录开关: " + written.error());
  }
  g_switch.store(enabled ? 1 : 0);
  return {};
}

void journal_record(json event) {
  if (!journal_enabled()) return;
  if (!event.is_object()) {
    topic_log("journal", "record() 收到非对象事件，已丢弃（调用方传错了类型）");
    return;
  }
  event = mask_entry(std::move(event));
  std::int64_t at = wall_clock_ms();
  event["v"] = 1;
  event["at"] = at;

  fs::path dir = journal_dir();
  fs::path day_file = dir / journal_day_file_name(floor_div(at, 1000));
  auto seen = file_state(day_file.string());
  // A day file that is there has its folder.
  if (!seen) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return;
  }
  if (seen && seen->size > kJournalDayFileCap) {
    mark_truncated(dir, day_file, at);
    return;
  }
  if (seen) narrow_once(day_file, *seen);
  (void)kept_day_file().append(day_file.string(), seen, json_compact(event) + "\n", kDayFileMode);
  if (!seen) prune_day_files(dir);
}

void journal_note(const std::string& name, const std::string& note) {
  journal_record({{"actor", "system"},
                  {"via", "system"},
                  {"kind", "note"},
                  {"name", name},
                  {"ok", true},
                  {"note", note}});
}

void journal_action_hook(const std::string& surface, const std::string& id, bool ok,
                         std::uint64_t elapsed_ms, const std::optional<std::string>& code,
                         const std::vector<std::string>& keys) {
  std::string actor = (surface == "gui" || surface == "cli") ? "human"
                      : surface == "mcp"                     ? "ai"
                                                             : "system";
  std::vector<std::string> sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  journal_record({{"actor", actor},
                  {"via", surface},
                  {"kind", "action"},
                  {"name", id},
                  {"ok", ok},
                  {"ms", elapsed_ms},
                  {"err", code ? json(*code) : json(nullptr)},
                  {"keys", sorted_keys}});
}

std::vector<json> read_journal_events(std::int64_t since_ms, std::size_t limit) {
  return read_journal(journal_dir(), wall_clock_ms(), since_ms, 0, limit).recent;
}

json top_counts(const std::map<std::string, std::uint64_t>& counts, std::size_t n) {
  std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
  // The map is already in name order, so a stable sort by count keeps ties by name.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  json out = json::array();
  for (size_t i = 0; i < pairs.size() && i < n; ++i) {
    out.push_back({{"name", pairs[i].first}, {"count", pairs[i].second}});
  }
  return out;
}

std::string clip_journal_text(std::string_view text) {
  std::string head = truncate_chars(text, 200);
  if (head.size() == text.size()) return head;
  return head + "\xE2\x80\xA6";
}

std::string normalize_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::expected<void, std::string> journal_set_enabled(bool enabled) {
  if (enabled) {
    KAVIO_TRY(persist_journal_enabled(true));
    journal_note("journal.enabled", "用户开启了行为记录");
    return {};
  }
  // The note goes first, while recording is still on, so it is the last line.
  journal_note("journal.disabled", "用户关闭了行为记录 —— 此后的动作不再留痕");
  return persist_journal_enabled(false);
}

std::expected<void, std::string> journal_clear() {
  fs::path dir = journal_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // Nothing was ever recorded where there is no folder. Any other reason (no
    // permission to list it) would leave the entries in place, so say so.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return {};
    return std::unexpected(fmt::format("删不掉 {}: {}", dir.string(), ec.message()));
  }
  std::vector<fs::path> targets;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".jsonl") targets.push_back(it->path());
  }
  for (const auto& path : targets) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("删不掉 {}: {}", path.string(), system_error_text(errno)));
    }
  }
  std::error_code ignored;
  fs::remove(dir / ".truncated", ignored);
  remove_journal_kept_indexes(dir);
  return {};
}

ActionResult journal_inspect(const json& input) {
  std::int64_t days = 1;
  if (input.is_object()) {
    auto it = input.find("days");
    if (it != input.end()) {
      if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        days = u > 30 ? 30 : static_cast<std::int64_t>(u);
      } else if (it->is_number_integer()) {
        days = it->get<std::int64_t>();
      }
    }
  }
  days = std::clamp<std::int64_t>(days, 1, 30);

  std::int64_t now = wall_clock_ms();
  bool enabled = journal_enabled();
  fs::path dir = journal_dir();
  json blockers = json::array();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that exists but takes no files loses every entry just the same.
  if (ec || ::access(dir.c_str(), W_OK) != 0) {
    blockers.push_back(fmt::format("写不了 {} —— 行为记录存不下来", dir.string()));
  }

  std::int64_t since = now - days * kDayMs;
  // The newest 100,000 entries of the window are summarised, the newest 200
  // of them listed, oldest first.
  JournalReading reading = read_journal(dir, now, since, 100000, 200);
  const JournalSummary& s = reading.summary;
  json recent = json::array();
  for (auto& entry : reading.recent) recent.push_back(std::move(entry));
  json summary = {{"since", since},
                  {"total", s.total},
                  {"human", s.human},
                  {"ai", s.ai},
                  {"system", s.system},
                  {"failed", s.failed},
                  {"file_writes", s.file_writes},
                  {"top_actions", top_counts(s.names, 10)},
                  {"touched_files", top_counts(s.targets, 20)},
                  {"first_at", s.first_at ? json(*s.first_at) : json(nullptr)},
                  {"last_at", s.last_at ? json(*s.last_at) : json(nullptr)}};
  return json{{"ready", blockers.empty() && enabled},
              {"blockers", blockers},
              {"enabled", enabled},
              {"schema_version", 1},
              {"keep_days", 30},
              {"dir", dir.string()},
              {"records_only_kavio_actions", true},
              {"uploads", false},
              {"days", days},
              {"summary", summary},
              {"recent", recent}};
}

void bind_journal_actions() {
  bind_action("runtime.journal.inspect",
              [](const std::string&, json input, const ProgressSink&) -> ActionResult {
                return journal_inspect(input);
              });
}

}  // namespace kavio
