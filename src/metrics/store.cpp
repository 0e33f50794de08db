/*
 * Keeps the metrics store on disk: builds event objects, appends them as JSON lines to the current
 * month's file, and rewrites or deletes month files later. The small recorders hand their object
 * to append_metrics_event, which redacts, stamps and writes it. Appending and rewriting both go
 * through lock_writers, so the folder must exist before either begins. Pruning and the consent
 * file work outside that lock. Failed appends are dropped silently, while write_consent hands its
 * error back to the caller.
 */
#include "metrics/store.hpp"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/redact.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "metrics/envfp.hpp"
#include "metrics/rollup.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// These limits count characters, as truncate_chars does, so a text with multi-byte characters can
// take more bytes than the number here.
constexpr std::size_t kErrorMessageChars = 200;
constexpr std::size_t kNoteChars = 160;
constexpr std::size_t kSignatureChars = 400;

// The writers' lock: the process's own mutex, then the lock file across
// processes. The folder must exist.
std::mutex& writers_mutex() {
  // A function-local static is built on the first call, and C++ makes that safe across threads, so
  // the order in which globals are set up does not matter.
  static std::mutex m;
  return m;
}

// Callers keep the result in a local variable until their write is done, since the lock is meant
// to span the whole change. The mutex is not recursive, so code that already holds this lock must
// not append or rewrite again.
std::expected<StoreChange, std::string> lock_writers(const fs::path& dir) {
  return begin_store_change(writers_mutex(), dir / "events");
}

}  // namespace

std::uint64_t unix_now_secs() {
  const std::int64_t now = wall_clock_secs();
  // A clock before 1970 gives a negative number, which the cast alone would turn into a huge
  // unsigned time.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

fs::path metrics_dir() { return effective_home_dir() / ".kavio" / "metrics"; }

std::expected<fs::path, std::string> ensure_metrics_dir() {
  const fs::path dir = metrics_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  // The path may exist without being a folder, for example as a plain file, and that case gets its
  // own error text.
  if (!fs::is_directory(dir, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
  // Narrowed on every call: a folder made by an older build, or by hand,
  // keeps its looser bits otherwise.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(ec.message());
  return dir;
}

CivilDate civil_date_from_unix(std::uint64_t t) {
  return civil_date_from_days(static_cast<std::int64_t>(std::min<std::uint64_t>(t, INT64_MAX)));
}

std::string month_string(std::uint64_t t) {
  const CivilDate d = civil_date_from_unix(t);
  return fmt::format("{:04}-{:02}", d.year, d.month);
}

std::string day_string(std::uint64_t t) {
  const CivilDate d = civil_date_from_unix(t);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

fs::path metrics_month_file(std::uint64_t t) { return metrics_dir() / fmt::format("events-{}.jsonl", month_string(t)); }

std::string ellipsize(std::string_view text, std::size_t n) {
  std::string head = truncate_chars(text, n);
  // The shortened text is a prefix of the input, so equal byte sizes mean nothing was cut. A cut
  // text comes out as n characters plus the ellipsis, that is n + 1.
  if (head.size() == text.size()) return head;
  return head + "\xE2\x80\xA6";
}

std::string normalize_error_word(std::string_view word) {
  // The path test comes first and replaces the whole word, so digits or capitals inside a path
  // have no effect on the signature.
  if (word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos) return "<path>";
  std::string folded;
  folded.reserve(word.size());
  bool in_digits = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      // One '#' is written when a run of digits begins and the rest of the run is skipped:
      // "Port8080" becomes "port#" and "v1.25" becomes "v#.#".
      if (!in_digits) folded += '#';
      in_digits = true;
    } else {
      folded += c;
      in_digits = false;
    }
  }
  return unicode_lower(folded);
}

std::string error_signature(std::string_view msg) {
  const std::string head = truncate_chars(msg, kSignatureChars);
  std::string normalised;
  for (std::string_view word : split_unicode_white_space(head)) {
    // Words are joined again with one space, so messages that differ in spacing or line breaks get
    // the same signature. "Timeout after 30s" and "timeout  after 45s" both become "timeout after
    // #s".
    if (!normalised.empty()) normalised += ' ';
    normalised += normalize_error_word(word);
  }
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : normalised) {
    // FNV-1a mixes the byte in before it multiplies; swapping the two steps would change the
    // stored signatures. The product wraps modulo 2^64, which is well defined for unsigned
    // numbers.
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:08x}", static_cast<std::uint32_t>(hash));
}

// The views point into the caller's text, so that buffer must outlive the result. "a\r\n\nb" gives
// "a", an empty line and "b".
std::vector<std::string_view> month_file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // A '\r' is dropped when a '\n' followed it; on a last line without '\n' it stays part of the
    // line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

void append_metrics_event(json event) {
  // One reading of the clock serves both the event's ts and the choice of month file, so an event
  // written at the turn of a month still lands in the file that matches its own time.
  const std::uint64_t now = unix_now_secs();
  if (event.is_object()) {
    // Error texts and notes repeat what a tool or a request printed: the store
    // keeps them redacted, whoever records them.
    for (const char* member : {"msg", "note"}) {
      auto it = event.find(member);
      if (it != event.end() && it->is_string()) *it = redact_text(it->get_ref<const std::string&>());
    }
    // Assigned after the caller's members are in place, so a caller's own v, ts or app is
    // overwritten.
    event["v"] = kMetricsEventVersion;
    event["ts"] = now;
    event["app"] = kAppVersion;
  }
  auto dir = ensure_metrics_dir();
  if (!dir) return;
  // The newline is part of the same string, so line and terminator go out in one append.
  const std::string line = json_compact(event) + "\n";
  auto held = lock_writers(*dir);
  if (!held) return;
  const fs::path file = metrics_month_file(now);
  struct stat st {};
  // Checked under the lock, so no other writer of the store can grow the file between the check
  // and the append. When stat fails, as for the first event of a month, the append goes ahead.
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMetricsMonthFileCap) return;
  (void)append_record(file.string(), line, kMetricsFileMode, FileMode::Enforce);
}

void record_error_event(const std::string& kind, const std::string& msg) {
  append_metrics_event(json{{"ev", "error"},
                            {"kind", kind},
                            {"tool", ""},
                            {"sig", error_signature(msg)},
                            {"msg", ellipsize(msg, kErrorMessageChars)}});
}

void record_tool_use(const std::string& tool, const std::string& how) {
  // Trimming serves the blank test alone; the event keeps the tool text as it was given.
  if (trim_unicode(tool).empty()) return;
  append_metrics_event(json{{"ev", "tool_use"}, {"tool", tool}, {"how", how}});
}

void record_tool_apply(const std::string& tool, bool ok, const std::string& note) {
  append_metrics_event(json{{"ev", "tool_apply"}, {"tool", tool}, {"ok", ok}, {"note", ellipsize(note, kNoteChars)}});
}

void record_optimize_event(const std::vector<std::string>& recipes, std::optional<std::uint32_t> score_before,
                           std::optional<std::uint32_t> score_after) {
  json event{{"ev", "optimize"}, {"recipes", recipes}, {"env", env_fingerprint_to_json(load_env_fingerprint())}};
  // A missing score is written as null, so both members are present in every optimize event.
  event["score_before"] = score_before ? json(*score_before) : json(nullptr);
  event["score_after"] = score_after ? json(*score_after) : json(nullptr);
  append_metrics_event(std::move(event));
}

fs::path consent_path() { return metrics_dir() / "consent.json"; }

std::expected<void, std::string> write_consent(bool upload) {
  KAVIO_TRY_CHECK(ensure_metrics_dir());
  const ordered_json record{{"upload", upload}, {"asked", true}};
  KAVIO_TRY(write_file_atomic_with_mode(consent_path(), json_compact(record), kMetricsFileMode));
  return {};
}

std::optional<Consent> read_consent() {
  auto text = read_file(consent_path());
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto upload = value->find("upload");
  auto asked = value->find("asked");
  // Both fields must be there as booleans, so a half-written or hand-edited record counts as no
  // answer rather than as a default choice.
  if (upload == value->end() || asked == value->end() || !upload->is_boolean() || !asked->is_boolean()) {
    return std::nullopt;
  }
  return Consent{upload->get<bool>(), asked->get<bool>()};
}

// False can mean that nothing was dropped, but also that locking, reading or writing failed. The
// callback runs while the lock is held, so it must not record an event itself.
bool rewrite_month_file(const fs::path& file, const std::function<bool(std::string_view line)>& keep) {
  auto held = lock_writers(file.parent_path());
  if (!held) return false;
  // Read after the lock is taken; a text read earlier could lack a line appended meanwhile, and
  // the rewrite would then lose it.
  auto text = read_file(file);
  if (!text) return false;
  std::string kept;
  kept.reserve(text->size());
  bool dropped = false;
  for (std::string_view line : month_file_lines(*text)) {
    if (!keep(line)) {
      dropped = true;
      continue;
    }
    kept.append(line);
    // Each kept line ends in a plain '\n', so a rewrite also turns "\r\n" endings into "\n" and
    // closes an unfinished last line.
    kept += '\n';
  }
  if (!dropped) return false;
  return write_file_atomic_with_mode(file, kept, kMetricsFileMode).has_value();
}

void prune_old_month_files(std::uint64_t now) {
  const CivilDate today = civil_date_from_unix(now);
  std::error_code ec;
  fs::directory_iterator it(metrics_dir(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = utf8_lossy(entry.path().filename().string());
    if (!name.starts_with("events-") || !name.ends_with(".jsonl") || name.size() < 13) continue;
    // 13 is the length of "events-" (7) plus ".jsonl" (6), so the size test above keeps this
    // subtraction from wrapping below zero.
    const std::string_view middle = std::string_view(name).substr(7, name.size() - 13);
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos) continue;
    std::string_view month_text = middle.substr(dash + 1);
    // Anything after a second dash is ignored: "events-2024-01-old.jsonl" is aged as 2024-01.
    month_text = month_text.substr(0, month_text.find('-'));
    auto year = parse_i64(middle.substr(0, dash));
    auto month = parse_i64(month_text);
    if (!year || !month) continue;
    // With today in March 2025, a file for 2024-02 has age 1 * 12 + (3 - 2) = 13 and goes, while
    // 2024-03 has age 12 and stays. A month in the future gives a negative age and stays too.
    const std::int64_t age = (today.year - *year) * 12 + (static_cast<std::int64_t>(today.month) - *month);
    if (age >= 13) fs::remove(entry.path(), ec);
  }
}

void prune_metrics_event_files(std::chrono::milliseconds delay) {
  // Blocks the calling thread for the whole delay, so this belongs on a background thread.
  std::this_thread::sleep_for(delay);
  prune_old_month_files(unix_now_secs());
  rollup_usage_events();
}

}  // namespace kavio
