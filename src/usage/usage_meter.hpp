#pragma once
// The usage meter: the detailed view of what the AI tools cost on this
// machine, from the same session-log scan and prices as the local summary
// (usage_local.hpp). Totals for the window, today, yesterday and the last seven
// days, a day-by-day series, breakdowns by model, tool and project, how much
// the prompt cache saved, the spending pace with a month projection and, given
// the cloud balance, how long it lasts. Nothing is stored: every call scans.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "usage/usage_local.hpp"

namespace kavio {

struct Totals {
  double cny = 0;  // cents
  std::uint64_t calls = 0;
  std::uint64_t input_tokens = 0;  // cache reads and writes included
  std::uint64_t output_tokens = 0;
  std::uint64_t tokens = 0;  // input_tokens + output_tokens
};

struct DayPoint {
  std::string date;
  double cny = 0;  // cents
  std::uint64_t tokens = 0;  // all four counts of the date
  std::uint64_t calls = 0;
};

struct NamedTotals {
  std::string name;
  std::string detail;
  double cny = 0;  // cents
  std::uint64_t tokens = 0;
  std::uint64_t calls = 0;
  double share = 0;  // of the window's cost, unrounded; 0 when that is 0
};

struct CacheStats {
  std::uint64_t non_cached_input = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
  double hit_rate = 0;  // unrounded
  double saved_cny = 0;  // cents
};

struct Pace {
  double daily_avg_cny = 0;
  double month_projection_cny = 0;
  double today_vs_avg = 0;
  std::optional<double> days_left;
  std::optional<double> balance_cny;  // as passed in
};

struct SourceStatus {
  std::string tool;
  std::string label;
  std::string dir;  // display_home_path
  bool exists = false;
  bool covered = false;  // its usage is in the figures
  std::uint64_t files = 0;
  std::string note;
};

struct Meter {
  std::uint64_t days = 30;  // 1..365
  bool ready = false;
  std::vector<std::string> blockers;
  Totals window;
  Totals today;
  Totals yesterday;
  Totals last7;
  std::vector<DayPoint> daily;
  std::vector<LocalUsageItem> by_model;
  std::vector<NamedTotals> by_tool;
  std::vector<NamedTotals> by_project;
  CacheStats cache;
  Pace pace;
  std::vector<UsageTip> tips;
  std::vector<SourceStatus> sources;
  std::string source = "local";
};

// One row of a breakdown before it is shown.
struct NameBucket {
  std::string name;
  std::string detail;
  UsageCounters counters;
  double cost = 0;  // unrounded
};

// The n dates ending `today`, oldest first.
std::vector<std::string> window_dates(const std::string& today, std::uint64_t n);
Totals totals_for_dates(const std::map<std::string, UsageCounters>& per_date,
                        const std::map<std::string, double>& per_date_cost,
                        const std::vector<std::string>& dates);
NamedTotals named_totals_row(const NameBucket& bucket, double total_cny);
// "\" turned into "/", and the home folder shown as "~".
std::string display_home_path(const std::filesystem::path& path);

// `days` already clamped to 1..365.
Meter usage_meter(std::uint64_t days, std::optional<double> balance_cny, bool squeezer_active);
Meter usage_meter(std::uint64_t days, std::optional<double> balance_cny, bool squeezer_active,
                  const UsageClock& clock);
ordered_json meter_json(const Meter& meter);

// runtime.usage_meter.inspect: `days` (unsigned integer, clamped, else 30) and
// `balance_cny` (any number) from the input.
ActionResult inspect_usage_meter(const json& input);

}  // namespace kavio
