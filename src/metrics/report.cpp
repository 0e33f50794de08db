/*
 * Reads the stored metric events of the last days and condenses them into one report, which it can
 * also turn into JSON with a fixed member order. The month files are parsed once into a vector of
 * events, and each section then makes its own pass over that vector, picking events by their "ev"
 * text. Sections that need caveats append to one shared list of notes, so the order in which they
 * run is also the order of the notes. Advice is derived from finished model and error rows and
 * therefore comes after both. Lines that are not JSON are skipped, and sums of stored counts stop
 * at the largest value instead of wrapping.
 */
#include "metrics/report.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "metrics/envfp.hpp"
#include "metrics/store.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

constexpr std::uint64_t kDaySecs = 86'400;
// Applied after sorting, so the rows dropped are those with the lowest counts. The advice sees the
// shortened list too, while the daily rows still count every error.
constexpr std::size_t kMaxErrorRows = 10;
// Distinct days with usage needed on each side of the optimisation before the comparison counts as
// sufficient.
constexpr std::uint32_t kCompareMinDays = 3;
constexpr std::uint64_t kShortCoverageSecs = 7 * kDaySecs;

// One line of a month file as the report reads it: a text member that is
// missing or not a text is "", a count that is missing or not an unsigned
// integer is 0, a flag that is missing or not a boolean is absent. Only the
// members some section reads are kept.
struct Event {
  std::string ev, day, tool, model, kind, sig, msg, note;
  std::uint64_t ts = 0, calls = 0, in = 0, out = 0, cache_read = 0, cache_write = 0, ms = 0;
  bool ts_unsigned = false;  // `ts` is there as an unsigned integer
  std::optional<bool> ok;
  std::vector<std::string> recipes;  // the text items
};

// Assigns in both cases, so when a key is repeated in one line the last value wins, even if it is
// not a text and leaves "".
void read_text(simdjson::dom::element value, std::string& field) {
  std::string_view text;
  field = value.get_string().get(text) == simdjson::SUCCESS ? std::string(text) : std::string();
}

void read_count(simdjson::dom::element value, std::uint64_t& field) {
  std::uint64_t n = 0;
  field = value.get_uint64().get(n) == simdjson::SUCCESS ? n : 0;
}

// Nothing when the line is not JSON. The store's lines are read with
// simdjson: the report parses a month of them per call.
std::optional<Event> parse_event(simdjson::dom::parser& parser, std::string_view line) {
  // The element and the views taken from it point into the parser's buffers, which the next parse
  // overwrites. That is why the event holds its own strings.
  simdjson::dom::element root;
  if (parser.parse(line.data(), line.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  Event e;
  simdjson::dom::object object;
  // Valid JSON that is not an object, such as a bare number, gives a blank event with ts 0. The
  // time filter in load_events drops it unless the window starts at 0.
  if (root.get_object().get(object) != simdjson::SUCCESS) return e;
  for (auto field : object) {
    const std::string_view key = field.key;
    if (key == "ev") read_text(field.value, e.ev);
    else if (key == "ts") {
      std::uint64_t n = 0;
      // The flag separates a real 0 from a missing or mistyped time. Without it such an event
      // would set the report's first_ts to 0.
      e.ts_unsigned = field.value.get_uint64().get(n) == simdjson::SUCCESS;
      e.ts = e.ts_unsigned ? n : 0;
    }
    else if (key == "day") read_text(field.value, e.day);
    else if (key == "tool") read_text(field.value, e.tool);
    else if (key == "model") read_text(field.value, e.model);
    else if (key == "kind") read_text(field.value, e.kind);
    else if (key == "sig") read_text(field.value, e.sig);
    else if (key == "msg") read_text(field.value, e.msg);
    else if (key == "note") read_text(field.value, e.note);
    else if (key == "calls") read_count(field.value, e.calls);
    else if (key == "in") read_count(field.value, e.in);
    else if (key == "out") read_count(field.value, e.out);
    else if (key == "cache_read") read_count(field.value, e.cache_read);
    else if (key == "cache_write") read_count(field.value, e.cache_write);
    else if (key == "ms") read_count(field.value, e.ms);
    else if (key == "ok") {
      bool flag = false;
      e.ok = field.value.get_bool().get(flag) == simdjson::SUCCESS ? std::optional<bool>(flag) : std::nullopt;
    } else if (key == "recipes") {
      // Cleared before the type check, so a repeated key replaces the earlier list instead of
      // adding to it, and a value that is not an array leaves the list empty.
      e.recipes.clear();
      simdjson::dom::array items;
      if (field.value.get_array().get(items) != simdjson::SUCCESS) continue;
      for (auto item : items) {
        std::string_view text;
        if (item.get_string().get(text) == simdjson::SUCCESS) e.recipes.emplace_back(text);
      }
    }
  }
  return e;
}

// Addition that stops at the largest 64-bit value. Counts come from files and may be huge; a
// wrapped sum would turn the largest row into one of the smallest and upset the sorting.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Rows keyed by text, in the order their keys were first seen.
template <class Row>
class KeyedRows {
 public:
  // Finds the row for the key or appends an empty one. The index offered to try_emplace is the
  // position the new row will take, and it is ignored when the key exists. The returned reference
  // holds only until a later call appends a row, since the vector may then move. `created` lets
  // callers fill in the identity fields once and grow a parallel vector in step.
  Row& at(const std::string& key, bool* created = nullptr) {
    auto [it, fresh] = index_.try_emplace(key, rows_.size());
    if (fresh) rows_.emplace_back();
    if (created) *created = fresh;
    return rows_[it->second];
  }
  std::vector<Row>& rows() { return rows_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Row> rows_;
};

// Returns the events from `since` on, month by month and in file order within a month. The
// sections rely on that order wherever they keep a first or last value. Expects `since` not to lie
// after `now`.
std::vector<Event> load_events(std::uint64_t since, std::uint64_t now) {
  std::vector<std::string> months;
  auto add_month = [&](std::uint64_t t) {
    std::string m = month_string(t);
    if (std::find(months.begin(), months.end(), m) == months.end()) months.push_back(std::move(m));
  };
  // A step of one day cannot jump over a month, and add_month discards repeats. The break comes
  // before the increment, so t never passes `now` and cannot overflow.
  for (std::uint64_t t = since; t <= now; t += kDaySecs) {
    add_month(t);
    if (now - t < kDaySecs) break;
  }
  // The daily steps may end just short of the current month: from noon on the 30th, a `now` at
  // 9:00 on the 1st is less than a day after the last step.
  add_month(now);

  std::vector<Event> events;
  simdjson::dom::parser parser;
  for (const auto& month : months) {
    auto text = read_file(metrics_dir() / fmt::format("events-{}.jsonl", month));
    // A month whose file gives no text is skipped, and the other months still count.
    if (!text) continue;
    for (std::string_view line : month_file_lines(*text)) {
      auto event = parse_event(parser, line);
      // An event without a usable ts has ts 0 and falls out here, unless the window itself starts
      // at 0.
      if (!event || event->ts < since) continue;
      events.push_back(std::move(*event));
    }
  }
  return events;
}

// Sums the usage events per pair of tool and model, busiest first; rows with equal calls stay in
// first-seen order. `days` counts the distinct day texts of a row, so several events of one day
// count once.
std::vector<ModelRow> model_rows(const std::vector<Event>& events) {
  KeyedRows<ModelRow> rows;
  std::vector<std::set<std::string>> day_sets;
  for (const auto& e : events) {
    if (e.ev != "usage") continue;
    const std::string& tool = e.tool;
    const std::string& model = e.model;
    bool created = false;
    // The tool never holds a NUL byte as a key separator would need; JSON texts can,
    // so the key carries the tool's length instead.
    ModelRow& row = rows.at(fmt::format("{}:{}{}", tool.size(), tool, model), &created);
    if (created) {
      row.tool = tool;
      row.model = model;
      day_sets.emplace_back();
    }
    row.calls = add_sat(row.calls, e.calls);
    row.input = add_sat(row.input, e.in);
    row.output = add_sat(row.output, e.out);
    row.cache_read = add_sat(row.cache_read, e.cache_read);
    row.cache_write = add_sat(row.cache_write, e.cache_write);
    // day_sets grows only when a row is created, so the row's offset in the vector is also the
    // index of its set.
    day_sets[static_cast<std::size_t>(&row - rows.rows().data())].insert(e.day);
  }
  auto& out = rows.rows();
  // Must run before the sort, which moves the rows but not their sets.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].days = static_cast<std::uint32_t>(day_sets[i].size());
  std::stable_sort(out.begin(), out.end(), [](const ModelRow& a, const ModelRow& b) { return a.calls > b.calls; });
  // `out` refers to a member of the local object, so without the move the whole vector would be
  // copied.
  return std::move(out);
}

// Groups errors by signature, most frequent first. Kind and tool come from the first event of a
// signature and the message from the last, so a row shows the latest wording. Errors without a
// signature share one row.
std::vector<ErrorRow> error_rows(const std::vector<Event>& events) {
  KeyedRows<ErrorRow> rows;
  for (const auto& e : events) {
    if (e.ev != "error") continue;
    bool created = false;
    ErrorRow& row = rows.at(e.sig, &created);
    if (created) {
      row.sig = e.sig;
      row.kind = e.kind;
      row.tool = e.tool;
    }
    row.count += 1;
    row.last_msg = e.msg;
  }
  auto& out = rows.rows();
  std::stable_sort(out.begin(), out.end(), [](const ErrorRow& a, const ErrorRow& b) { return a.count > b.count; });
  if (out.size() > kMaxErrorRows) out.resize(kMaxErrorRows);
  return std::move(out);
}

// Usage is filed under the day text stored in the event, errors under the day computed from their
// ts. The map sorts by that text, and a day with only errors still gets a row. Tokens are input
// plus output; the cache counts are left out.
std::vector<DayRow> day_rows(const std::vector<Event>& events) {
  std::map<std::string, DayRow> days;
  for (const auto& e : events) {
    const std::string& ev = e.ev;
    if (ev == "usage") {
      DayRow& row = days[e.day];
      row.calls = add_sat(row.calls, e.calls);
      row.tokens = add_sat(row.tokens, add_sat(e.in, e.out));
    } else if (ev == "error") {
      days[day_string(e.ts)].errors += 1;
    }
  }
  std::vector<DayRow> out;
  out.reserve(days.size());
  for (auto& [day, row] : days) {
    row.day = day;
    out.push_back(std::move(row));
  }
  return out;
}

struct SideFigures {
  std::uint64_t calls = 0;
  std::uint64_t tokens = 0;
  std::uint64_t errors = 0;
};

// Change in percent, or nothing when the starting value is practically zero and the division would
// give no usable figure. Going from 3 to 2 gives (2 - 3) / 3 * 100, about -33.3.
std::optional<double> delta_pct(double before, double after) {
  if (!(before > std::numeric_limits<double>::epsilon())) return std::nullopt;
  return (after - before) / before * 100.0;
}

// Turns the totals of both sides into rates, because the two periods differ in length. With 12
// errors in 4 days before and 6 in 3 days after, the rates are 3 and 2 per day. A side without
// days or calls gets the rate 0, and a 0 before leaves the percentage absent.
CompareRow compare_row(const std::string& tool, const SideFigures& before, const SideFigures& after,
                       std::uint32_t before_days, std::uint32_t after_days) {
  CompareRow row;
  row.tool = tool;
  auto per = [](std::uint64_t n, std::uint64_t d) { return d == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(d); };
  row.errors_per_day_before = per(before.errors, before_days);
  row.errors_per_day_after = per(after.errors, after_days);
  row.tokens_per_call_before = per(before.tokens, before.calls);
  row.tokens_per_call_after = per(after.tokens, after.calls);
  row.errors_delta_pct = delta_pct(row.errors_per_day_before, row.errors_per_day_after);
  row.tokens_delta_pct = delta_pct(row.tokens_per_call_before, row.tokens_per_call_after);
  return row;
}

// The comparison around the latest optimisation; its note (if any) goes to `notes`.
std::optional<Compare> compare_around_optimisation(const std::vector<Event>& events, std::vector<std::string>& notes) {
  const Event* anchor = nullptr;
  for (const auto& e : events) {
    // With >=, the later of two optimisations in reading order wins when both have the same ts.
    if (e.ev == "optimize" && (!anchor || e.ts >= anchor->ts)) anchor = &e;
  }
  if (!anchor) {
    notes.emplace_back("还没有「一键优化」记录，所以给不出前后对比——优化一次之后这里才会出现。");
    return std::nullopt;
  }
  Compare compare;
  compare.anchor_ts = anchor->ts;
  std::set<std::string> day_sets[2];
  std::map<std::string, SideFigures> per_tool[2];
  SideFigures all[2];
  for (const auto& e : events) {
    const std::string& ev = e.ev;
    const bool usage = ev == "usage";
    if (!usage && ev != "error") continue;
    // An event with exactly the anchor's ts belongs to the after side.
    const int side = e.ts < compare.anchor_ts ? 0 : 1;
    SideFigures& tool = per_tool[side][e.tool];
    if (usage) {
      // Only usage events make a day count; a day with nothing but errors adds to the error total
      // and not to the divisor. Usage of one day can lie on both sides of the anchor, and that day
      // then counts in both.
      day_sets[side].insert(e.day);
      const std::uint64_t calls = e.calls;
      const std::uint64_t tokens = add_sat(e.in, e.out);
      for (SideFigures* f : {&tool, &all[side]}) {
        f->calls = add_sat(f->calls, calls);
        f->tokens = add_sat(f->tokens, tokens);
      }
    } else {
      tool.errors += 1;
      all[side].errors += 1;
    }
  }
  compare.before_days = static_cast<std::uint32_t>(day_sets[0].size());
  compare.after_days = static_cast<std::uint32_t>(day_sets[1].size());
  // Error events name no tool, so their counts would fall out of every tool's
  // row: the first row covers all tools, errors included.
  compare.rows.push_back(compare_row(kAllToolsRow, all[0], all[1], compare.before_days, compare.after_days));
  // The union of the tool names of both sides, sorted and without repeats. The empty name is left
  // out, as its figures are already in the first row.
  std::set<std::string> tools;
  for (const auto& side : per_tool) {
    for (const auto& [tool, figures] : side) {
      if (!tool.empty()) tools.insert(tool);
    }
  }
  for (const auto& tool : tools) {
    auto figures = [&](int side) {
      auto it = per_tool[side].find(tool);
      // A tool seen on one side only is compared with zeros on the other. Using find keeps the
      // lookup from adding entries to the map.
      return it == per_tool[side].end() ? SideFigures{} : it->second;
    };
    compare.rows.push_back(compare_row(tool, figures(0), figures(1), compare.before_days, compare.after_days));
  }
  compare.recipes = anchor->recipes;
  // The rows are delivered even when this is false; the note then tells the reader that they do
  // not support a conclusion yet.
  compare.sufficient = compare.before_days >= kCompareMinDays && compare.after_days >= kCompareMinDays;
  if (!compare.sufficient) {
    notes.push_back(fmt::format("优化前后各需至少 {} 天数据才能下结论（现在前 {} 天 / 后 {} 天）。先继续用几天。",
                                kCompareMinDays, compare.before_days, compare.after_days));
  }
  return compare;
}

// One row for each tool named by an event of any kind, so a tool known only from usage events has
// a row with its counters at 0 and probe_ok absent. Apply results are counted, whereas a later
// probe replaces the earlier one as a whole.
std::vector<ToolRow> tool_rows(const std::vector<Event>& events, std::vector<std::string>& notes) {
  KeyedRows<ToolRow> rows;
  std::vector<std::set<std::string>> day_sets;
  for (const auto& e : events) {
    const std::string& tool = e.tool;
    if (tool.empty()) continue;
    bool created = false;
    ToolRow& row = rows.at(tool, &created);
    if (created) {
      row.tool = tool;
      day_sets.emplace_back();
    }
    const std::string& ev = e.ev;
    if (ev == "tool_apply") {
      // An absent flag does not equal true, so an apply event without a usable "ok" counts as a
      // failure.
      if (e.ok == true) {
        row.apply_ok += 1;
      } else {
        row.apply_fail += 1;
        // A failure without a note keeps the note of the earlier one, and a later success does not
        // clear it.
        if (const auto& note = e.note; !note.empty()) row.last_apply_note = note;
      }
    } else if (ev == "tool_probe") {
      // Always sets a value, so probe_ok stays absent only for tools that were never probed. The
      // note below depends on that difference.
      row.probe_ok = e.ok.value_or(false);
      row.probe_ms = e.ms;
      row.probe_note = e.note;
    } else if (ev == "tool_use") {
      row.used += 1;
      day_sets[static_cast<std::size_t>(&row - rows.rows().data())].insert(day_string(e.ts));
    }
  }
  auto& out = rows.rows();
  for (std::size_t i = 0; i < out.size(); ++i) out[i].used_days = day_sets[i].size();
  // Least used tools come first, with ties in name order. Names are unique here, so the order is
  // fully determined without a stable sort.
  std::sort(out.begin(), out.end(), [](const ToolRow& a, const ToolRow& b) {
    return a.used != b.used ? a.used < b.used : a.tool < b.tool;
  });
  if (out.empty()) {
    notes.emplace_back("还没有工具栈数据。点过一次「一键配好全部」、或从内置终端开过工具之后才会有。");
  } else if (std::none_of(out.begin(), out.end(), [](const ToolRow& r) { return r.probe_ok.has_value(); })) {
    notes.emplace_back(
        "工具栈里还没有可用性实测数据 —— 那要跑 `--toolstack-probe`，客户机上不会自动跑（每跑一轮都在烧 token）。");
  }
  if (std::any_of(out.begin(), out.end(), [](const ToolRow& r) { return r.used > 0; })) {
    notes.emplace_back("「用了几次」只统计从 Kavio 里发起的启动；客户自己在系统终端敲命令的部分我们看不见，真实用量只会更高。");
  }
  return std::move(out);
}

// An absent value becomes JSON null, which keeps the member in the output and distinct from 0 or
// false.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

MetricsReport build_metrics_report(std::int64_t days, const json& env) {
  MetricsReport report;
  const std::uint64_t now = unix_now_secs();
  const std::uint64_t d = days >= 2 ? static_cast<std::uint64_t>(days) : 1;
  // Comparing before multiplying keeps a huge day count from overflowing. With now = 200000, which
  // holds 2 whole days, d = 3 gives the span 200001 and `since` becomes 0, while d = 2 gives
  // 172800 and `since` becomes 27200.
  const std::uint64_t span = d > now / kDaySecs ? now + 1 : d * kDaySecs;
  const std::uint64_t since = span > now ? 0 : now - span;

  const std::vector<Event> events = load_events(since, now);
  report.events = events.size();
  // Without a consent record the flag keeps its default, false.
  if (auto consent = read_consent()) report.upload_consent = consent->upload;
  for (const auto& e : events) {
    if (e.ts_unsigned && (!report.first_ts || e.ts < *report.first_ts)) report.first_ts = e.ts;
  }
  report.models = model_rows(events);
  report.errors = error_rows(events);
  report.compare = compare_around_optimisation(events, report.notes);
  if (report.models.empty()) {
    report.notes.emplace_back("还没有用量快照。装了 Claude Code / Codex 并跑过之后，每天会自动记一次。");
  }
  if (report.first_ts) {
    // A first event stamped later than the clock counts as no coverage instead of wrapping to a
    // huge number. The note rounds down: 6 days and 23 hours are shown as 6.
    const std::uint64_t covered = now > *report.first_ts ? now - *report.first_ts : 0;
    if (covered < kShortCoverageSecs) {
      report.notes.push_back(fmt::format("数据只覆盖 {} 天，样本还太少，任何结论都当参考。", covered / kDaySecs));
    }
  }
  report.daily = day_rows(events);
  report.advice = derive_metrics_advice(env, report.models, report.errors);
  report.toolstack = tool_rows(events, report.notes);
  // The number as the caller gave it, not the adjusted one used for the window: a request for 0
  // reads one day but reports 0.
  report.days = days;
  return report;
}

// Writes every section even when it is empty: lists become [] and a missing comparison becomes
// null, so a reader finds the same top-level members each time.
ordered_json metrics_report_json(const MetricsReport& report) {
  ordered_json models = ordered_json::array();
  for (const auto& r : report.models) {
    models.push_back(ordered_json{{"tool", r.tool},           {"model", r.model},   {"calls", r.calls},
                                  {"input", r.input},         {"output", r.output}, {"cache_read", r.cache_read},
                                  {"cache_write", r.cache_write}, {"days", r.days}});
  }
  ordered_json daily = ordered_json::array();
  for (const auto& r : report.daily) {
    daily.push_back(ordered_json{{"day", r.day}, {"calls", r.calls}, {"tokens", r.tokens}, {"errors", r.errors}});
  }
  ordered_json errors = ordered_json::array();
  for (const auto& r : report.errors) {
    errors.push_back(ordered_json{
        {"sig", r.sig}, {"kind", r.kind}, {"tool", r.tool}, {"count", r.count}, {"last_msg", r.last_msg}});
  }
  ordered_json compare = nullptr;
  if (report.compare) {
    const Compare& c = *report.compare;
    ordered_json rows = ordered_json::array();
    for (const auto& r : c.rows) {
      rows.push_back(ordered_json{{"tool", r.tool},
                                  {"errors_per_day_before", r.errors_per_day_before},
                                  {"errors_per_day_after", r.errors_per_day_after},
                                  {"tokens_per_call_before", r.tokens_per_call_before},
                                  {"tokens_per_call_after", r.tokens_per_call_after},
                                  {"errors_delta_pct", optional_json(r.errors_delta_pct)},
                                  {"tokens_delta_pct", optional_json(r.tokens_delta_pct)}});
    }
    compare = ordered_json{{"anchor_ts", c.anchor_ts},     {"recipes", c.recipes},       {"before_days", c.before_days},
                           {"after_days", c.after_days},   {"sufficient", c.sufficient}, {"rows", std::move(rows)}};
  }
  ordered_json advice = ordered_json::array();
  for (const auto& a : report.advice) advice.push_back(metrics_advice_json(a));
  ordered_json toolstack = ordered_json::array();
  for (const auto& r : report.toolstack) {
    toolstack.push_back(ordered_json{{"tool", r.tool},
                                     {"apply_ok", r.apply_ok},
                                     {"apply_fail", r.apply_fail},
                                     {"last_apply_note", r.last_apply_note},
                                     {"probe_ok", optional_json(r.probe_ok)},
                                     {"probe_ms", r.probe_ms},
                                     {"probe_note", r.probe_note},
                                     {"used", r.used},
                                     {"used_days", r.used_days}});
  }
  return ordered_json{{"schema", report.schema},
                      {"days", report.days},
                      {"events", report.events},
                      {"first_ts", optional_json(report.first_ts)},
                      {"models", std::move(models)},
                      {"daily", std::move(daily)},
                      {"errors", std::move(errors)},
                      {"compare", std::move(compare)},
                      {"advice", std::move(advice)},
                      {"notes", report.notes},
                      {"upload_consent", report.upload_consent},
                      {"toolstack", std::move(toolstack)}};
}

std::string print_metrics_report_json(const MetricsReport& report) { return json_pretty(metrics_report_json(report)); }

// Unlike build_metrics_report this may start child processes and rewrite the cache, because a
// stale fingerprint is probed again first.
MetricsReport metrics_report_task(std::int64_t days) {
  return build_metrics_report(days, env_fingerprint_to_json(load_env_fingerprint()));
}

}  // namespace kavio
