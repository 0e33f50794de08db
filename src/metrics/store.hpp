#pragma once
// The local metrics store: one JSON object a line in a file per UTC month
// ("events-YYYY-MM.jsonl") in ~/.kavio/metrics (under the test home when one is
// set). Small recorders build one event each and hand it to append_metrics_event,
// which adds the format version, the time and the application's version. Nothing
// in the store ever leaves the machine; consent.json only keeps the user's choice.
//
// Writers: every append and the usage roll-up's rewrite of this month's file
// hold one lock (an in-process mutex and a lock file beside the month files, so
// the report switch in another process is held back too). An append is one
// write under O_APPEND; the rewrite goes to a temporary sibling that is renamed
// over the month file, so a crash mid-rewrite leaves the old file whole and no
// append made meanwhile is lost. Readers take no lock: they see the old or the
// new file.
//
// Recorders never report a failure and never retry: a lost event is only a
// missing data point.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/json.hpp"
#include "lib/text.hpp"

namespace kavio {

// The event format version every append writes.
inline constexpr int kMetricsEventVersion = 2;
// A month file longer than this takes no further event (the line that crosses
// it is still written).
inline constexpr std::uint64_t kMetricsMonthFileCap = 0xFFFFFF;

// Seconds since the epoch from the process's wall clock (0 before 1970).
std::uint64_t unix_now_secs();

std::filesystem::path metrics_dir();
// The events hold error texts, the environment fingerprint and the user's
// choices: the folder is the account's alone (0700) and every file in it is
// 0600, a file or folder made with looser bits being narrowed at its next write.
inline constexpr unsigned kMetricsFileMode = 0600;
// Creates metrics_dir() and its parents and narrows the folder to 0700; the
// error is the system's text.
std::expected<std::filesystem::path, std::string> ensure_metrics_dir();
// "events-YYYY-MM.jsonl" in metrics_dir() for the UTC month of t.
std::filesystem::path metrics_month_file(std::uint64_t t);
std::string month_string(std::uint64_t t);  // YYYY-MM (UTC)
std::string day_string(std::uint64_t t);    // YYYY-MM-DD (UTC)
CivilDate civil_date_from_unix(std::uint64_t t);

// The text unchanged when it has at most n characters, else its first n and "…".
std::string ellipsize(std::string_view text, std::size_t n);
// A word of an error message as signatures see it: "<path>" for one holding a
// slash or backslash, else lower-cased with each run of ASCII digits as "#".
std::string normalize_error_word(std::string_view word);
// Eight hex digits: FNV-1a 64 of the message's first 400 characters with each
// word normalised, low half. Messages that differ only in numbers and paths
// share a signature.
std::string error_signature(std::string_view msg);

void append_metrics_event(json event);
void record_error_event(const std::string& kind, const std::string& msg);
// Records nothing for a tool text that is blank.
void record_tool_use(const std::string& tool, const std::string& how);
void record_tool_apply(const std::string& tool, bool ok, const std::string& note);
// The machine's fingerprint goes with the event (loaded here, cached for a day).
void record_optimize_event(const std::vector<std::string>& recipes, std::optional<std::uint32_t> score_before,
                           std::optional<std::uint32_t> score_after);

// The user's choice about uploading anonymous statistics (never acted on).
struct Consent {
  bool upload = false;
  bool asked = true;
};
std::filesystem::path consent_path();
// Replaces consent.json; the error is the system's text.
std::expected<void, std::string> write_consent(bool upload);
// Nothing when the file is missing or either field is not a boolean.
std::optional<Consent> read_consent();

// The lines of a month file's text: split at '\n', a '\r' before it dropped,
// no empty line after the last '\n'.
std::vector<std::string_view> month_file_lines(std::string_view text);

// One rewrite of this month's file under the writers' lock: `keep` decides line
// by line (month_file_lines). When every line
// stays the file is not touched; else the kept lines replace it (temporary
// sibling, then rename). Returns whether it was rewritten.
bool rewrite_month_file(const std::filesystem::path& file, const std::function<bool(std::string_view line)>& keep);

// Deletes month files 13 or more months before the UTC month of `now`; a file
// whose name carries no year and month stays.
void prune_old_month_files(std::uint64_t now);
// The start-up housekeeping: waits `delay` (12 s in the application), prunes
// and runs the usage roll-up. Ignores every failure.
void prune_metrics_event_files(std::chrono::milliseconds delay = std::chrono::seconds(12));

}  // namespace kavio
