#pragma once
// What the AI tools cost, estimated from their own session logs and nothing
// else: Claude Code's (~/.claude/projects) and Codex's (sessions in Codex's
// folder: CODEX_HOME, else ~/.codex) JSONL files are scanned, their token counts added up per day, tool, model and
// project, and priced in yuan with a fixed table. No service is asked.
//
// The scan is the heavy part (a long-used machine holds hundreds of MiB of
// logs): the folders are walked once, the files (large Claude Code files in
// stretches of a few MiB) read on several threads, each thread into its own
// tally, and the tallies merged once at the end; the result is the same as
// reading the files one after the other. Claude Code writes a reply as several
// records with the same message id and request id (partial ones while it
// streams, then one per content block with the final usage; a resumed session
// copies them again): a reply that names both ids counts once per scan, by its
// record with the most output tokens, wherever that is. The scan stops after
// kUsageLineCap non-empty lines (Claude's logs first) and never opens a file
// last changed before the window.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.hpp"
#include "lib/json.hpp"

namespace kavio {

// One bucket of the scan.
struct UsageKey {
  std::string date;     // local date, YYYY-MM-DD
  std::string tool;     // "claude" or "codex"
  std::string model;    // as the log writes it
  std::string project;  // the working folder the log names, or empty
  friend auto operator<=>(const UsageKey&, const UsageKey&) = default;
};

struct UsageCounters {
  std::uint64_t input = 0;  // input tokens not served from the cache
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t output = 0;
  std::uint64_t calls = 0;
  // Adds every member; a sum past 2^64 - 1 stays there.
  UsageCounters& operator+=(const UsageCounters& other);
  friend bool operator==(const UsageCounters&, const UsageCounters&) = default;
};

struct UsageScan {
  std::map<UsageKey, UsageCounters> buckets;
  std::uint64_t lines = 0;  // non-empty lines handed to a parser
  std::uint64_t claude_files = 0;
  std::uint64_t codex_files = 0;
};

struct LocalUsageItem {
  std::string model;
  std::string tool;
  double cny = 0;  // cents
  std::uint64_t count = 0;
  std::uint64_t input_tokens = 0;  // input + cache reads + cache writes
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
};

struct UsageTip {
  std::string id;
  std::string title;
  std::string detail;
  double saving_cny = 0;  // 0 when the tip names no amount
};

struct LocalUsage {
  std::uint64_t days = 0;  // as the caller asked
  double total_cny = 0;
  std::uint64_t total_calls = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::vector<LocalUsageItem> items;
  std::string source = "local";
  std::vector<UsageTip> tips;
};

// The scan stops after this many non-empty lines in all.
inline constexpr std::uint64_t kUsageLineCap = 3'000'000;

std::filesystem::path claude_projects_dir();
std::filesystem::path codex_sessions_dir();

// Yuan per million tokens.
struct ModelPrice {
  double input = 0;
  double output = 0;
};
ModelPrice model_price_cny(std::string_view model);
// Unrounded: input at the input price, cache writes at 1.25 times it, cache
// reads at 0.1 times it, output at the output price.
double usage_cost_cny(std::string_view model, const UsageCounters& counters);
// Half away from zero, to two decimals.
double round_cents(double value);

// The moment a scan and its report are computed for: one reading of the wall
// clock and of the local zone's offset, so that every date agrees.
struct UsageClock {
  std::int64_t now_ms = 0;
  std::int64_t utc_offset = 0;  // seconds east of UTC
};
UsageClock usage_clock_now();

// Seconds east of UTC of the current local time; 0 when it cannot be read.
std::int64_t local_utc_offset();
std::string today_local_date();
std::string today_local_date(const UsageClock& clock);
// A text shorter than 10 bytes comes back unchanged; a part of the date that
// does not parse counts as 1.
std::string date_add_days(std::string_view date, std::int64_t days);
// The local date of an RFC 3339-like stamp read as UTC (fractions and zone
// suffix ignored); nothing when the text is not of that shape.
std::optional<std::string> local_date_of_timestamp(std::string_view stamp);
std::optional<std::string> local_date_of_timestamp(std::string_view stamp, std::int64_t utc_offset);

// Days clamped to 1..365 (0 gives 1).
UsageScan scan_session_logs(std::uint64_t days);
UsageScan scan_session_logs(std::uint64_t days, const UsageClock& clock);
// Per tool and model, highest cost first.
std::vector<LocalUsageItem> summarise_usage_by_model(const UsageScan& scan);
std::vector<UsageTip> local_usage_tips(std::uint64_t days, const std::vector<LocalUsageItem>& items,
                                       bool squeezer_active, double total_cny);
// `days` is the caller's number, scanned clamped and shown as given.
LocalUsage local_usage_summary(std::uint64_t days, bool squeezer_active);

// The token squeezer's program is installed, its Claude Code hook is set and
// the program is on PATH.
bool token_squeezer_active();

ordered_json local_usage_item_json(const LocalUsageItem& item);
ordered_json usage_tip_json(const UsageTip& tip);
ordered_json local_usage_json(const LocalUsage& usage);
// A number as JSON, null when it is not finite.
ordered_json finite_or_null(double value);
// A record as an action's result (whose members are sorted); the error is
// "serialize_action_result: " and the writer's text.
ActionResult usage_action_reply(const ordered_json& record);

// The input member `key` when it is an integer of at least 0, however the
// caller's JSON holds it (a page command passes a signed one); else nothing.
std::optional<std::uint64_t> input_unsigned(const json& input, std::string_view key);

// runtime.usage_local.inspect: days = the input's unsigned integer `days`, else 30.
ActionResult inspect_local_usage(const json& input);

}  // namespace kavio
