#pragma once
// The metrics report: the events of the last N days condensed into usage per
// tool and model, a row per day, the most frequent errors, a before/after
// comparison around the latest optimisation, advice, caveat notes, the consent
// flag and one row per tool of how it was configured, probed and started.
// Building it only reads files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/json.hpp"

namespace kavio {

inline constexpr std::uint32_t kMetricsReportSchema = 2;
inline constexpr std::int64_t kDefaultReportDays = 30;
// The comparison row that covers every tool; error events name none.
inline constexpr const char* kAllToolsRow = "all";

struct ModelRow {
  std::string tool;
  std::string model;
  std::uint64_t calls = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint32_t days = 0;
};

struct DayRow {
  std::string day;
  std::uint64_t calls = 0;
  std::uint64_t tokens = 0;
  std::uint64_t errors = 0;
};

struct ErrorRow {
  std::string sig;
  std::string kind;
  std::string tool;
  std::uint64_t count = 0;
  std::string last_msg;
};

struct CompareRow {
  std::string tool;
  double errors_per_day_before = 0;
  double errors_per_day_after = 0;
  double tokens_per_call_before = 0;
  double tokens_per_call_after = 0;
  std::optional<double> errors_delta_pct;
  std::optional<double> tokens_delta_pct;
};

struct Compare {
  std::uint64_t anchor_ts = 0;
  std::vector<std::string> recipes;
  std::uint32_t before_days = 0;
  std::uint32_t after_days = 0;
  bool sufficient = false;
  std::vector<CompareRow> rows;
};

struct ToolRow {
  std::string tool;
  std::uint64_t apply_ok = 0;
  std::uint64_t apply_fail = 0;
  std::string last_apply_note;
  std::optional<bool> probe_ok;
  std::uint64_t probe_ms = 0;
  std::string probe_note;
  std::uint64_t used = 0;
  std::uint64_t used_days = 0;
};

struct MetricsAdvice {
  std::string id;
  std::string severity;
  std::string title;
  std::string detail;
  std::string evidence;
  std::optional<std::string> action;
  friend bool operator==(const MetricsAdvice&, const MetricsAdvice&) = default;
};

struct MetricsReport {
  std::uint32_t schema = kMetricsReportSchema;
  std::int64_t days = kDefaultReportDays;
  std::uint64_t events = 0;
  std::optional<std::uint64_t> first_ts;
  std::vector<ModelRow> models;
  std::vector<DayRow> daily;
  std::vector<ErrorRow> errors;
  std::optional<Compare> compare;
  std::vector<MetricsAdvice> advice;
  std::vector<std::string> notes;
  bool upload_consent = false;
  std::vector<ToolRow> toolstack;
};

// `env`: the fingerprint as env_fingerprint_to_json gives it, or null (then no
// advice about the machine). `days` below 2 reads one day.
MetricsReport build_metrics_report(std::int64_t days, const json& env);
ordered_json metrics_report_json(const MetricsReport& report);
// Two-space indentation, declared order; "{}" when it cannot be written.
std::string print_metrics_report_json(const MetricsReport& report);
// The fingerprint (cached for a day) and the report built with it.
MetricsReport metrics_report_task(std::int64_t days);

// Advice from the fingerprint (when it is an object) and the report's sorted
// model and error rows, most severe first.
std::vector<MetricsAdvice> derive_metrics_advice(const json& env, const std::vector<ModelRow>& models,
                                                 const std::vector<ErrorRow>& errors);
int severity_rank(std::string_view severity);
ordered_json metrics_advice_json(const MetricsAdvice& advice);

}  // namespace kavio
