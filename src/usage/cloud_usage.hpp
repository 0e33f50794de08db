#pragma once
// The maker's cloud as the usage view sees it: a key's balance and cumulative
// spend from the billing endpoints, the local history of balance readings
// (~/.kavio/usage-history.json) and the spending per model of the last days.
//
// Every request goes through run_curl_with_headers, so the key never shows on
// curl's command line, and no error text ever holds the key.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/device_key.hpp"

namespace kavio {

// Tokens per currency unit, for the balance and for daily use alike.
inline constexpr double kTokensPerCny = 500000.0;
// The history keeps the newest this many readings.
inline constexpr std::size_t kMaxUsageSnapshots = 2000;

// One balance reading as the history file keeps it.
struct Snapshot {
  std::string date;          // local date, "2025-03-07"
  std::string time;          // local time of day, "14:05"
  double total_usage = 0;    // the key's cumulative spend in hundredths of a currency unit
  double hard_limit = 0;     // the balance in currency units, as received (may be negative)
};
// {date, time, total_usage, hard_limit} in that order.
nlohmann::ordered_json snapshot_json(const Snapshot& s);

// <effective home>/.kavio/usage-history.json
std::filesystem::path usage_history_path();
// The readings in the history file, oldest first; empty when the file is
// missing, unreadable or not an array of whole readings (each an object with
// the four members or an array of the four values in that order).
std::vector<Snapshot> load_usage_history();
// The local (date, time) of the wall clock: "2025-03-07", "14:05"; both empty
// when the local time cannot be told.
std::pair<std::string, std::string> local_time_stamp();

// The Balance for a balance in currency units: tokens at kTokensPerCny (rounded,
// never negative), cny (never negative) and the display text.
Balance balance_from_cny(double balance);

// Asks the cloud for the key's balance and cumulative spend (8 s each, 5 s to
// connect), appends one reading to the history (failures to write it are
// ignored) and returns the Balance. Errors: curl's own text; "余额响应异常：…"
// or "用量响应异常：…" for a reply that is not JSON; "余额响应缺少
// hard_limit_usd（Key 是否有效？）" when the balance is missing. Blocks. Any
// number of calls may run at once, in this process or others: each append is
// made under the history's lock and replaces the file in one step.
std::expected<Balance, std::string> query_cloud_balance(const std::string& key);

struct UsageBreakdownItem {
  std::string model;
  double cny = 0;
  std::uint64_t count = 0;
};
struct UsageBreakdown {
  std::int64_t days = 0;
  std::vector<UsageBreakdownItem> items;
};
// {days, items: [{model, cny, count}]} in that order.
nlohmann::ordered_json usage_breakdown_json(const UsageBreakdown& b);

// The key's spending per model over the last `days` days, in the cloud's
// order. Items without a text model or a numeric cny are left out; a reply of
// another shape (an error object, say) gives no items. Errors: curl's own
// text, "用量明细响应异常：…" for a reply that is not JSON. Blocks.
std::expected<UsageBreakdown, std::string> query_usage_breakdown(const std::string& key, std::int64_t days);

// Registers query_balance and query_usage_breakdown and gives the device-key
// status its balance query; once per process.
void wire_cloud_usage();

}  // namespace kavio
