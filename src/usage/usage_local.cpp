#include "usage/usage_local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <simdjson.h>
#include <xxhash.h>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/huge_pages.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
namespace dom = simdjson::dom;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kSecondsPerDay = 86'400;
// Read size of the session files.
constexpr std::size_t kReadChunk = 256 * 1024;
// A parser that grew past this for one long line gives its memory back after
// it: its buffers are many times the line's size.
constexpr std::size_t kParserKeepBytes = 4 * 1024 * 1024;
// Claude Code files are read in stretches of about this size.
constexpr std::uint64_t kStretchBytes = 4 * 1024 * 1024;
// Files are read on at most this many threads.
constexpr unsigned kMaxScanThreads = 8;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMaxU64 : sum;
}

// ---- dates: day numbers since 1970-01-01, proleptic Gregorian

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string date_text(std::int64_t day) {
  std::int64_t z = day + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Dates compare as their texts. For years of four digits that is the order of
// the day numbers, which is what almost every comparison sees.
constexpr std::int64_t kFirstFourDigitDay = days_from_civil(0, 1, 1);
constexpr std::int64_t kLastFourDigitDay = days_from_civil(9999, 12, 31);

bool date_before(std::int64_t a, std::int64_t b) {
  auto plain = [](std::int64_t d) { return d >= kFirstFourDigitDay && d <= kLastFourDigitDay; };
  if (plain(a) && plain(b)) return a < b;
  return date_text(a) < date_text(b);
}

// Decimal digits only, the whole text.
std::optional<std::int64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::int64_t> local_day_of_timestamp(std::string_view stamp, std::int64_t offset) {
  if (stamp.size() < 19 || stamp[4] != '-' || stamp[7] != '-' || (stamp[10] != 'T' && stamp[10] != ' ')) {
    return std::nullopt;
  }
  auto year = parse_digits(stamp.substr(0, 4));
  auto month = parse_digits(stamp.substr(5, 2));
  auto day = parse_digits(stamp.substr(8, 2));
  auto hour = parse_digits(stamp.substr(11, 2));
  auto minute = parse_digits(stamp.substr(14, 2));
  auto second = parse_digits(stamp.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::int64_t seconds = days_from_civil(*year, *month, *day) * kSecondsPerDay + offset + *hour * 3600 +
                         *minute * 60 + *second;
  return floor_div(seconds, kSecondsPerDay);
}

std::int64_t today_day(const UsageClock& clock) {
  return floor_div(floor_div(clock.now_ms, 1000) + clock.utc_offset, kSecondsPerDay);
}

std::int64_t offset_at(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// ---- text

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Unicode white space trimmed off both ends of valid UTF-8, looking only at
// the ends (the lines are long; their middles need no decoding).
std::string_view trim_line(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    char32_t c = 0;
    std::size_t len = utf8_sequence_length(text, first, &c);
    if (len == 0 || !is_white_space(c)) break;
    first += len;
  }
  std::size_t end = text.size();
  while (end > first) {
    std::size_t start = end - 1;
    while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    std::size_t len = utf8_sequence_length(text, start, &c);
    if (len == 0 || start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(first, end - first);
}

bool contains(std::string_view text, std::string_view word) {
  return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

// The last `size` bytes of the text, or all of it.
std::string_view tail(std::string_view text, std::size_t size) {
  return text.size() > size ? text.substr(text.size() - size) : text;
}

// Bytes at the end of a Claude Code record that hold its `type` member and the
// members after it (`uuid`, `timestamp` and a few flags).
constexpr std::size_t kTypeTailBytes = 512;
// Bytes at the end of a Claude Code reply that hold its usage and the members
// after it.
constexpr std::size_t kUsageTailBytes = 2048;

// contains(), looking at the last kUsageTailBytes first: where a reply keeps
// its usage.
bool contains_back_first(std::string_view text, std::string_view word) {
  if (text.size() <= kUsageTailBytes) return contains(text, word);
  if (contains(tail(text, kUsageTailBytes), word)) return true;
  // The rest, with the bytes a match across the seam would need.
  return contains(text.substr(0, text.size() - kUsageTailBytes + word.size() - 1), word);
}

// ---- the scan

enum class Tool : std::uint8_t { claude, codex };

std::string_view tool_name(Tool tool) { return tool == Tool::claude ? "claude" : "codex"; }

struct RawKey {
  std::int64_t day = 0;
  Tool tool = Tool::claude;
  std::string model;
  std::string project;
  friend auto operator<=>(const RawKey&, const RawKey&) = default;
};

// A Claude Code reply's identity: a 128-bit hash of its message id and request
// id. What the scan holds per reply is this and one kept record, so a long
// history's replies take little memory.
struct ReplyId {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const ReplyId&, const ReplyId&) = default;
};

// Claude Code writes one reply as several records with the same ids: while it
// streams, early ones whose output count is partial (often 1), then one per
// content block (thinking, text, each tool call) carrying the final usage; a
// resumed session copies earlier replies into its new file. The record with
// the most output tokens is the reply's final size and the one counted (input
// and cache counts are alike on all of them); among equals the first in walk
// order, so the result never depends on which thread read what.
struct KeptRecord {
  std::uint64_t input = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t output = 0;
  std::uint64_t order = 0;   // the piece's place in the walk, then the line's in the piece
  std::uint32_t bucket = 0;  // in the bucket table of the tally that holds it
  bool outdone = false;      // a record of the same reply that beats it counts instead

  bool beats(const KeptRecord& other) const {
    return output > other.output || (output == other.output && order < other.order);
  }
};

// A thread's read buffer. The usual one is asked to be one huge page: that is
// one page fault where small pages take hundreds, and page faults are dear
// (on a virtual machine they cost tens of microseconds each).
constexpr std::size_t kBufferBytes = kHugePageBytes;

struct FreeBuffer {
  void operator()(char* bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<char[], FreeBuffer>;

// Never null: an allocation that fails throws as `new` does.
Buffer make_buffer(std::size_t size) {
  if (size % kHugePageBytes == 0) {
    if (void* bytes = std::aligned_alloc(kHugePageBytes, size)) {
      advise_huge_pages(bytes, size);  // advice only: without it the buffer still works
      return Buffer(static_cast<char*>(bytes));
    }
  }
  void* bytes = std::malloc(size);
  if (!bytes) throw std::bad_alloc();
  return Buffer(static_cast<char*>(bytes));
}

struct ReplyRecord {
  ReplyId id;
  KeptRecord record;
};

bool id_before(const ReplyId& a, const ReplyId& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }

// Records appended one at a time. Past the first thousand its storage grows by
// whole huge pages (see make_buffer): a long history's records then cost a
// page fault per 2 MiB rather than one per 4 KiB.
class ReplyLog {
 public:
  ReplyLog() = default;
  ReplyLog(ReplyLog&& other) noexcept
      : storage_(std::move(other.storage_)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ReplyLog& operator=(ReplyLog&& other) noexcept {
    storage_ = std::move(other.storage_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  void push_back(const ReplyRecord& record) {
    if (size_ == capacity_) grow();
    std::construct_at(data() + size_, record);
    ++size_;
  }
  ReplyRecord* data() { return reinterpret_cast<ReplyRecord*>(storage_.get()); }
  const ReplyRecord* begin() const { return reinterpret_cast<const ReplyRecord*>(storage_.get()); }
  const ReplyRecord* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  void sort_by_id() {
    std::sort(data(), data() + size_, [](const ReplyRecord& a, const ReplyRecord& b) { return id_before(a.id, b.id); });
  }

 private:
  static constexpr std::size_t kFirstRecords = 1024;

  void grow() {
    std::size_t bytes = capacity_ == 0 ? kFirstRecords * sizeof(ReplyRecord) : 2 * capacity_ * sizeof(ReplyRecord);
    if (capacity_ > 0) bytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    Buffer bigger = make_buffer(bytes);
    if (size_ > 0) std::memcpy(bigger.get(), storage_.get(), size_ * sizeof(ReplyRecord));
    storage_ = std::move(bigger);
    capacity_ = bytes / sizeof(ReplyRecord);
  }

  Buffer storage_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One scanning thread's share of the scan, filled without locks and merged
// with the other threads' once every piece is read.
struct ThreadTally {
  std::map<RawKey, std::uint32_t> index;  // the buckets this thread booked into, by key
  std::vector<UsageCounters> counted;     // per bucket: the records counted line by line
  // The records the thread keeps of replies, appended while it reads and
  // sorted by id once it is done. A thread keeps of each run of lines of one
  // reply only the run's largest record (a reply's lines come one after the
  // other); the threads' lists then merge on several threads, each taking a
  // range of ids at a time.
  ReplyLog replies;

  std::uint32_t bucket(const RawKey& key) {
    auto [it, inserted] = index.try_emplace(key, static_cast<std::uint32_t>(counted.size()));
    if (inserted) counted.emplace_back();
    return it->second;
  }
};

// One piece of the scan's work: a session file, or for a large Claude Code
// file one stretch of it. A stretch owns the lines that begin inside it
// [begin, end); the last one of a file reads on to the file's end, however far
// the file has grown since it was listed. Codex files are read whole: a line's
// model and project come from the lines before it.
struct FileJob {
  std::string path;
  Tool tool = Tool::claude;
  std::uint64_t begin = 0;
  std::uint64_t end = kMaxU64;
};

struct ScanWindow {
  std::int64_t start_day = 0;
  std::int64_t utc_offset = 0;
};

// A member of an object; nothing when the value is no object or lacks it. A
// name written twice means its last value, as the system's other JSON readers
// take it.
std::optional<dom::element> member(dom::element value, std::string_view key) {
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<dom::element> found;
  for (dom::key_value_pair field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

// Several members of an object at once, each as member() finds it.
template <std::size_t N>
std::array<std::optional<dom::element>, N> members(std::optional<dom::element> value,
                                                   const std::array<std::string_view, N>& keys) {
  std::array<std::optional<dom::element>, N> found;
  dom::object object;
  if (!value || value->get_object().get(object) != simdjson::SUCCESS) return found;
  for (dom::key_value_pair field : object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (field.key == keys[i]) {
        found[i] = field.value;
        break;
      }
    }
  }
  return found;
}

std::optional<std::string_view> as_string(std::optional<dom::element> value) {
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// An unsigned integer as written (not a fraction, not negative), else 0.
std::uint64_t as_count(std::optional<dom::element> value) {
  std::uint64_t n = 0;
  if (!value || value->get_uint64().get(n) != simdjson::SUCCESS) return 0;
  return n;
}

std::optional<std::string_view> string_member(dom::element value, std::string_view key) {
  return as_string(member(value, key));
}

// An unsigned integer as written (not a fraction, not negative), else 0.
std::uint64_t count_member(std::optional<dom::element> value, std::string_view key) {
  if (!value) return 0;
  auto found = member(*value, key);
  if (!found) return 0;
  std::uint64_t n = 0;
  if (found->get_uint64().get(n) != simdjson::SUCCESS) return 0;
  return n;
}

class FileReader {
 public:
  explicit FileReader(const ScanWindow& window) : window_(window) {
    buffer_ = make_buffer(kBufferBytes);
    buffer_size_ = kBufferBytes;
    reset_parser();
  }

  // Reads one piece of a session file into `tally`, stopping before the line
  // that would come after `line_limit` counted lines, and returns the lines it
  // counted. `piece` is the piece's place in the walk. A file that cannot be
  // opened gives nothing.
  std::uint64_t read(const FileJob& job, std::size_t piece, std::uint64_t line_limit, ThreadTally& tally) {
    auto file = open_regular_file(job.path);
    if (!file) return 0;
    const std::uint64_t lines = read_lines(file->fd.get(), job, piece, line_limit, tally);
    flush_reply();
    return lines;
  }

 private:
  std::uint64_t read_lines(int fd, const FileJob& job, std::size_t piece, std::uint64_t line_limit,
                           ThreadTally& tally) {
    release_buffer_if_grown();
    tally_ = &tally;
    piece_order_ = static_cast<std::uint64_t>(piece) << 32;
    lines_ = 0;
    piece_buckets_.clear();
    codex_model_ = "codex";
    codex_project_.clear();

    // False once the line cap is reached. A line that is not UTF-8 is no
    // line; trimming takes whole characters off its ends only, so the trimmed
    // text is UTF-8 exactly when the line is. The JSON parser checks the
    // encoding of what it reads, so only a line it did not read whole is
    // checked here. A line that is not UTF-8 books nothing: the parser
    // refuses it.
    auto handle = [&](const char* begin, std::size_t size) {
      if (lines_ >= line_limit) return false;
      std::string_view text = trim_line(std::string_view(begin, size));
      if (text.empty()) return true;
      ++lines_;
      encoding_ = Encoding::unchecked;
      if (job.tool == Tool::claude) {
        claude_line(text);
      } else {
        codex_line(text);
      }
      if (encoding_ == Encoding::unchecked) {
        encoding_ = simdjson::validate_utf8(text.data(), text.size()) ? Encoding::utf8 : Encoding::not_utf8;
      }
      if (encoding_ == Encoding::not_utf8) --lines_;
      return true;
    };

    // The buffer holds the bytes [base, base + filled) of the file; the open
    // line starts at `line` in it and has no line break before `searched`.
    // A stretch that starts inside the file begins after the first line break
    // at or past its start's previous byte: the line running into the stretch
    // belongs to the one before.
    std::uint64_t base = job.begin > 0 ? job.begin - 1 : 0;
    if (base > 0 && ::lseek(fd, static_cast<off_t>(base), SEEK_SET) < 0) return lines_;
    bool skipping = job.begin > 0;
    std::size_t filled = 0;
    std::size_t line = 0;
    std::size_t searched = 0;
    for (;;) {
      // Whole lines first.
      while (searched < filled) {
        char* data = buffer_.get();
        if (!skipping && base + line >= job.end) return lines_;  // the next stretch's line
        auto* nl = static_cast<char*>(std::memchr(data + searched, '\n', filled - searched));
        if (!nl) {
          searched = filled;
          if (skipping) line = filled;  // nothing of it is kept
          break;
        }
        const auto at = static_cast<std::size_t>(nl - data);
        if (skipping) {
          skipping = false;
        } else if (!handle(data + line, at - line)) {
          return lines_;
        }
        line = searched = at + 1;
      }
      // Then more of the file after the open line, moved to the front.
      if (line > 0) {
        std::memmove(buffer_.get(), buffer_.get() + line, filled - line);
        base += line;
        filled -= line;
        searched -= line;
        line = 0;
      }
      if (buffer_size_ - kPadding - filled < kReadChunk / 4) grow_buffer(filled + kReadChunk, filled);
      auto got = read_some(fd, buffer_.get() + filled, std::min(buffer_size_ - kPadding - filled, kReadChunk));
      if (!got) return lines_;
      if (*got == 0) {
        // The last line of the file needs no line break.
        if (!skipping && filled > 0 && base < job.end) handle(buffer_.get(), filled);
        return lines_;
      }
      filled += *got;
    }
  }

  // The run's record into the thread's lists.
  void flush_reply() {
    if (!pending_) return;
    tally_->replies.push_back(*pending_);
    pending_.reset();
  }

  void keep_record(const ReplyId& id, const KeptRecord& record) {
    if (pending_ && pending_->id == id) {
      if (record.beats(pending_->record)) pending_->record = record;
      return;
    }
    flush_reply();
    pending_ = ReplyRecord{id, record};
  }

  // The parser reads a little past a text's end.
  static constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

  // Keeps the first `kept` bytes.
  void grow_buffer(std::size_t usable, std::size_t kept) {
    const std::size_t size = std::max(usable, 2 * (buffer_size_ - kPadding)) + kPadding;
    Buffer bigger = make_buffer(size);
    std::memcpy(bigger.get(), buffer_.get(), kept);
    buffer_ = std::move(bigger);
    buffer_size_ = size;
  }

  // A buffer grown for a very long line goes back to its usual size.
  void release_buffer_if_grown() {
    if (buffer_size_ <= kParserKeepBytes) return;
    buffer_ = make_buffer(kBufferBytes);
    buffer_size_ = kBufferBytes;
  }

  void reset_parser() {
    quick_ = simdjson::ondemand::parser();
    parser_ = dom::parser();
    // The same nesting limit as every other JSON reader of the system. Should
    // this allocation fail, the parser allocates again at its first line.
    if (parser_.allocate(64 * 1024, static_cast<std::size_t>(kMaxJsonDepth)) != simdjson::SUCCESS) return;
  }

  // The line as a JSON value, or nothing when it is not JSON. The value lives
  // until the next parse.
  std::optional<dom::element> parse(std::string_view text) {
    dom::element root;
    auto error = parser_.parse(text.data(), text.size(), false).get(root);
    if (text.size() > kParserKeepBytes) grown_ = true;
    note_encoding(error);
    if (error == simdjson::SUCCESS) return root;
    if (error == simdjson::UTF8_ERROR) return std::nullopt;
    // The fast parser refuses a little that is still JSON (integers past 64
    // bits, numbers past a double's range): such a line is read by the
    // system's own reader and handed over again in the form it writes.
    auto value = parse_json(text);
    if (!value) return std::nullopt;
    fallback_ = json_compact(*value);
    fallback_.reserve(fallback_.size() + simdjson::SIMDJSON_PADDING);
    if (parser_.parse(fallback_.data(), fallback_.size(), false).get(root) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return root;
  }

  void release_if_grown() {
    if (!grown_) return;
    grown_ = false;
    reset_parser();
  }

  // Whether the line may be a record whose `type` is "assistant". A quick
  // look at the top level's names only, skipping every value but `type`'s;
  // "no" is certain for JSON, and a line that is no JSON counts nothing
  // either, so only a "maybe" needs the full parse. Tool output that quotes
  // such records makes many user lines pass the word test.
  bool may_be_assistant(std::string_view text) {
    namespace od = simdjson::ondemand;
    if (text.size() > kParserKeepBytes) grown_ = true;
    od::document doc;
    const auto error =
        quick_.iterate(simdjson::padded_string_view(text.data(), text.size(), text.size() + kPadding)).get(doc);
    note_encoding(error);
    if (error == simdjson::UTF8_ERROR) return false;  // no JSON
    if (error) return true;
    od::object object;
    if (doc.get_object().get(object)) return false;  // no object: no `type`
    bool assistant = false;  // a name given twice counts with its last value
    for (auto field_result : object) {
      od::field field;
      if (std::move(field_result).get(field)) return true;
      std::string_view key;
      if (field.unescaped_key().get(key)) return true;
      if (key != "type") continue;
      std::string_view type;
      auto error = field.value().get_string().get(type);
      if (error == simdjson::INCORRECT_TYPE) {
        assistant = false;
      } else if (error) {
        return true;
      } else {
        assistant = type == "assistant";
      }
    }
    return assistant;
  }

  // A line can count only if it holds the words "assistant" and "usage".
  void claude_line(std::string_view text) {
    // Claude Code writes its records compact, with `type` among the last
    // members, so its own replies carry these very bytes near their end and go
    // straight to the parser. Other lines that pass the word test (user
    // records whose tool output quotes replies, where the quotes inside a
    // string are escaped) get the quick look first.
    const bool reply_like = contains(tail(text, kTypeTailBytes), R"("type":"assistant")");
    if (reply_like) {
      if (!contains_back_first(text, "usage")) return;
    } else if (!contains(text, "assistant") || !contains(text, "usage") || !may_be_assistant(text)) {
      release_if_grown();
      return;
    }
    auto root = parse(text);
    if (root) book_claude(*root);
    release_if_grown();
  }

  // The bucket of the piece's records with these keys: a piece writes to a
  // handful, so a linear look beats the thread's table here.
  std::uint32_t piece_bucket(std::int64_t day, Tool tool, std::string_view model, std::string_view project) {
    for (const auto& [key, bucket] : piece_buckets_) {
      if (key.day == day && key.tool == tool && key.model == model && key.project == project) return bucket;
    }
    RawKey key{day, tool, std::string(model), std::string(project)};
    const std::uint32_t bucket = tally_->bucket(key);
    piece_buckets_.emplace_back(std::move(key), bucket);
    return bucket;
  }

  void book_claude(dom::element root) {
    static constexpr std::array<std::string_view, 5> kRecordKeys{"type", "message", "timestamp", "cwd",
                                                                 "requestId"};
    static constexpr std::array<std::string_view, 3> kMessageKeys{"model", "usage", "id"};
    static constexpr std::array<std::string_view, 4> kUsageKeys{
        "input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"};
    const auto record = members(root, kRecordKeys);
    auto type = as_string(record[0]);
    if (!type || *type != "assistant") return;
    const auto& message = record[1];
    if (!message) return;
    const auto fields = members(message, kMessageKeys);
    auto model = as_string(fields[0]);
    if (!model || model->empty() || *model == "<synthetic>") return;
    auto stamp = as_string(record[2]);
    if (!stamp) return;
    auto day = local_day_of_timestamp(*stamp, window_.utc_offset);
    if (!day || date_before(*day, window_.start_day)) return;
    const auto usage = members(fields[1], kUsageKeys);
    UsageCounters delta;
    delta.input = as_count(usage[0]);
    delta.output = as_count(usage[1]);
    delta.cache_read = as_count(usage[2]);
    delta.cache_write = as_count(usage[3]);
    if (delta.input == 0 && delta.output == 0 && delta.cache_read == 0 && delta.cache_write == 0) return;
    delta.calls = 1;
    std::string_view project = as_string(record[3]).value_or(std::string_view());
    const std::uint32_t bucket = piece_bucket(*day, Tool::claude, *model, project);

    // A record that names its reply counts only if it is the reply's largest
    // (see KeptRecord); any other counts as a line of its own.
    auto message_id = as_string(fields[2]);
    auto request_id = as_string(record[4]);
    if (message_id && request_id && !message_id->empty() && !request_id->empty()) {
      const fmt::format_int id_size(message_id->size());
      ids_.assign(id_size.data(), id_size.size());
      ids_ += ':';
      ids_ += *message_id;
      ids_ += *request_id;
      const XXH128_hash_t hash = XXH3_128bits(ids_.data(), ids_.size());
      const ReplyId id{hash.low64, hash.high64};
      keep_record(id, KeptRecord{delta.input, delta.cache_read, delta.cache_write, delta.output,
                                 piece_order_ | lines_, bucket});
      return;
    }
    tally_->counted[bucket] += delta;
  }

  void codex_line(std::string_view text) {
    if (!contains(text, "token_count") && !contains(text, "model") && !contains(text, "cwd")) return;
    auto root = parse(text);
    if (root) book_codex(*root);
    release_if_grown();
  }

  void book_codex(dom::element root) {
    auto payload = member(root, "payload");
    if (!payload) return;
    std::optional<dom::element> model = member(*payload, "model");
    if (!model) {
      if (auto turn = member(*payload, "turn_context")) model = member(*turn, "model");
    }
    if (!model) {
      if (auto info = member(*payload, "info")) model = member(*info, "model");
    }
    std::string_view model_name;
    if (model && model->get_string().get(model_name) == simdjson::SUCCESS && !model_name.empty()) {
      codex_model_.assign(model_name);
    }
    if (codex_project_.empty()) {
      if (auto cwd = string_member(*payload, "cwd")) codex_project_.assign(*cwd);
    }

    auto type = string_member(*payload, "type");
    if (!type || *type != "token_count") return;
    std::optional<dom::element> last;
    if (auto info = member(*payload, "info")) last = member(*info, "last_token_usage");
    const std::uint64_t input = count_member(last, "input_tokens");
    const std::uint64_t cached = count_member(last, "cached_input_tokens");
    const std::uint64_t output = count_member(last, "output_tokens");
    const std::uint64_t reasoning = count_member(last, "reasoning_output_tokens");
    if (input == 0 && output == 0 && reasoning == 0) return;
    auto stamp = string_member(root, "timestamp");
    if (!stamp) return;
    auto day = local_day_of_timestamp(*stamp, window_.utc_offset);
    if (!day || date_before(*day, window_.start_day)) return;
    UsageCounters delta;
    delta.input = input > cached ? input - cached : 0;
    delta.cache_read = cached;
    delta.output = saturating_add(output, reasoning);
    delta.calls = 1;
    tally_->counted[piece_bucket(*day, Tool::codex, codex_model_, codex_project_)] += delta;
  }

  // What the parser found of the line's encoding.
  void note_encoding(simdjson::error_code error) {
    if (error == simdjson::SUCCESS) {
      encoding_ = Encoding::utf8;
    } else if (error == simdjson::UTF8_ERROR) {
      encoding_ = Encoding::not_utf8;
    }
  }

  ScanWindow window_;
  // The current line's encoding as far as it is known.
  enum class Encoding : std::uint8_t { unchecked, utf8, not_utf8 };
  Encoding encoding_ = Encoding::unchecked;
  dom::parser parser_;
  simdjson::ondemand::parser quick_;
  bool grown_ = false;
  // kPadding bytes past its usable part for the parser; not cleared: only the
  // bytes read are ever looked at.
  Buffer buffer_;
  std::size_t buffer_size_ = 0;
  std::string fallback_;
  // The piece being read: where its records go, its place in the walk, its
  // lines counted so far and the buckets it has booked into.
  ThreadTally* tally_ = nullptr;
  std::uint64_t piece_order_ = 0;
  std::uint64_t lines_ = 0;
  std::vector<std::pair<RawKey, std::uint32_t>> piece_buckets_;
  // The largest record of the current run of one reply's lines.
  std::optional<ReplyRecord> pending_;
  std::string ids_;
  std::string codex_model_;
  std::string codex_project_;
};

// The pieces of the scan in walk order. The walk lists them while the reading
// threads already read the first ones.
class PieceList {
 public:
  // Returns how many are listed now.
  std::size_t add(FileJob piece) {
    std::lock_guard guard(lock_);
    pieces_.push_back(std::move(piece));
    listed_.notify_one();
    return pieces_.size();
  }

  void close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    listed_.notify_all();
  }

  // The piece at `index` once the walk has listed it; nothing when the walk
  // ended before it. Listed pieces stay where they are as more are added.
  const FileJob* wait_for(std::size_t index) {
    std::unique_lock guard(lock_);
    listed_.wait(guard, [&] { return closed_ || index < pieces_.size(); });
    return index < pieces_.size() ? &pieces_[index] : nullptr;
  }

  // Once closed.
  std::size_t size() const { return pieces_.size(); }
  const FileJob& operator[](std::size_t index) const { return pieces_[index]; }

 private:
  std::mutex lock_;
  std::condition_variable listed_;
  std::deque<FileJob> pieces_;
  bool closed_ = false;
};

using AddPiece = std::function<void(FileJob)>;

// Lists a session folder depth first. Entries are taken in name order (by
// bytes); links are never followed into folders; an entry whose own metadata
// cannot be read is passed over; a file last changed before the cut-off is left
// out. An entry's metadata is read relative to its open folder, so the walk
// never resolves a whole path per file.
void walk_session_dir(const std::string& dir, Tool tool, std::int64_t cutoff_ns, const AddPiece& add) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  const int folder = ::dirfd(handle.get());
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = dir + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      walk_session_dir(path, tool, cutoff_ns, add);
      continue;
    }
    // The extension is what follows the last dot, unless that dot starts the name.
    if (!name.ends_with(".jsonl") || name.size() == 6) continue;
    const std::int64_t modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                     st.st_mtim.tv_nsec;
    if (modified_ns < cutoff_ns) continue;
    // A large Claude Code file is read in stretches, on several threads.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (tool == Tool::claude && S_ISREG(st.st_mode) && size > kStretchBytes + kStretchBytes / 2) {
      for (std::uint64_t begin = 0; begin < size; begin += kStretchBytes) {
        const bool last = size - begin < kStretchBytes + kStretchBytes / 2;
        add(FileJob{path, tool, begin, last ? kMaxU64 : begin + kStretchBytes});
        if (last) break;
      }
      continue;
    }
    add(FileJob{std::move(path), tool});
  }
}

unsigned scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxScanThreads); }

// Runs `body(slot)` for slots 0..count-1, slot 0 on the calling thread.
void on_threads(unsigned count, const std::function<void(unsigned)>& body) {
  std::vector<JoinableThread> workers;
  for (unsigned slot = 1; slot < count; ++slot) workers.emplace_back("usage-scan", [&body, slot] { body(slot); });
  if (count > 0) body(0);
  for (auto& worker : workers) worker.join();
}

// One reading of the pieces: each thread takes the next piece in walk order
// and books it into its own tally.
struct ScanPass {
  std::vector<ThreadTally> tallies;
  std::vector<std::uint64_t> piece_lines;  // lines counted per piece; 0 for a piece not read
};

// Reads the pieces [0, count). With `walk`, the calling thread first lists the
// pieces with it, starting a reading thread for each piece listed while there
// are fewer than the threads, then reads too. With `limits`, piece i stops
// after limits[i] lines. Without, a piece stops at the line cap, and no piece
// is started once the finished ones hold the cap: each was handed out before
// it, so it and every later one are past the cap.
ScanPass read_pieces(PieceList& pieces, std::size_t count, const std::vector<std::uint64_t>* limits,
                     const ScanWindow& window, const std::function<void(const AddPiece&)>& walk) {
  ScanPass pass;
  const unsigned threads = scan_threads();
  pass.tallies.resize(threads);
  std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>> lines_read(threads);
  std::atomic<std::size_t> next = 0;
  std::atomic<std::uint64_t> lines_done = 0;
  auto read_share = [&](unsigned slot) {
    FileReader reader(window);
    for (;;) {
      if (!limits && lines_done.load() >= kUsageLineCap) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      const FileJob* piece = pieces.wait_for(index);
      if (!piece) return;
      const std::uint64_t lines =
          reader.read(*piece, index, limits ? (*limits)[index] : kUsageLineCap, pass.tallies[slot]);
      lines_read[slot].emplace_back(index, lines);
      lines_done.fetch_add(lines);
    }
  };
  // A thread sorts its records as soon as it has read its share, while the
  // others may still be reading.
  auto work = [&](unsigned slot) {
    read_share(slot);
    pass.tallies[slot].replies.sort_by_id();
  };
  std::vector<JoinableThread> workers;
  auto start_worker = [&] {
    const auto slot = static_cast<unsigned>(workers.size() + 1);
    workers.emplace_back("usage-scan", [&work, slot] { work(slot); });
  };
  if (walk) {
    walk([&](FileJob piece) {
      const std::size_t listed = pieces.add(std::move(piece));
      if (workers.size() + 1 < threads && workers.size() < listed) start_worker();
    });
    pieces.close();
  } else {
    while (workers.size() + 1 < std::min<std::size_t>(threads, count)) start_worker();
  }
  work(0);
  for (auto& worker : workers) worker.join();

  pass.piece_lines.assign(std::min(count, pieces.size()), 0);
  for (const auto& each : lines_read) {
    for (const auto& [index, lines] : each) pass.piece_lines[index] = lines;
  }
  return pass;
}

// Adds each reply's record kept among all the tallies' (see KeptRecord) to
// the bucket of the tally that holds it.
//
// The replies merge by ranges of ids: each tally's sorted records hold a
// range's in one run, and the runs of a range merge by id on one thread,
// which marks every record but each reply's largest as outdone. Then each
// thread adds up the records of whole tallies into their buckets. Both steps
// work in memory the reading already holds: fresh memory is dear (each page's
// first write is a page fault).
void merge_tallies(std::vector<ThreadTally>& tallies) {
  std::size_t replies = 0;
  for (const auto& tally : tallies) replies += tally.replies.size();

  constexpr unsigned kRangeBits = 6;
  constexpr std::size_t kRanges = std::size_t{1} << kRangeBits;
  const auto range_of = [](const ReplyId& id) { return static_cast<std::size_t>(id.high >> (64 - kRangeBits)); };
  // A thread is worth starting for some thousands of replies.
  const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(replies / 4'096, 1, scan_threads()));
  std::atomic<std::size_t> next_range = 0;
  std::atomic<std::size_t> next_tally = 0;
  std::barrier ranges_merged(threads);
  on_threads(threads, [&](unsigned) {
    struct Run {
      ReplyRecord* at;
      ReplyRecord* end;
    };
    std::vector<Run> runs;
    for (std::size_t range; (range = next_range.fetch_add(1)) < kRanges;) {
      runs.clear();
      for (auto& tally : tallies) {
        const auto by_range = [&](const ReplyRecord& r, std::size_t n) { return range_of(r.id) < n; };
        ReplyRecord* from = std::lower_bound(tally.replies.data(), tally.replies.data() + tally.replies.size(),
                                             range, by_range);
        ReplyRecord* to = std::lower_bound(from, tally.replies.data() + tally.replies.size(), range + 1, by_range);
        if (from != to) runs.push_back(Run{from, to});
      }
      while (!runs.empty()) {
        ReplyId least = runs.front().at->id;
        for (const Run& run : runs) {
          if (id_before(run.at->id, least)) least = run.at->id;
        }
        KeptRecord* kept = nullptr;
        for (Run& run : runs) {
          for (; run.at != run.end && run.at->id == least; ++run.at) {
            KeptRecord& record = run.at->record;
            if (!kept) {
              kept = &record;
            } else if (record.beats(*kept)) {
              kept->outdone = true;
              kept = &record;
            } else {
              record.outdone = true;
            }
          }
        }
        std::erase_if(runs, [](const Run& run) { return run.at == run.end; });
      }
    }
    ranges_merged.arrive_and_wait();
    for (std::size_t t; (t = next_tally.fetch_add(1)) < tallies.size();) {
      ThreadTally& tally = tallies[t];
      for (const ReplyRecord& each : tally.replies) {
        const KeptRecord& r = each.record;
        if (!r.outdone) tally.counted[r.bucket] += UsageCounters{r.input, r.cache_read, r.cache_write, r.output, 1};
      }
      tally.replies = ReplyLog{};  // given back here, on several threads
    }
  });
}

// The tallies' buckets into the scan's table. The tallies' tables are sorted
// alike, so one walk along all of them meets each key once and in order, the
// scan table's order too: the dates as text sort as the days do, and the
// tools' names as the tools.
void gather_buckets(const std::vector<ThreadTally>& tallies, std::map<UsageKey, UsageCounters>& buckets) {
  struct Head {
    std::map<RawKey, std::uint32_t>::const_iterator at;
    const ThreadTally* tally;
  };
  std::vector<Head> heads;
  for (const auto& tally : tallies) {
    if (!tally.index.empty()) heads.push_back(Head{tally.index.begin(), &tally});
  }
  while (!heads.empty()) {
    const RawKey* least = &heads.front().at->first;
    for (const Head& head : heads) {
      if (head.at->first < *least) least = &head.at->first;
    }
    UsageCounters total;
    for (Head& head : heads) {
      if (head.at->first == *least) total += head.tally->counted[(head.at++)->second];
    }
    if (total.calls > 0) {
      buckets.emplace_hint(buckets.end(),
                           UsageKey{date_text(least->day), std::string(tool_name(least->tool)), least->model,
                                    least->project},
                           total);
    }
    std::erase_if(heads, [](const Head& head) { return head.at == head.tally->index.end(); });
  }
}

// Reads the pieces the walk lists on several threads, each thread into its
// own tally without a lock, and merges the tallies once. The result is the
// same as reading the files one after the other: the line cap falls where it
// would have, and a reply met in several places counts by its largest record
// wherever that is. A history past the cap is read once more up to the cap,
// since a thread may have read past it.
UsageScan read_files(const ScanWindow& window, const std::function<void(const AddPiece&)>& walk) {
  UsageScan scan;
  PieceList pieces;
  ScanPass pass = read_pieces(pieces, std::numeric_limits<std::size_t>::max(), nullptr, window, walk);
  std::uint64_t lines = 0;
  for (std::uint64_t n : pass.piece_lines) lines = saturating_add(lines, n);

  // The pieces begun before the cap was reached, in walk order.
  std::size_t opened = 0;
  std::uint64_t before = 0;
  while (opened < pass.piece_lines.size() && before < kUsageLineCap) before += pass.piece_lines[opened++];
  if (lines > kUsageLineCap) {
    // Each piece up to the lines it held, the one the cap falls in up to the cap.
    std::vector<std::uint64_t> limits(pass.piece_lines.begin(),
                                      pass.piece_lines.begin() + static_cast<std::ptrdiff_t>(opened));
    limits.back() -= before - kUsageLineCap;  // the pieces before it hold less than the cap
    pass = ScanPass{};  // its memory back before the second reading
    pass = read_pieces(pieces, opened, &limits, window, {});
    lines = 0;
    for (std::uint64_t n : pass.piece_lines) lines += n;
  }

  scan.lines = lines;
  for (std::size_t i = 0; i < opened; ++i) {
    if (pieces[i].begin == 0) (pieces[i].tool == Tool::claude ? scan.claude_files : scan.codex_files) += 1;
  }
  merge_tallies(pass.tallies);
  gather_buckets(pass.tallies, scan.buckets);
  return scan;
}

}  // namespace

UsageCounters& UsageCounters::operator+=(const UsageCounters& other) {
  input = saturating_add(input, other.input);
  cache_read = saturating_add(cache_read, other.cache_read);
  cache_write = saturating_add(cache_write, other.cache_write);
  output = saturating_add(output, other.output);
  calls = saturating_add(calls, other.calls);
  return *this;
}

fs::path claude_projects_dir() { return effective_home_dir() / ".claude" / "projects"; }
fs::path codex_sessions_dir() { return codex_home_dir() / "sessions"; }

ModelPrice model_price_cny(std::string_view model) {
  struct Row {
    std::vector<std::string_view> patterns;
    ModelPrice price;
  };
  static const Row rows[] = {
      {{"opus"}, {108, 540}},
      {{"sonnet", "fable"}, {21.6, 108}},
      {{"haiku"}, {5.8, 28.8}},
      {{"deepseek"}, {2, 8}},
      {{"gpt-5", "gpt5", "codex", "o1"}, {30, 120}},
      {{"o3"}, {30, 120}},
      {{"gpt-4o", "gpt-4", "gpt"}, {18, 72}},
      {{"gemini"}, {5, 20}},
      {{"qwen", "glm", "kimi"}, {4, 12}},
      {{"moonshot"}, {4, 12}},
      {{"grok"}, {20, 100}},
      {{"minimax"}, {3, 12}},
  };
  const std::string name = ascii_lower(model);
  for (const auto& row : rows) {
    for (auto pattern : row.patterns) {
      if (name.find(pattern) != std::string::npos) return row.price;
    }
  }
  return {15, 60};
}

double usage_cost_cny(std::string_view model, const UsageCounters& c) {
  const ModelPrice price = model_price_cny(model);
  const double million = 1e6;
  return static_cast<double>(c.input) / million * price.input +
         static_cast<double>(c.cache_write) / million * price.input * 1.25 +
         static_cast<double>(c.cache_read) / million * price.input * 0.1 +
         static_cast<double>(c.output) / million * price.output;
}

double round_cents(double value) { return std::round(value * 100) / 100; }

UsageClock usage_clock_now() {
  UsageClock clock;
  clock.now_ms = wall_clock_ms();
  clock.utc_offset = offset_at(floor_div(clock.now_ms, 1000));
  return clock;
}

std::int64_t local_utc_offset() { return offset_at(wall_clock_secs()); }

std::string today_local_date() { return today_local_date(usage_clock_now()); }

std::string today_local_date(const UsageClock& clock) { return date_text(today_day(clock)); }

std::string date_add_days(std::string_view date, std::int64_t days) {
  if (date.size() < 10) return std::string(date);
  const std::int64_t year = parse_digits(date.substr(0, 4)).value_or(1);
  const std::int64_t month = parse_digits(date.substr(5, 2)).value_or(1);
  const std::int64_t day = parse_digits(date.substr(8, 2)).value_or(1);
  return date_text(days_from_civil(year, month, day) + days);
}

std::optional<std::string> local_date_of_timestamp(std::string_view stamp) {
  return local_date_of_timestamp(stamp, local_utc_offset());
}

std::optional<std::string> local_date_of_timestamp(std::string_view stamp, std::int64_t utc_offset) {
  auto day = local_day_of_timestamp(stamp, utc_offset);
  if (!day) return std::nullopt;
  return date_text(*day);
}

UsageScan scan_session_logs(std::uint64_t days) { return scan_session_logs(days, usage_clock_now()); }

UsageScan scan_session_logs(std::uint64_t days, const UsageClock& clock) {
  const std::int64_t n = static_cast<std::int64_t>(std::clamp<std::uint64_t>(days, 1, 365));
  const std::int64_t cutoff_ns = (clock.now_ms - (n + 1) * kSecondsPerDay * 1000) * 1'000'000;
  ScanWindow window{today_day(clock) + 1 - n, clock.utc_offset};

  return read_files(window, [&](const AddPiece& add) {
    walk_session_dir(claude_projects_dir().string(), Tool::claude, cutoff_ns, add);
    walk_session_dir(codex_sessions_dir().string(), Tool::codex, cutoff_ns, add);
  });
}

std::vector<LocalUsageItem> summarise_usage_by_model(const UsageScan& scan) {
  std::map<std::pair<std::string, std::string>, UsageCounters> per_model;
  for (const auto& [key, counters] : scan.buckets) per_model[{key.tool, key.model}] += counters;
  std::vector<LocalUsageItem> items;
  items.reserve(per_model.size());
  for (const auto& [tool_model, c] : per_model) {
    LocalUsageItem item;
    item.model = tool_model.second;
    item.tool = tool_model.first;
    item.cny = round_cents(usage_cost_cny(item.model, c));
    item.count = c.calls;
    item.input_tokens = saturating_add(saturating_add(c.input, c.cache_read), c.cache_write);
    item.output_tokens = c.output;
    item.cache_read_tokens = c.cache_read;
    item.cache_write_tokens = c.cache_write;
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const LocalUsageItem& a, const LocalUsageItem& b) { return a.cny > b.cny; });
  return items;
}

std::vector<UsageTip> local_usage_tips(std::uint64_t days, const std::vector<LocalUsageItem>& items,
                                       bool squeezer_active, double total_cny) {
  std::vector<UsageTip> tips;
  if (!(total_cny >= 1) || items.empty()) return tips;

  const LocalUsageItem& top = items.front();
  const std::string top_model = ascii_lower(top.model);
  static const std::string_view kDearModels[] = {"opus", "sonnet", "gpt-5", "gpt5", "codex",
                                                 "o1",   "o3",     "grok",  "gpt-4"};
  const bool dear = std::any_of(std::begin(kDearModels), std::end(kDearModels),
                                [&](std::string_view p) { return top_model.find(p) != std::string::npos; });
  if (dear && top.cny >= 0.5 * total_cny) {
    // What the same tokens would cost at the cheap domestic rate (DeepSeek's row).
    const double cheap = static_cast<double>(top.input_tokens) / 1e6 * 2 +
                         static_cast<double>(top.output_tokens) / 1e6 * 8;
    double saving = top.cny - cheap;
    if (days > 0) saving *= 30.0 / static_cast<double>(days);
    if (saving > 1) {
      const double ratio = cheap > 0 ? top.cny / cheap : 1;
      tips.push_back(UsageTip{
          "switch_cheap_model",
          fmt::format("{} 占了你 {:.0f}% 的花费", top.model, top.cny / total_cny * 100),
          fmt::format("同样这些 token 换成 deepseek 这类国产便宜档，花费只有约 1/{:.0f}（¥{:.2f} vs ¥{:.2f}"
                      "，按公开报价估算）。日常改代码、跑命令用便宜档，硬骨头再切回来。",
                      ratio, cheap, top.cny),
          round_cents(saving)});
    }
  }

  double output_spend = 0;
  for (const auto& item : items) {
    output_spend += static_cast<double>(item.output_tokens) / 1e6 * model_price_cny(item.model).output;
  }
  if (output_spend >= 0.45 * total_cny) {
    tips.push_back(UsageTip{
        "shorter_replies", fmt::format("{:.0f}% 的钱花在 AI 的「输出」上", output_spend / total_cny * 100),
        "输出单价通常是输入的 4~5 倍。在 CLAUDE.md 里加一句「直接给结果，不复述、不解释」，省的是最贵的那部分。", 0});
  }

  const bool claude_used =
      std::any_of(items.begin(), items.end(), [](const LocalUsageItem& item) { return item.tool == "claude"; });
  if (!squeezer_active && claude_used) {
    tips.push_back(UsageTip{
        "enable_squeezer", "Token 压缩机还没在生效",
        "它把 AI 跑命令后那些啰嗦输出压扁再喂给模型，报错和 diff 一个不丢。去「Token 压缩机」页开一下，那页有现场演示可以先看效果。",
        0});
  }
  return tips;
}

LocalUsage local_usage_summary(std::uint64_t days, bool squeezer_active) {
  UsageScan scan = scan_session_logs(days);
  LocalUsage usage;
  usage.days = days;
  usage.items = summarise_usage_by_model(scan);
  double total = 0;
  for (const auto& item : usage.items) {
    total += item.cny;
    usage.total_calls = saturating_add(usage.total_calls, item.count);
    usage.total_input_tokens = saturating_add(usage.total_input_tokens, item.input_tokens);
    usage.total_output_tokens = saturating_add(usage.total_output_tokens, item.output_tokens);
  }
  usage.total_cny = round_cents(total);
  usage.tips = local_usage_tips(days, usage.items, squeezer_active, usage.total_cny);
  return usage;
}

namespace {

// The token squeezer's own checks: its program in ~/.kavio/tools/rtk, its
// PreToolUse hook in Claude Code's settings, and the bare command on PATH.
bool squeezer_program_installed() {
  std::error_code ec;
  return fs::exists(effective_home_dir() / ".kavio" / "tools" / "rtk" / "rtk", ec);
}

bool squeezer_hook_installed() {
  auto text = read_file(claude_settings_path());
  if (!text) return false;
  auto settings = parse_json(*text);
  if (!settings || !settings->is_object()) return false;
  auto hooks = settings->find("hooks");
  if (hooks == settings->end() || !hooks->is_object()) return false;
  auto pre = hooks->find("PreToolUse");
  if (pre == hooks->end() || !pre->is_array()) return false;
  for (const auto& entry : *pre) {
    if (!entry.is_object()) continue;
    auto inner = entry.find("hooks");
    if (inner == entry.end() || !inner->is_array()) continue;
    for (const auto& hook : *inner) {
      if (!hook.is_object()) continue;
      auto command = hook.find("command");
      if (command != hook.end() && command->is_string() &&
          command->get_ref<const std::string&>().find("hook claude") != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

bool squeezer_on_path() {
  auto path = env_var("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::error_code ec;
    if (fs::is_regular_file(fs::path(dir.empty() ? std::string_view(".") : dir) / "rtk", ec)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool token_squeezer_active() {
  return squeezer_program_installed() && squeezer_hook_installed() && squeezer_on_path();
}

ordered_json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

ordered_json local_usage_item_json(const LocalUsageItem& item) {
  return ordered_json{{"model", item.model},
                      {"tool", item.tool},
                      {"cny", finite_or_null(item.cny)},
                      {"count", item.count},
                      {"input_tokens", item.input_tokens},
                      {"output_tokens", item.output_tokens},
                      {"cache_read_tokens", item.cache_read_tokens},
                      {"cache_write_tokens", item.cache_write_tokens}};
}

ordered_json usage_tip_json(const UsageTip& tip) {
  return ordered_json{{"id", tip.id},
                      {"title", tip.title},
                      {"detail", tip.detail},
                      {"saving_cny", finite_or_null(tip.saving_cny)}};
}

ordered_json local_usage_json(const LocalUsage& usage) {
  ordered_json items = ordered_json::array();
  for (const auto& item : usage.items) items.push_back(local_usage_item_json(item));
  ordered_json tips = ordered_json::array();
  for (const auto& tip : usage.tips) tips.push_back(usage_tip_json(tip));
  return ordered_json{{"days", usage.days},
                      {"total_cny", finite_or_null(usage.total_cny)},
                      {"total_calls", usage.total_calls},
                      {"total_input_tokens", usage.total_input_tokens},
                      {"total_output_tokens", usage.total_output_tokens},
                      {"items", std::move(items)},
                      {"source", usage.source},
                      {"tips", std::move(tips)}};
}

ActionResult usage_action_reply(const ordered_json& record) {
  auto reply = parse_json(json_compact(record));
  if (!reply) return std::unexpected("serialize_action_result: " + reply.error());
  return std::move(*reply);
}

std::optional<std::uint64_t> input_unsigned(const json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

ActionResult inspect_local_usage(const json& input) {
  const std::uint64_t days = input_unsigned(input, "days").value_or(30);
  return usage_action_reply(local_usage_json(local_usage_summary(days, token_squeezer_active())));
}

}  // namespace kavio
