#include "journal/day_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <queue>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "journal/journal.hpp"
#include "lib/json.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kIndexDaySeconds = 86'400;
constexpr std::int64_t kIndexWindowSeconds = 2'592'000;  // 30 days
// Reading bounds. Our own day files stop a line past the cap; anything much
// larger (or a line of megabytes) was not written by the journal, and reading
// it whole would only cost memory and time.
constexpr std::uint64_t kIndexReadMaxBytes = 2 * kJournalDayFileCap;
constexpr std::size_t kIndexMaxLineBytes = 1 << 20;
// The journal never writes deeper values, and printing one later would
// recurse that deep.
constexpr int kIndexMaxDepth = 64;
constexpr std::size_t kIndexMaxFiles = 64;
// How much of what was read is compared at each end before an append is trusted.
constexpr std::size_t kIndexCheckBytes = 64;

std::int64_t floor_div_days(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Picks out the top-level members the summary counts while checking that the
// line is one JSON value, without building it. A member given twice counts
// with its last value, as when the value is built.
class FactsScanner : public nlohmann::json_sax<json> {
 public:
  JournalLineFacts facts;

  bool null() override { return value(Kind::Other); }
  bool boolean(bool v) override { return value(v ? Kind::True : Kind::False); }
  bool number_integer(number_integer_t v) override {
    if (field_ == Field::At) facts.at = v;
    return value(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (field_ == Field::At) facts.at = v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
    return value(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  bool string(string_t& text) override {
    text_ = &text;
    return value(Kind::Text);
  }
  bool binary(binary_t&) override { return value(Kind::Other); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    field_ = Field::None;
    if (depth_ != 1) return true;
    if (name == "at") field_ = Field::At;
    else if (name == "actor") field_ = Field::Actor;
    else if (name == "ok") field_ = Field::Ok;
    else if (name == "name") field_ = Field::Name;
    else if (name == "target") field_ = Field::Target;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Field { None, At, Actor, Ok, Name, Target };
  enum class Kind { Other, Integer, True, False, Text };

  bool value(Kind kind) {
    switch (field_) {
      case Field::None:
        break;
      case Field::At:
        if (kind != Kind::Integer) facts.at = 0;  // any other `at` reads as 0
        break;
      case Field::Actor:
        facts.actor = kind != Kind::Text   ? JournalLineFacts::Actor::Other
                      : *text_ == "human" ? JournalLineFacts::Actor::Human
                      : *text_ == "ai"    ? JournalLineFacts::Actor::Ai
                                          : JournalLineFacts::Actor::Other;
        break;
      case Field::Ok:
        facts.failed = kind == Kind::False;
        break;
      case Field::Name:
        facts.name = kind == Kind::Text ? std::optional<std::string>(std::move(*text_)) : std::nullopt;
        break;
      case Field::Target:
        facts.target = kind == Kind::Text ? std::optional<std::string>(std::move(*text_)) : std::nullopt;
        break;
    }
    field_ = Field::None;
    return true;
  }
  bool open() {
    value(Kind::Other);
    return ++depth_ <= kIndexMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Field field_ = Field::None;
  string_t* text_ = nullptr;
};

// Texts (names, touched files) kept once per day file, lines holding their number.
class TextIds {
 public:
  TextIds() = default;
  TextIds(TextIds&&) = default;
  TextIds& operator=(TextIds&&) = default;
  TextIds(const TextIds&) = delete;
  TextIds& operator=(const TextIds&) = delete;

  std::uint32_t id(std::string text) {
    auto [it, fresh] = ids_.try_emplace(std::move(text), static_cast<std::uint32_t>(texts_.size()));
    if (fresh) texts_.push_back(&it->first);  // a map's keys stay where they are
    return it->second;
  }
  const std::string& text(std::uint32_t id) const { return *texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<const std::string*> texts_;
};

// One line of a day file as the summary counts it. A file's reading stops at
// 16 MiB and a line at 1 MiB, so both numbers fit.
struct IndexedLine {
  std::int64_t at = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t name = 0;
  std::uint32_t target = 0;  // 0: none, else 1 + its number
  JournalLineFacts::Actor actor = JournalLineFacts::Actor::Other;
  bool failed = false;
  bool file_write = false;
};

// What the summary counts of a set of lines of one day file; names and
// touched files by their number in that file, turned into texts at the end.
struct Tally {
  std::uint64_t total = 0, human = 0, ai = 0, system = 0, failed = 0, file_writes = 0;
  std::optional<std::int64_t> first_at, last_at;
  std::vector<std::uint64_t> names, targets;

  void add(const IndexedLine& line) {
    ++total;
    if (line.actor == JournalLineFacts::Actor::Human) ++human;
    else if (line.actor == JournalLineFacts::Actor::Ai) ++ai;
    else ++system;
    if (line.failed) ++failed;
    if (line.file_write) {
      ++file_writes;
      if (line.target) bump(targets, line.target - 1);
    }
    bump(names, line.name);
    if (!first_at || line.at < *first_at) first_at = line.at;
    if (!last_at || line.at > *last_at) last_at = line.at;
  }

 private:
  static void bump(std::vector<std::uint64_t>& counts, std::size_t id) {
    if (id >= counts.size()) counts.resize(id + 1, 0);
    ++counts[id];
  }
};

struct DayFile {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> born;  // where the file system tells it
  std::uint64_t consumed = 0;  // bytes read, up to the end of the last whole line
  bool in_long_line = false;   // the bytes before `consumed` end inside a line too long to count
  bool stale = false;          // what was read could not be checked: read it all again next time
  std::string head, tail;      // the first and last bytes of what was read
  std::vector<IndexedLine> lines;
  std::vector<std::uint32_t> by_time;  // line numbers sorted by `at`, ties in file order
  TextIds names, targets;
  Tally whole;  // of every line in `lines`: what a day wholly inside the window adds
  std::uint64_t last_call = 0;
};

IndexedLine index_line(DayFile& day, JournalLineFacts facts, std::uint64_t offset, std::size_t length) {
  IndexedLine line;
  line.at = facts.at;
  line.offset = static_cast<std::uint32_t>(offset);
  line.length = static_cast<std::uint32_t>(length);
  line.actor = facts.actor;
  line.failed = facts.failed;
  std::string name = facts.name ? std::move(*facts.name) : std::string("?");
  line.file_write = name == "write_file" || name == "edit_file";
  if (line.file_write && facts.target) line.target = 1 + day.targets.id(std::move(*facts.target));
  line.name = day.names.id(std::move(name));
  return line;
}

// Up to `size` bytes from `offset`; fewer at the end of the file or at a read
// error (what came before it still counts, as for any reader).
std::string read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Whether the bytes read before are still there: the file was only appended to.
bool still_the_same(int fd, const DayFile& day) {
  if (day.consumed == 0) return true;
  const std::uint64_t n = day.head.size();
  return read_at(fd, 0, n) == day.head && read_at(fd, day.consumed - n, n) == day.tail;
}

// A day file as one call sees it: the index entry brought up to date, its
// descriptor for reading lines back, and a last line without a line feed.
struct FileView {
  DayFile* day = nullptr;
  UniqueFd fd;
  std::optional<IndexedLine> open_line;
  std::string open_text;
  std::size_t kept_from = 0;  // first position in by_time with `at` >= since
};

std::optional<FileView> refresh(const fs::path& path, DayFile& day) {
  // A pipe or device in a day file's place is skipped, never waited on.
  auto file = open_regular_file(path.string());
  if (!file) return std::nullopt;
  FileView view;
  view.day = &day;
  view.fd = std::move(file->fd);
  const int fd = view.fd.get();
  // A file deleted and made again may get the same inode number; its birth
  // time (where the file system keeps one) still tells it apart.
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0) return std::nullopt;
  const std::uint64_t dev = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  std::optional<std::pair<std::int64_t, std::uint32_t>> born;
  if (st.stx_mask & STATX_BTIME) born = std::pair{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
  const std::uint64_t end = std::min<std::uint64_t>(st.stx_size, kIndexReadMaxBytes);
  if (day.stale || day.dev != dev || day.ino != st.stx_ino || day.born != born || day.consumed > end ||
      !still_the_same(fd, day)) {
    day = DayFile{};
    day.dev = dev;
    day.ino = st.stx_ino;
    day.born = born;
  }
  const std::string bytes = read_at(fd, day.consumed, end - day.consumed);
  const std::size_t first_new = day.lines.size();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* found = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    if (!found) break;
    const std::size_t length = static_cast<const char*>(found) - (bytes.data() + pos);
    if (day.in_long_line) {
      day.in_long_line = false;  // the end of a line that was too long already
    } else if (length <= kIndexMaxLineBytes) {
      if (auto facts = scan_journal_line(std::string_view(bytes.data() + pos, length))) {
        day.lines.push_back(index_line(day, std::move(*facts), day.consumed + pos, length));
      }
    }
    pos += length + 1;
  }
  std::string_view rest(bytes.data() + pos, bytes.size() - pos);
  if (day.in_long_line || rest.size() > kIndexMaxLineBytes) {
    // Whatever follows belongs to a line that can never count.
    day.in_long_line = true;
    pos = bytes.size();
  } else if (!rest.empty()) {
    if (auto facts = scan_journal_line(rest)) {
      view.open_line = index_line(day, std::move(*facts), day.consumed + pos, rest.size());
      view.open_text = rest;
    }
  }
  day.consumed += pos;

  for (std::size_t i = first_new; i < day.lines.size(); ++i) day.whole.add(day.lines[i]);
  if (day.lines.size() > first_new) {
    auto older = [&](std::uint32_t a, std::uint32_t b) { return day.lines[a].at < day.lines[b].at; };
    const std::size_t mid = day.by_time.size();
    for (std::size_t i = first_new; i < day.lines.size(); ++i) day.by_time.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(day.by_time.begin() + static_cast<std::ptrdiff_t>(mid), day.by_time.end(), older);
    // Appended lines are mostly newer than every line before them.
    if (mid > 0 && older(day.by_time[mid], day.by_time[mid - 1])) {
      std::inplace_merge(day.by_time.begin(), day.by_time.begin() + static_cast<std::ptrdiff_t>(mid), day.by_time.end(),
                         older);
    }
  }
  const std::uint64_t check = std::min<std::uint64_t>(day.consumed, kIndexCheckBytes);
  day.head = read_at(fd, 0, check);
  day.tail = read_at(fd, day.consumed - check, check);
  day.stale = day.head.size() != check || day.tail.size() != check;
  return view;
}

// A position in the order of entries: by time, ties in file order (files in
// window order, lines in file order, a last line without line feed last).
struct EntryAt {
  std::int64_t at;
  std::size_t file;
  std::uint32_t line;
  std::size_t pos;  // in by_time; unused for an open line
  bool open;
};
bool entry_before(const EntryAt& a, const EntryAt& b) {
  return std::tie(a.at, a.file, a.line) < std::tie(b.at, b.file, b.line);
}

// Calls `take(view, line, number)` for the newest `count` kept entries, newest first.
template <class Take>
void newest_first(std::vector<FileView>& views, std::size_t count, Take&& take) {
  std::priority_queue<EntryAt, std::vector<EntryAt>, decltype(&entry_before)> heap(&entry_before);
  for (std::size_t f = 0; f < views.size(); ++f) {
    const DayFile& day = *views[f].day;
    if (day.by_time.size() > views[f].kept_from) {
      const std::size_t pos = day.by_time.size() - 1;
      heap.push({day.lines[day.by_time[pos]].at, f, day.by_time[pos], pos, false});
    }
    if (views[f].open_line) {
      heap.push({views[f].open_line->at, f, static_cast<std::uint32_t>(day.lines.size()), 0, true});
    }
  }
  for (std::size_t n = 0; n < count && !heap.empty(); ++n) {
    EntryAt top = heap.top();
    heap.pop();
    FileView& view = views[top.file];
    const DayFile& day = *view.day;
    take(view, top.open ? *view.open_line : day.lines[top.line], top.open);
    if (!top.open && top.pos > view.kept_from) {
      const std::size_t pos = top.pos - 1;
      heap.push({day.lines[day.by_time[pos]].at, top.file, day.by_time[pos], pos, false});
    }
  }
}


// A line to be read back whole, and its text once read.
struct WantedLine {
  std::size_t file;
  std::uint32_t offset;
  std::uint32_t length;
  bool open;
  std::string text;
};

// Reads the wanted lines' texts in as few reads as they allow: the newest
// lines of a day lie together at the end of its file.
void read_lines_back(std::vector<FileView>& views, std::vector<WantedLine>& wanted) {
  constexpr std::uint64_t kJoinGap = 4096;
  std::vector<WantedLine*> order;
  for (auto& line : wanted) {
    if (line.open) line.text = views[line.file].open_text;
    else order.push_back(&line);
  }
  std::sort(order.begin(), order.end(), [](const WantedLine* a, const WantedLine* b) {
    return std::tie(a->file, a->offset) < std::tie(b->file, b->offset);
  });
  for (std::size_t i = 0; i < order.size();) {
    const std::uint64_t start = order[i]->offset;
    std::uint64_t end = start + order[i]->length;
    std::size_t j = i + 1;
    while (j < order.size() && order[j]->file == order[i]->file && order[j]->offset <= end + kJoinGap) {
      end = std::max<std::uint64_t>(end, order[j]->offset + order[j]->length);
      ++j;
    }
    const std::string bytes = read_at(views[order[i]->file].fd.get(), start, end - start);
    for (std::size_t k = i; k < j; ++k) {
      const std::uint64_t from = order[k]->offset - start;
      if (from < bytes.size()) order[k]->text = bytes.substr(from, order[k]->length);
    }
    i = j;
  }
}

class DayIndex {
 public:
  JournalReading read(const fs::path& dir, std::int64_t now_ms, std::int64_t since_ms, std::size_t summary_limit,
                      std::size_t recent_limit) {
    std::lock_guard lock(mutex_);
    ++calls_;
    JournalReading out;
    std::vector<FileView> views = open_window(dir, now_ms, since_ms);
    std::uint64_t kept = 0;
    for (auto& view : views) {
      const DayFile& day = *view.day;
      view.kept_from = static_cast<std::size_t>(
          std::lower_bound(day.by_time.begin(), day.by_time.end(), since_ms,
                           [&](std::uint32_t line, std::int64_t since) { return day.lines[line].at < since; }) -
          day.by_time.begin());
      if (view.open_line && view.open_line->at < since_ms) view.open_line.reset();
      kept += day.by_time.size() - view.kept_from + (view.open_line ? 1 : 0);
    }

    if (summary_limit > 0) {
      std::vector<Tally> tallies(views.size());
      if (kept <= summary_limit) {
        for (std::size_t f = 0; f < views.size(); ++f) {
          const DayFile& day = *views[f].day;
          if (views[f].kept_from == 0) {
            tallies[f] = day.whole;
          } else {
            for (std::size_t i = views[f].kept_from; i < day.by_time.size(); ++i) {
              tallies[f].add(day.lines[day.by_time[i]]);
            }
          }
          if (views[f].open_line) tallies[f].add(*views[f].open_line);
        }
      } else {
        // Only the newest `summary_limit` count.
        newest_first(views, summary_limit, [&](FileView& view, const IndexedLine& line, bool) {
          tallies[static_cast<std::size_t>(&view - views.data())].add(line);
        });
      }
      JournalSummary& summary = out.summary;
      for (std::size_t f = 0; f < views.size(); ++f) {
        const Tally& t = tallies[f];
        const DayFile& day = *views[f].day;
        summary.total += t.total;
        summary.human += t.human;
        summary.ai += t.ai;
        summary.system += t.system;
        summary.failed += t.failed;
        summary.file_writes += t.file_writes;
        if (t.first_at && (!summary.first_at || *t.first_at < *summary.first_at)) summary.first_at = t.first_at;
        if (t.last_at && (!summary.last_at || *t.last_at > *summary.last_at)) summary.last_at = t.last_at;
        for (std::uint32_t id = 0; id < t.names.size(); ++id) {
          if (t.names[id]) summary.names[day.names.text(id)] += t.names[id];
        }
        for (std::uint32_t id = 0; id < t.targets.size(); ++id) {
          if (t.targets[id]) summary.targets[day.targets.text(id)] += t.targets[id];
        }
      }
    }

    if (recent_limit > 0) {
      std::vector<WantedLine> wanted;
      newest_first(views, recent_limit, [&](FileView& view, const IndexedLine& line, bool open) {
        wanted.push_back({static_cast<std::size_t>(&view - views.data()), line.offset, line.length, open, {}});
      });
      read_lines_back(views, wanted);
      for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        if (auto value = parse_json(it->text)) out.recent.push_back(std::move(*value));
      }
    }
    forget_unused();
    return out;
  }

  void forget() {
    std::lock_guard lock(mutex_);
    files_.clear();
  }

 private:
  // The day files of the window, oldest date first: at most the last 30 days'
  // and tomorrow's, whatever `since` asks.
  std::vector<FileView> open_window(const fs::path& dir, std::int64_t now_ms, std::int64_t since_ms) {
    const std::int64_t now = floor_div_days(now_ms, 1000);
    const std::int64_t from = std::max(floor_div_days(since_ms, 1000) - kIndexDaySeconds, now - kIndexWindowSeconds);
    const std::int64_t to = now + kIndexDaySeconds;
    std::vector<FileView> views;
    for (std::int64_t t = from; t <= to; t += kIndexDaySeconds) {
      const fs::path path = dir / journal_day_file_name(t);
      DayFile& day = files_[path.string()];
      day.last_call = calls_;
      if (auto view = refresh(path, day)) {
        views.push_back(std::move(*view));
      } else {
        files_.erase(path.string());
      }
    }
    return views;
  }

  void forget_unused() {
    if (files_.size() <= kIndexMaxFiles) return;
    std::vector<std::pair<std::uint64_t, std::string>> by_use;
    for (const auto& [path, day] : files_) {
      if (day.last_call != calls_) by_use.emplace_back(day.last_call, path);
    }
    std::sort(by_use.begin(), by_use.end());
    for (const auto& entry : by_use) {
      if (files_.size() <= kIndexMaxFiles) break;
      files_.erase(entry.second);
    }
  }

  std::mutex mutex_;
  std::map<std::string, DayFile> files_;
  std::uint64_t calls_ = 0;
};

// Never destroyed: an inspection may still run on a worker while the process exits.
DayIndex& day_index() {
  static auto* index = new DayIndex;
  return *index;
}

}  // namespace

std::optional<JournalLineFacts> scan_journal_line(std::string_view line) {
  // The parser would take a NUL for the end of the line and ignore the rest.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  FactsScanner scanner;
  if (!json::sax_parse(line.begin(), line.end(), &scanner, json::input_format_t::json, true)) return std::nullopt;
  return std::move(scanner.facts);
}

JournalReading read_journal(const fs::path& dir, std::int64_t now_ms, std::int64_t since_ms,
                            std::size_t summary_limit, std::size_t recent_limit) {
  return day_index().read(dir, now_ms, since_ms, summary_limit, recent_limit);
}

void forget_journal_index() { day_index().forget(); }

}  // namespace kavio
