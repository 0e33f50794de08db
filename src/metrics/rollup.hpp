#pragma once
// The usage roll-up: today's token usage from the AI tools' own session logs
// (the local usage scan) as "usage" events of the metrics store, one per tool
// and model. Each run first takes today's usage lines out of this month's file
// and then appends fresh ones, so the store keeps one snapshot a day.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "usage/usage_local.hpp"

namespace kavio {

struct RollupRow {
  std::string tool;
  std::string model;
  std::uint64_t calls = 0;
  std::uint64_t in = 0;  // input neither read from nor written to the prompt cache
  std::uint64_t out = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  friend bool operator==(const RollupRow&, const RollupRow&) = default;
};
RollupRow rollup_row(const LocalUsageItem& item);

// Whether a line of this month's file survives the roll-up's clean-up: blank
// lines and usage events of `today` (both members texts) go, everything else
// (lines that are not JSON included) stays.
bool keep_rollup_line(std::string_view line, std::string_view today);

// The roll-up with the summary's items given.
void rollup_usage_items(const std::vector<LocalUsageItem>& items);
// The roll-up over the last day of session logs.
void rollup_usage_events();

}  // namespace kavio
