// The page's way to the local usage figures: each command turns its arguments
// into the input of a read action and runs it on the blocking pool. A failing
// action comes back as {"error": text}; the page's promise still resolves.
// Beside them the daily trend of the cloud key's spending, from the balance
// readings the balance queries keep.
#include "usage/usage_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"
#include "usage/cloud_usage.hpp"
#include "usage/usage_local.hpp"
#include "usage/usage_meter.hpp"

namespace kavio {
namespace {
constexpr std::uint64_t kDefaultTrendDays = 14;

// Half away from zero, saturating at the ends of the signed range; not a
// number gives 0.
std::int64_t saturating_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

CommandReply cmd_get_usage_trend(const CommandCall& call) {
  auto days = KAVIO_TRY(call.args.get_optional<std::uint64_t>("days"));
  return usage_trend(load_usage_history(), days.value_or(kDefaultTrendDays), local_time_stamp().first);
}

CommandReply cmd_query_local_usage(const CommandCall& call) {
  auto days = KAVIO_TRY(call.args.get_optional<std::int64_t>("days"));
  json input = json::object();
  if (days) input["days"] = *days;
  return run_action_blocking("runtime.usage_local.inspect", std::move(input));
}

CommandReply cmd_query_usage_meter(const CommandCall& call) {
  auto days = KAVIO_TRY(call.args.get_optional<std::int64_t>("days"));
  auto balance = KAVIO_TRY(call.args.get_optional<double>("balanceCny"));
  json input = json::object();
  if (days) input["days"] = *days;
  if (balance) input["balance_cny"] = *balance;
  return run_action_blocking("runtime.usage_meter.inspect", std::move(input));
}

}  // namespace

ordered_json usage_trend(const std::vector<Snapshot>& history, std::uint64_t days, const std::string& today) {
  // Each date keeps the cumulative spend of its last reading.
  std::map<std::string, double> last_of_date;
  for (const auto& snapshot : history) last_of_date[snapshot.date] = snapshot.total_usage;
  std::map<std::string, std::int64_t> per_date;
  const double* previous = nullptr;
  for (const auto& [date, current] : last_of_date) {
    double before = 0;
    if (previous) {
      before = *previous;
    } else {
      // The oldest date counts from its own first reading.
      const std::string& oldest = date;
      before = std::find_if(history.begin(), history.end(), [&](const Snapshot& s) {
                 return s.date == oldest;
               })->total_usage;
    }
    per_date[date] = saturating_round(std::max(current - before, 0.0) / 100 * kTokensPerCny);
    previous = &current;
  }

  ordered_json daily = ordered_json::array();
  std::vector<std::int64_t> rows;
  const std::size_t skip = per_date.size() > days ? per_date.size() - static_cast<std::size_t>(days) : 0;
  std::size_t index = 0;
  for (const auto& [date, tokens] : per_date) {
    if (index++ < skip) continue;
    daily.push_back(ordered_json{{"date", date}, {"tokens", tokens}});
    rows.push_back(tokens);
  }
  std::int64_t week = 0;
  for (std::size_t i = rows.size() > 7 ? rows.size() - 7 : 0; i < rows.size(); ++i) {
    if (__builtin_add_overflow(week, rows[i], &week)) week = std::numeric_limits<std::int64_t>::max();
  }
  auto today_it = per_date.find(today);
  return ordered_json{{"daily", std::move(daily)},
                      {"today_tokens", today_it == per_date.end() ? 0 : today_it->second},
                      {"week_tokens", week},
                      {"samples", history.size()}};
}

void bind_usage_local_actions() {
  bind_action("runtime.usage_local.inspect",
              [](const std::string&, json input, const ProgressSink&) { return inspect_local_usage(input); });
  bind_action("runtime.usage_meter.inspect",
              [](const std::string&, json input, const ProgressSink&) { return inspect_usage_meter(input); });
}

void wire_usage_local() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "usage";
    register_command(kOwner, "query_local_usage", cmd_query_local_usage);
    register_command(kOwner, "query_usage_meter", cmd_query_usage_meter);
    register_command(kOwner, "get_usage_trend", cmd_get_usage_trend);
    bind_usage_local_actions();
  });
}

}  // namespace kavio
