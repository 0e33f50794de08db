#include "journal/day_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "journal/journal.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"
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

// Kept indexes: the folder beside the day files, the smallest day file worth
// one, and how far a day file grows (and how long a process waits) before a
// process that keeps one up to date writes it again.
constexpr const char* kKeptFolder = ".index";
constexpr const char* kKeptSuffix = ".idx";
constexpr std::uint64_t kKeptMinBytes = 32 * 1024;
constexpr std::uint64_t kKeptStepBytes = 16 * 1024;
constexpr std::chrono::seconds kKeptStepTime{2};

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

// The running digest of the bytes of a day file read so far.
struct DigestFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using Digest = std::unique_ptr<XXH3_state_t, DigestFree>;
Digest fresh_digest() {
  Digest digest(XXH3_createState());
  if (!digest) throw std::bad_alloc();
  XXH3_128bits_reset(digest.get());
  return digest;
}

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
  Digest digest = fresh_digest();  // of the bytes before `consumed`
  // The kept index: whether it was looked for since the file was last read
  // afresh, how far the one on disk reaches (0: none known to match), and when
  // this process last wrote it.
  bool kept_looked = false;
  std::uint64_t kept_consumed = 0;
  std::optional<std::chrono::steady_clock::time_point> kept_written_at;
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

// Makes the pages of a fresh buffer about to be filled writable in one call:
// in a fresh process, faulting them in one by one costs more than the filling.
// Only a hint; kernels without it fault them in as they are written.
void prefault(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

// Up to `size` bytes from `offset` into `out`; how many were read.
std::size_t read_into(int fd, std::uint64_t offset, void* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, static_cast<char*>(out) + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether the bytes read before are still there: the file was only appended to.
bool still_the_same(int fd, const DayFile& day) {
  if (day.consumed == 0) return true;
  const std::uint64_t n = day.head.size();
  return read_at(fd, 0, n) == day.head && read_at(fd, day.consumed - n, n) == day.tail;
}

// Adds the lines from `first_new` on to the day's tally and time order.
void count_new_lines(DayFile& day, std::size_t first_new) {
  for (std::size_t i = first_new; i < day.lines.size(); ++i) day.whole.add(day.lines[i]);
  if (day.lines.size() > first_new) {
    auto older = [&](std::uint32_t a, std::uint32_t b) { return day.lines[a].at < day.lines[b].at; };
    const std::size_t mid = day.by_time.size();
    for (std::size_t i = first_new; i < day.lines.size(); ++i) day.by_time.push_back(static_cast<std::uint32_t>(i));
    // Lines mostly come in time order already.
    if (!std::is_sorted(day.by_time.begin() + static_cast<std::ptrdiff_t>(mid), day.by_time.end(), older)) {
      std::stable_sort(day.by_time.begin() + static_cast<std::ptrdiff_t>(mid), day.by_time.end(), older);
    }
    // Appended lines are mostly newer than every line before them.
    if (mid > 0 && older(day.by_time[mid], day.by_time[mid - 1])) {
      std::inplace_merge(day.by_time.begin(), day.by_time.begin() + static_cast<std::ptrdiff_t>(mid), day.by_time.end(),
                         older);
    }
  }
}

// ---- kept indexes
//
// Layout (this machine's byte order, which the header names):
//   header: "KVJIDX\r\n", format (u32), byte order mark 0x01020304 (u32),
//           the day file's device and inode (u64 each), whether its birth time
//           is known (u8), the birth time (i64 seconds, u32 nanoseconds),
//           bytes read (u64), whether they end inside a too-long line (u8),
//           the XXH3 128-bit digest of those bytes (low u64, high u64),
//           number of lines (u32);
//   lines:  `at` (i64), offset and length (u32 each), name and touched file
//           (u32 each: the n-th distinct text in file order; a touched file
//           1 + that, 0 for none), actor | failed << 2 | file write << 3 (u8);
//   end:    XXH3 64-bit hash of everything before it (u64).
// Texts are not kept: each one is read back from the first line naming it.

constexpr char kKeptMagic[8] = {'K', 'V', 'J', 'I', 'D', 'X', '\r', '\n'};
// A new format, or lines whose facts are counted another way, takes a new number.
constexpr std::uint32_t kKeptFormat = 1;
constexpr std::uint32_t kKeptByteOrder = 0x01020304;
constexpr std::size_t kKeptHeaderBytes = 8 + 4 + 4 + 8 + 8 + 1 + 8 + 4 + 8 + 1 + 16 + 4;
constexpr std::size_t kKeptLineBytes = 8 + 4 + 4 + 4 + 4 + 1;
constexpr std::uint32_t kNoText = UINT32_MAX;
constexpr std::size_t kKeptChunk = 64 * 1024;

template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

class KeptReader {
 public:
  explicit KeptReader(std::string_view bytes) : bytes_(bytes) {}
  template <class T>
  T get() {
    T value{};
    if (bytes_.size() - pos_ < sizeof value) {
      ok_ = false;
      return value;
    }
    std::memcpy(&value, bytes_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return value;
  }
  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::string kept_index_bytes(const DayFile& day) {
  std::string out;
  out.reserve(kKeptHeaderBytes + day.lines.size() * kKeptLineBytes + 8);
  out.append(kKeptMagic, sizeof kKeptMagic);
  put(out, kKeptFormat);
  put(out, kKeptByteOrder);
  put(out, day.dev);
  put(out, day.ino);
  put<std::uint8_t>(out, day.born ? 1 : 0);
  put<std::int64_t>(out, day.born ? day.born->first : 0);
  put<std::uint32_t>(out, day.born ? day.born->second : 0);
  put(out, day.consumed);
  put<std::uint8_t>(out, day.in_long_line ? 1 : 0);
  const XXH128_hash_t digest = XXH3_128bits_digest(day.digest.get());
  put<std::uint64_t>(out, digest.low64);
  put<std::uint64_t>(out, digest.high64);
  put(out, static_cast<std::uint32_t>(day.lines.size()));
  // Numbered again in file order: a text a line no longer holds (a last line
  // without line feed that never ended well) leaves no gap.
  std::vector<std::uint32_t> names(day.names.size(), kNoText), targets(day.targets.size(), kNoText);
  std::uint32_t next_name = 0, next_target = 0;
  for (const IndexedLine& line : day.lines) {
    std::uint32_t& name = names[line.name];
    if (name == kNoText) name = next_name++;
    std::uint32_t target = 0;
    if (line.target) {
      std::uint32_t& t = targets[line.target - 1];
      if (t == kNoText) t = next_target++;
      target = t + 1;
    }
    put(out, line.at);
    put(out, line.offset);
    put(out, line.length);
    put(out, name);
    put(out, target);
    put<std::uint8_t>(out, static_cast<std::uint8_t>(static_cast<unsigned>(line.actor) | (line.failed ? 4u : 0u) |
                                                     (line.file_write ? 8u : 0u)));
  }
  put<std::uint64_t>(out, XXH3_64bits(out.data(), out.size()));
  return out;
}

enum class Kept { None, Taken, Refused };

// Takes up the kept index at `kept` for the day file open as `fd`, of which
// `end` bytes are read this call, into `day` (a fresh entry whose file facts
// are set). `day` is left as it was unless the index is believed: whole, of
// this very file, reaching no further than `end`, and every byte it covers
// still the same.
Kept take_up_kept_index(const fs::path& kept, int fd, std::uint64_t end, DayFile& day) {
  auto file = open_regular_file(kept.string());
  if (!file) return file.error().not_regular ? Kept::Refused : Kept::None;
  const int kept_fd = file->fd.get();
  const std::string header_bytes = read_at(kept_fd, 0, kKeptHeaderBytes);
  KeptReader header(header_bytes);
  char magic[sizeof kKeptMagic];
  for (char& c : magic) c = header.get<char>();
  const auto format = header.get<std::uint32_t>();
  const auto order = header.get<std::uint32_t>();
  const auto dev = header.get<std::uint64_t>();
  const auto ino = header.get<std::uint64_t>();
  const auto has_born = header.get<std::uint8_t>();
  const auto born_s = header.get<std::int64_t>();
  const auto born_ns = header.get<std::uint32_t>();
  const auto consumed = header.get<std::uint64_t>();
  const auto in_long_line = header.get<std::uint8_t>();
  XXH128_hash_t digest;
  digest.low64 = header.get<std::uint64_t>();
  digest.high64 = header.get<std::uint64_t>();
  const auto line_count = header.get<std::uint32_t>();
  const std::optional<std::pair<std::int64_t, std::uint32_t>> born =
      has_born ? std::optional(std::pair{born_s, born_ns}) : std::nullopt;
  // Every line takes at least two bytes (a one-byte value and its line feed).
  if (!header.ok() || std::memcmp(magic, kKeptMagic, sizeof magic) != 0 || format != kKeptFormat ||
      order != kKeptByteOrder || dev != day.dev || ino != day.ino || has_born > 1 || born != day.born ||
      consumed > end || consumed > kIndexReadMaxBytes || in_long_line > 1 || line_count > consumed / 2) {
    return Kept::Refused;
  }
  const std::uint64_t size = kKeptHeaderBytes + std::uint64_t{line_count} * kKeptLineBytes + 8;
  if (file->size != size) return Kept::Refused;
  // Read through one small buffer: a call that costs a few milliseconds
  // should not spend them on fresh pages.
  std::unique_ptr<char[]> buffer(new char[kKeptChunk]);
  Digest sum_state(XXH3_createState());
  if (!sum_state) throw std::bad_alloc();
  XXH3_64bits_reset(sum_state.get());
  XXH3_64bits_update(sum_state.get(), header_bytes.data(), header_bytes.size());

  DayFile taken;
  taken.dev = day.dev;
  taken.ino = day.ino;
  taken.born = day.born;
  taken.consumed = consumed;
  taken.in_long_line = in_long_line != 0;
  // Room for what the call appends next.
  taken.lines.reserve(line_count + line_count / 8 + 64);
  prefault(taken.lines.data(), taken.lines.capacity() * sizeof(IndexedLine));
  // Where each text is first named, in the order of their numbers.
  std::vector<std::uint32_t> first_name, first_target;
  std::uint64_t free_from = 0;  // lines lie in file order, apart
  std::uint64_t next_chunk = kKeptHeaderBytes;
  KeptReader lines({});
  for (std::uint32_t i = 0; i < line_count; ++i) {
    if (!lines.left()) {
      const std::uint64_t want = std::min<std::uint64_t>(
          (kKeptChunk / kKeptLineBytes) * kKeptLineBytes, std::uint64_t{line_count - i} * kKeptLineBytes);
      if (read_into(kept_fd, next_chunk, buffer.get(), want) != want) return Kept::Refused;
      XXH3_64bits_update(sum_state.get(), buffer.get(), want);
      next_chunk += want;
      lines = KeptReader(std::string_view(buffer.get(), want));
    }
    IndexedLine line;
    line.at = lines.get<std::int64_t>();
    line.offset = lines.get<std::uint32_t>();
    line.length = lines.get<std::uint32_t>();
    line.name = lines.get<std::uint32_t>();
    line.target = lines.get<std::uint32_t>();
    const auto flags = lines.get<std::uint8_t>();
    if ((flags & 3) > 2 || flags > 15 || line.offset < free_from || line.length > kIndexMaxLineBytes ||
        std::uint64_t{line.offset} + line.length + 1 > consumed || line.name > first_name.size() ||
        line.target > first_target.size() + 1 || (line.target && !(flags & 8))) {
      return Kept::Refused;
    }
    if (line.name == first_name.size()) first_name.push_back(i);
    if (line.target == first_target.size() + 1) first_target.push_back(i);
    line.actor = static_cast<JournalLineFacts::Actor>(flags & 3);
    line.failed = (flags & 4) != 0;
    line.file_write = (flags & 8) != 0;
    free_from = std::uint64_t{line.offset} + line.length + 1;
    taken.lines.push_back(line);
  }
  std::uint64_t sum = 0;
  if (read_into(kept_fd, next_chunk, &sum, sizeof sum) != sizeof sum || XXH3_64bits_digest(sum_state.get()) != sum) {
    return Kept::Refused;
  }

  // Every byte the index covers must still be the one it was made from.
  for (std::uint64_t at = 0; at < consumed; at += kKeptChunk) {
    const std::uint64_t want = std::min<std::uint64_t>(kKeptChunk, consumed - at);
    if (read_into(fd, at, buffer.get(), want) != want) return Kept::Refused;
    XXH3_128bits_update(taken.digest.get(), buffer.get(), want);
  }
  if (!XXH128_isEqual(XXH3_128bits_digest(taken.digest.get()), digest)) return Kept::Refused;

  // The texts, read back from the lines that first name them; the lines must
  // still say what the index says of them.
  std::vector<bool> writes;
  for (std::uint32_t i : first_name) {
    const IndexedLine& line = taken.lines[i];
    auto facts = scan_journal_line(read_at(fd, line.offset, line.length));
    if (!facts) return Kept::Refused;
    std::string name = facts->name ? std::move(*facts->name) : std::string("?");
    writes.push_back(name == "write_file" || name == "edit_file");
    if (taken.names.id(std::move(name)) != line.name) return Kept::Refused;  // one text numbered twice
  }
  for (std::uint32_t i : first_target) {
    const IndexedLine& line = taken.lines[i];
    auto facts = scan_journal_line(read_at(fd, line.offset, line.length));
    if (!facts || !facts->target || taken.targets.id(std::move(*facts->target)) + 1 != line.target) {
      return Kept::Refused;
    }
  }
  for (const IndexedLine& line : taken.lines) {
    if (line.file_write != writes[line.name]) return Kept::Refused;
  }
  count_new_lines(taken, 0);
  taken.kept_looked = true;
  taken.kept_consumed = consumed;
  day = std::move(taken);
  return Kept::Taken;
}

// Writes the day's kept index when there is none that matches, or when the
// file grew a step since and this process did not write it just now.
// Failures only mean the next process reads more.
bool keep_index(const fs::path& kept, DayFile& day) {
  if (day.stale || day.consumed < kKeptMinBytes || day.consumed == day.kept_consumed) return false;
  const auto now = std::chrono::steady_clock::now();
  const bool none = day.kept_consumed == 0 && !day.kept_written_at;
  const bool grown = day.consumed >= day.kept_consumed + kKeptStepBytes &&
                     (!day.kept_written_at || now - *day.kept_written_at >= kKeptStepTime);
  if (!none && !grown) return false;
  day.kept_written_at = now;
  std::error_code ec;
  fs::create_directory(kept.parent_path(), ec);
  if (!write_file_atomic_with_mode(kept, kept_index_bytes(day), 0600)) return false;
  day.kept_consumed = day.consumed;
  return true;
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

std::optional<FileView> refresh(const fs::path& path, DayFile& day, JournalIndexCounters& counters) {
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
  const fs::path kept = journal_kept_index_path(path);
  if (day.consumed == 0 && !day.kept_looked) {
    day.kept_looked = true;
    switch (take_up_kept_index(kept, fd, end, day)) {
      case Kept::Taken: ++counters.kept_taken; break;
      case Kept::Refused: ++counters.kept_refused; break;
      case Kept::None: break;
    }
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
      ++counters.lines_scanned;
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
    ++counters.lines_scanned;
    if (auto facts = scan_journal_line(rest)) {
      view.open_line = index_line(day, std::move(*facts), day.consumed + pos, rest.size());
      view.open_text = rest;
    }
  }
  XXH3_128bits_update(day.digest.get(), bytes.data(), pos);
  day.consumed += pos;

  count_new_lines(day, first_new);
  const std::uint64_t check = std::min<std::uint64_t>(day.consumed, kIndexCheckBytes);
  day.head = read_at(fd, 0, check);
  day.tail = read_at(fd, day.consumed - check, check);
  day.stale = day.head.size() != check || day.tail.size() != check;
  if (keep_index(kept, day)) ++counters.kept_written;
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
    counters_ = {};
  }

  JournalIndexCounters counters() {
    std::lock_guard lock(mutex_);
    return counters_;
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
      if (auto view = refresh(path, day, counters_)) {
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
  JournalIndexCounters counters_;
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

JournalIndexCounters journal_index_counters() { return day_index().counters(); }

fs::path journal_kept_index_dir(const fs::path& journal_folder) { return journal_folder / kKeptFolder; }

fs::path journal_kept_index_path(const fs::path& day_file) {
  return journal_kept_index_dir(day_file.parent_path()) / (day_file.filename().string() + kKeptSuffix);
}

void prune_journal_kept_indexes(const fs::path& journal_folder) {
  const std::string_view suffix = kKeptSuffix;
  std::vector<fs::path> orphans;
  std::error_code ec;
  for (fs::directory_iterator it(journal_kept_index_dir(journal_folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(suffix) || name.size() == suffix.size()) continue;
    const fs::path day_file = journal_folder / name.substr(0, name.size() - suffix.size());
    struct stat st;
    if (::lstat(day_file.c_str(), &st) != 0 && errno == ENOENT) orphans.push_back(it->path());
  }
  for (const auto& path : orphans) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

void remove_journal_kept_indexes(const fs::path& journal_folder) {
  std::error_code ignored;
  fs::remove_all(journal_kept_index_dir(journal_folder), ignored);
}

}  // namespace kavio
