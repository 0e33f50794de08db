#include "metrics/rollup.hpp"

#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "metrics/store.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace {

// Whole roll-ups, in this process and across processes (the report switch, the
// housekeeping and the page's command may overlap), run one after the other,
// so that two of them never both clear today's rows and then both append theirs.
std::mutex& rollup_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

RollupRow rollup_row(const LocalUsageItem& item) {
  const std::uint64_t cached = item.cache_read_tokens + item.cache_write_tokens;
  const bool wrapped = cached < item.cache_read_tokens;
  return RollupRow{item.tool,
                   item.model,
                   item.count,
                   wrapped || cached >= item.input_tokens ? 0 : item.input_tokens - cached,
                   item.output_tokens,
                   item.cache_read_tokens,
                   item.cache_write_tokens};
}

bool keep_rollup_line(std::string_view line, std::string_view today) {
  if (trim_unicode(line).empty()) return false;
  // Most lines name neither; only the others are worth parsing.
  if (line.find("usage") == std::string_view::npos || line.find(today) == std::string_view::npos) return true;
  auto value = parse_json(line);
  if (!value || !value->is_object()) return true;
  auto ev = value->find("ev");
  auto day = value->find("day");
  if (ev == value->end() || day == value->end() || !ev->is_string() || !day->is_string()) return true;
  return !(ev->get_ref<const std::string&>() == "usage" && day->get_ref<const std::string&>() == today);
}

void rollup_usage_items(const std::vector<LocalUsageItem>& items) {
  auto dir = ensure_metrics_dir();
  if (!dir) return;
  auto held = begin_store_change(rollup_mutex(), *dir / "rollup");
  if (!held) return;
  const std::uint64_t now = unix_now_secs();
  const std::string today = day_string(now);
  rewrite_month_file(metrics_month_file(now), [&](std::string_view line) { return keep_rollup_line(line, today); });
  for (const auto& item : items) {
    const RollupRow row = rollup_row(item);
    if (row.calls == 0) continue;
    append_metrics_event(json{{"ev", "usage"},
                              {"day", today},
                              {"tool", row.tool},
                              {"model", row.model},
                              {"calls", row.calls},
                              {"in", row.in},
                              {"out", row.out},
                              {"cache_read", row.cache_read},
                              {"cache_write", row.cache_write}});
  }
}

void rollup_usage_events() {
  const bool squeezer = token_squeezer_active();
  rollup_usage_items(local_usage_summary(1, squeezer).items);
}

}  // namespace kavio
