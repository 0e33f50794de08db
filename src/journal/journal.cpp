#include "journal/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kReadWindowSeconds = 2'592'000;  // 30 days
// Reading bounds. Our own day files stop a line past the cap; anything much
// larger (or a line of megabytes) was not written by the journal, and reading
// it whole would only cost memory and time.
constexpr std::uint64_t kReadMaxBytesPerFile = 2 * kJournalDayFileCap;
constexpr std::size_t kReadMaxLineBytes = 1 << 20;
constexpr int kReadMaxDepth = 64;

// -1 unknown, 0 off, 1 on.
std::atomic<int> g_switch{-1};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One whole line in one write, so concurrent writers never interleave inside
// it; a day file whose last line was cut off gets the record on a line of its own.
void append_line(const fs::path& path, const std::string& line) {
  (void)append_record(path.string(), line, 0666);
}

// The day file an entry is written to on every action run stays open between
// entries. Never destroyed: actions may still run while the process exits.
KeptAppendFile& kept_day_file() {
  static auto* file = new KeptAppendFile;
  return *file;
}

void prune_day_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= 6 && name.ends_with(".jsonl")) names.push_back(std::move(name));
  }
  if (names.size() <= kJournalKeepFiles) return;
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + kJournalKeepFiles < names.size(); ++i) {
    std::error_code ignored;
    fs::remove(dir / names[i], ignored);
  }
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

// A kept line: its text and its `at` (0 when missing or not an integer).
struct ReadLine {
  std::int64_t at;
  std::string text;
};

// Checks that a line is one JSON value and picks out its top-level `at` without
// building the value: a month of full day files holds millions of lines, and
// only the newest few are ever needed whole. Nesting deeper than kReadMaxDepth
// counts as invalid: the journal never writes it, and printing such a value
// later would recurse that deep.
class AtScanner : public nlohmann::json_sax<json> {
 public:
  std::int64_t at = 0;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    if (expect_at_) at = v;
    return value(true);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (expect_at_) at = v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
    return value(true);
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    expect_at_ = depth_ == 1 && name == "at";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Any value of `at` that is not an integer reads as 0; a later `at` wins.
  bool value(bool integer = false) {
    if (expect_at_ && !integer) at = 0;
    expect_at_ = false;
    return true;
  }
  bool open() {
    value();
    return ++depth_ <= kReadMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool expect_at_ = false;
};

// The line's `at`, or nothing when the line is not valid JSON.
std::optional<std::int64_t> scan_line(std::string_view line) {
  // The parser would take a NUL for the end of the line and ignore the rest.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  AtScanner scanner;
  if (!json::sax_parse(line.begin(), line.end(), &scanner, json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return scanner.at;
}

std::optional<json> parse_line(std::string_view line) {
  auto value = parse_json(line);
  if (!value) return std::nullopt;
  return std::optional<json>(std::move(*value));
}

// Calls `take` with each line of the file's first kReadMaxBytesPerFile bytes;
// lines longer than kReadMaxLineBytes are skipped whole. False when the file
// cannot be opened.
template <class Take>
bool for_each_line(const fs::path& path, Take&& take) {
  // A pipe or device in a day file's place is skipped, never waited on.
  auto file = open_regular_file(path.string());
  if (!file) return false;
  auto sink = [&](const Line& line) {
    if (!line.too_long) take(line.text);
    return true;
  };
  LineReader reader(kReadMaxLineBytes);
  // After a read error the lines before it still count, the cut one too.
  if (!read_lines(file->fd.get(), reader, sink, kReadMaxBytesPerFile)) reader.finish(sink);
  return true;
}

// The newest `limit` of the entries, oldest first; ties keep file order.
void keep_newest(std::vector<ReadLine>& entries, std::size_t limit) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ReadLine& a, const ReadLine& b) { return a.at < b.at; });
  if (entries.size() > limit) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - limit));
  }
}

std::string system_error_text(int err) { return std::strerror(err); }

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
  bool on = true;
  if (auto text = read_file(journal_dir() / "enabled.json")) {
    if (auto value = parse_json(*text); value && value->is_object()) {
      auto it = value->find("enabled");
      if (it != value->end() && it->is_boolean()) on = it->get<bool>();
    }
  }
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
  json doc = {{"enabled", enabled}};
  if (auto written = write_file_atomic(dir / "enabled.json", json_compact(doc)); !written) {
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
  (void)kept_day_file().append(day_file.string(), seen, json_compact(event) + "\n", 0666);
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

namespace {

// The lines of read_journal_events, not yet parsed.
std::vector<ReadLine> read_journal_lines(std::int64_t since_ms, std::size_t limit) {
  if (limit == 0) return {};
  std::int64_t now = floor_div(wall_clock_ms(), 1000);
  std::int64_t from = std::max(floor_div(since_ms, 1000) - kDaySeconds, now - kReadWindowSeconds);
  std::int64_t to = now + kDaySeconds;
  fs::path dir = journal_dir();

  std::vector<ReadLine> lines;
  // Trimming as we go keeps memory bounded; a line outside the newest `limit`
  // of a part can never be among the newest `limit` of the whole.
  const std::size_t trim_at = limit * 2 + 1024;
  for (std::int64_t t = from; t <= to; t += kDaySeconds) {
    for_each_line(dir / journal_day_file_name(t), [&](std::string_view line) {
      auto at = scan_line(line);  // blank lines are no JSON either
      if (!at || *at < since_ms) return;
      lines.push_back({*at, std::string(line)});
      if (lines.size() >= trim_at) keep_newest(lines, limit);
    });
  }
  keep_newest(lines, limit);
  return lines;
}

}  // namespace

std::vector<json> read_journal_events(std::int64_t since_ms, std::size_t limit) {
  std::vector<json> out;
  for (const auto& line : read_journal_lines(since_ms, limit)) {
    if (auto value = parse_line(line.text)) out.push_back(std::move(*value));
  }
  return out;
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
  std::vector<ReadLine> lines = read_journal_lines(since, 100000);
  std::uint64_t human = 0, ai = 0, system = 0, failed = 0, file_writes = 0;
  std::map<std::string, std::uint64_t> names, targets;
  // The newest 200 of the same window, oldest first.
  json recent = json::array();
  const size_t recent_from = lines.size() > 200 ? lines.size() - 200 : 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto parsed = parse_line(lines[i].text);
    if (!parsed) continue;
    const json& e = *parsed;
    const json* actor = e.is_object() && e.contains("actor") ? &e.at("actor") : nullptr;
    if (actor && *actor == "human") ++human;
    else if (actor && *actor == "ai") ++ai;
    else ++system;
    if (e.is_object() && e.contains("ok") && e.at("ok") == false) ++failed;
    std::string name = "?";
    if (e.is_object() && e.contains("name") && e.at("name").is_string()) name = e.at("name").get<std::string>();
    if (name == "write_file" || name == "edit_file") {
      ++file_writes;
      if (e.contains("target") && e.at("target").is_string()) ++targets[e.at("target").get<std::string>()];
    }
    ++names[name];
    if (i >= recent_from) recent.push_back(std::move(*parsed));
  }

  json summary = {{"since", since},
                  {"total", lines.size()},
                  {"human", human},
                  {"ai", ai},
                  {"system", system},
                  {"failed", failed},
                  {"file_writes", file_writes},
                  {"top_actions", top_counts(names, 10)},
                  {"touched_files", top_counts(targets, 20)},
                  {"first_at", lines.empty() ? json(nullptr) : json(lines.front().at)},
                  {"last_at", lines.empty() ? json(nullptr) : json(lines.back().at)}};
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
