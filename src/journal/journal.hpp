#pragma once
// The activity journal: a local, append-only timeline of what the system did on
// this machine (action runs, the chat agent's tool calls, a few system notes).
// One JSON object per line, one file per UTC day ("events-YYYY-MM-DD.jsonl") in
// ~/.kavio/journal, each day file capped at 8 MiB, the newest 30 files kept.
// Nothing here ever leaves the machine, and still no key is kept: every text
// member of an entry, at any depth, goes through mask_secrets (lib/redact.hpp)
// before it is written, and day files are the account's alone (mode 0600; one
// an earlier version left readable by everyone is narrowed when it is next
// written, older days' files when a new day's first entry is written). Entries
// are stamped with the process's wall clock (lib/clock.hpp), which tests move
// to cross day boundaries.
//
// Writing never fails towards the caller: a switched-off journal, a folder that
// cannot be made or a full day file just lose the entry.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"

namespace kavio {

using json = nlohmann::json;

inline constexpr std::uint64_t kJournalDayFileCap = 8388608;  // a file of exactly this size still takes entries
inline constexpr std::size_t kJournalKeepFiles = 30;

// ~/.kavio/journal under the effective home (KAVIO_TEST_HOME honoured).
std::filesystem::path journal_dir();
// "events-YYYY-MM-DD.jsonl" of the UTC day holding the given epoch seconds.
std::string journal_day_file_name(std::int64_t epoch_seconds);

// Appends one entry, its texts masked: `v` and `at` are set here; anything but
// an object is dropped with one line in the "journal" topic log.
void journal_record(json event);
// A system note: actor "system", via "system", kind "note", ok true.
void journal_note(const std::string& name, const std::string& note);
// The runner's journal hook (install with install_journal_hook).
void journal_action_hook(const std::string& surface, const std::string& id, bool ok,
                         std::uint64_t elapsed_ms, const std::optional<std::string>& code,
                         const std::vector<std::string>& keys);

// The switch: read from enabled.json on first use (missing or unreadable = on),
// then cached for the life of the process.
bool journal_enabled();
// Stores the switch; the error is the text the page shows.
std::expected<void, std::string> persist_journal_enabled(bool enabled);

// Entries with `at` >= since_ms from at most the last 30 days' files (and
// tomorrow's), oldest first; only the newest `limit` are kept.
std::vector<json> read_journal_events(std::int64_t since_ms, std::size_t limit);

// At most n {"name","count"} objects, count descending, ties by name.
json top_counts(const std::map<std::string, std::uint64_t>& counts, std::size_t n);

// For writers of tool entries: at most 200 characters, then "…".
std::string clip_journal_text(std::string_view text);
// Every backslash turned into "/".
std::string normalize_slashes(std::string_view text);

// Command bodies of journal_set_enabled and journal_clear.
std::expected<void, std::string> journal_set_enabled(bool enabled);
std::expected<void, std::string> journal_clear();

// The handler of runtime.journal.inspect (input member `days`).
ActionResult journal_inspect(const json& input);
// Binds runtime.journal.inspect in the catalog.
void bind_journal_actions();

// Forgets the cached switch so that the next journal_enabled reads enabled.json
// again (a test that switches to a fresh home).
void forget_journal_switch();

}  // namespace kavio
