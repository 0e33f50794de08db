#pragma once
// What the journal's readers know of the day files, kept between calls.
//
// The inspection runs on every page visit and on every MCP call a client makes
// of it, and a day file holds tens of thousands of lines. Day files only grow
// by appends (then stop at their cap, and go whole when pruned or cleared), so
// the index keeps, per day file, the few facts the summary needs of each line
// read so far (its time, actor, outcome, name, touched file and where it lies
// in the file) and on the next call reads only what was appended since. A file
// that shrank, that is another file now (another inode or, where the file
// system keeps one, another birth time), or whose bytes before the read
// position are no longer those read (checked at both ends of what was read) is
// read again whole. (A file written over in place, as long as before or
// longer, whose only changed bytes lie between those two checked ends is not
// noticed by this process; nothing but a hand edit does that, the journal only
// appends. The next fresh process, which checks every byte against its kept
// index, does notice.) A last line without its line feed (a writer cut off, or
// still writing) is looked at on every call and kept only once whole.
//
// Answers are those of reading every file afresh: the same window of day files
// (at most the last 30 days' and tomorrow's), the same bounds (the first
// 2 × 8 MiB of a file, lines up to 1 MiB, values nested up to 64 deep), the
// same order (by time, ties in file order) and the same limits.
//
// One index serves the process; its calls take turns. It holds at most 64 day
// files, the least recently used going first, so switching homes (tests) or
// folders never grows it without bound.
//
// The index also outlives the process: what it knows of a day file of 32 KiB
// or more is kept in ".index/<day file name>.idx" beside the day files (mode
// 0600), so the first call of a fresh process (an `action run`, a new MCP
// server) reads only what was appended since. A kept index holds numbers only
// (times, outcomes, where each line lies, a number for each name and touched
// file; never a text itself: each is read back from the first line naming it) and
// is believed only while it matches the day file: the same file (device, inode,
// birth time), at least as long as what was read, and a 128-bit digest of every
// byte read equal to the one kept. Anything else (a file cut short, replaced or
// written over, a damaged, cut-off or foreign index file) and the day file is
// read whole again and its kept index written anew. Kept indexes are written
// through a temporary sibling and a rename, so a reader sees the old one or the
// new one; a process writes one when it has none that matches, and then again
// only once the day file grew by 16 KiB and two seconds passed, so a server
// answering call after call does not write one on every call. Like the
// journal's writers, readers take no lock: whoever renames last wins, and
// every kept index is checked before it is believed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// What the inspection counts of one line: nothing when the line is not one
// JSON value (or nested deeper than 64 levels, or holding a NUL byte).
struct JournalLineFacts {
  std::int64_t at = 0;  // the top-level `at` when an integer, else 0
  enum class Actor : std::uint8_t { Human, Ai, Other } actor = Actor::Other;
  bool failed = false;                // `ok` is exactly false
  std::optional<std::string> name;    // `name` when a text
  std::optional<std::string> target;  // `target` when a text
};
std::optional<JournalLineFacts> scan_journal_line(std::string_view line);

// The summary of the entries with `at` >= since, the newest `limit` of them.
struct JournalSummary {
  std::uint64_t total = 0;
  std::uint64_t human = 0, ai = 0, system = 0, failed = 0, file_writes = 0;
  std::map<std::string, std::uint64_t> names;    // "?" for entries without a text name
  std::map<std::string, std::uint64_t> targets;  // of write_file and edit_file entries
  std::optional<std::int64_t> first_at, last_at;
};

// Reads what changed in the day files of the window (`now_ms` decides it, as
// for read_journal_events) and answers from the index: the summary of the
// newest `summary_limit` entries with `at` >= since (none asked: 0), and the
// newest `recent_limit` of them as values, oldest first.
struct JournalReading {
  JournalSummary summary;
  std::vector<nlohmann::json> recent;
};
JournalReading read_journal(const std::filesystem::path& dir, std::int64_t now_ms, std::int64_t since_ms,
                            std::size_t summary_limit, std::size_t recent_limit);

// Forgets every day file and zeroes the counters: the next call starts as the
// first call of a fresh process (kept indexes are still taken up).
void forget_journal_index();

// Where the kept index of a day file lies, and the folder of them in a journal folder.
std::filesystem::path journal_kept_index_path(const std::filesystem::path& day_file);
std::filesystem::path journal_kept_index_dir(const std::filesystem::path& journal_folder);
// Deletes the kept indexes whose day file is gone (after a prune); failures are ignored.
void prune_journal_kept_indexes(const std::filesystem::path& journal_folder);
// Deletes every kept index of the journal folder (a clear); failures are ignored.
void remove_journal_kept_indexes(const std::filesystem::path& journal_folder);

// What the index did since the process started (or forget_journal_index).
struct JournalIndexCounters {
  std::uint64_t lines_scanned = 0;  // lines of day files read and scanned
  std::uint64_t kept_taken = 0;     // day files taken up from their kept index
  std::uint64_t kept_refused = 0;   // kept indexes found but not believed
  std::uint64_t kept_written = 0;   // kept indexes written
};
JournalIndexCounters journal_index_counters();

}  // namespace kavio
