#pragma once
// The usage view's commands for the local figures (query_local_usage,
// query_usage_meter) with the two catalog actions behind them, and the daily
// trend of the cloud key's spending (get_usage_trend) read from the balance
// history.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace kavio {

struct Snapshot;  // usage/cloud_usage.hpp

// The reply of get_usage_trend: tokens spent per date that has readings (the
// rise of the cumulative spend since the date before, at 500000 tokens a
// yuan), the last `days` of them, today's, the sum of the last seven rows and
// the number of readings.
ordered_json usage_trend(const std::vector<Snapshot>& history, std::uint64_t days, const std::string& today);

// Binds runtime.usage_local.inspect and runtime.usage_meter.inspect and
// registers query_local_usage, query_usage_meter and get_usage_trend; once per
// process, later calls do nothing.
void wire_usage_local();

// Binds the two actions to their handlers again (tests that stood in for one
// put it back with this).
void bind_usage_local_actions();

}  // namespace kavio
