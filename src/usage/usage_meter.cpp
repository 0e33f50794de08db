/*
 * Turns one scan of the session logs into a finished spending report and its JSON form. The scan's
 * buckets, keyed by date, model, tool and project, are folded into several maps, and cost is
 * worked out per model because counters of different models can't be priced together. The build
 * order matters: the window total comes first since shares and averages divide by it, and the tips
 * come last since they read the finished cache, pace and project figures. The action handler at
 * the end reads its input, builds the report and wraps the JSON.
 */
#include "usage/usage_meter.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

// Row name for buckets without a project path. Their detail stays empty, and that empty detail is
// what keeps such a row out of the top_project tip.
constexpr std::string_view kNoProjectName = "（日志里没写项目）";
constexpr std::string_view kNotUsedNote = "还没用过（没有会话日志）";
constexpr std::string_view kNoLogsBlocker =
    "没读到任何会话日志：这台机器最近还没用过 Claude Code 或 Codex CLI，或者你用的是本表还读不到的工具（OpenClaw / "
    "Hermes 的用量不计入）。";

// Saturating sum of the four token counts: a total too large for 64 bits becomes the maximum value
// instead of wrapping round to a small number.
std::uint64_t all_tokens(const UsageCounters& c) {
  std::uint64_t sum = 0;
  for (std::uint64_t part : {c.input, c.cache_read, c.cache_write, c.output}) {
    // The builtin stores the wrapped result in sum and reports the overflow, so sum is then
    // replaced by the maximum. It stays there, because adding any further non-zero part overflows
    // again.
    sum = __builtin_add_overflow(sum, part, &sum) ? ~std::uint64_t{0} : sum;
  }
  return sum;
}

// Zeroes the output in a copy and reuses all_tokens, so cache reads and writes count as input and
// the same saturation applies.
std::uint64_t input_side(const UsageCounters& c) {
  UsageCounters only_input = c;
  only_input.output = 0;
  return all_tokens(only_input);
}

// An unknown tool id is shown unchanged, so its usage still gets a row in the tool breakdown.
std::string tool_label(const std::string& tool) {
  if (tool == "claude") return "Claude Code";
  if (tool == "codex") return "Codex CLI";
  return tool;
}

// The folder's own name: the last non-empty piece of the path.
std::string project_name(const std::string& project) {
  if (project.empty()) return std::string(kNoProjectName);
  std::string_view rest = project;
  std::string_view last;
  // Splits on both separators, whatever the platform, as a log may hold either kind of path. For
  // "/home/a/work/" the pieces are "", "home", "a" and "work", so the trailing slash doesn't
  // matter and the result is "work".
  while (!rest.empty()) {
    auto cut = rest.find_first_of("/\\");
    std::string_view piece = rest.substr(0, cut);
    if (!piece.empty()) last = piece;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // A path of separators alone, such as "/", has no non-empty piece and is returned as it stands.
  return last.empty() ? project : std::string(last);
}

// Rows keyed by name in the order they first appear; each row's cost is the
// sum of its models' costs.
class Breakdown {
 public:
  // The detail is kept from the first call for a name; later calls under that name add their
  // counters and leave it alone.
  void add(const std::string& name, const std::string& detail, const std::string& model,
           const UsageCounters& counters) {
    // The index stored for a new name is the size before the push, which is where the row is about
    // to land. Indexes stay valid when rows_ reallocates, while pointers to rows would not.
    auto [it, fresh] = index_.try_emplace(name, rows_.size());
    if (fresh) rows_.push_back(Row{NameBucket{name, detail, {}, 0}, {}});
    Row& row = rows_[it->second];
    row.bucket.counters += counters;
    row.per_model[model] += counters;
  }

  // Prices each row only now, from its per-model counters. The cost is reset first, so a second
  // call gives the same figures rather than doubled ones.
  std::vector<NamedTotals> rows(double total_cny) {
    std::vector<NamedTotals> out;
    for (auto& row : rows_) {
      row.bucket.cost = 0;
      for (const auto& [model, counters] : row.per_model) row.bucket.cost += usage_cost_cny(model, counters);
      out.push_back(named_totals_row(row.bucket, total_cny));
    }
    // Compares the rounded amounts. Rows equal to the cent keep their order of first appearance,
    // because the sort is stable.
    std::stable_sort(out.begin(), out.end(), [](const NamedTotals& a, const NamedTotals& b) { return a.cny > b.cny; });
    return out;
  }

 private:
  struct Row {
    NameBucket bucket;
    std::map<std::string, UsageCounters> per_model;
  };
  std::vector<Row> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The error_code overload doesn't throw: a missing or unreadable path just counts as no directory.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<SourceStatus> log_sources(const UsageScan& scan) {
  const fs::path home = effective_home_dir();
  std::vector<SourceStatus> sources;
  // Adds a source whose usage is in the figures. A missing folder gets the "not used yet" note; an
  // existing one gets an empty note, even with zero files.
  auto counted = [&](std::string tool, std::string label, const fs::path& dir, std::uint64_t files) {
    const bool exists = is_dir(dir);
    sources.push_back(SourceStatus{std::move(tool), std::move(label), display_home_path(dir), exists, true, files,
                                   exists ? std::string() : std::string(kNotUsedNote)});
  };
  counted("claude", "Claude Code", claude_projects_dir(), scan.claude_files);
  counted("codex", "Codex CLI", codex_sessions_dir(), scan.codex_files);

  // The folder is what gets displayed, but existence is decided by the database file inside it, so
  // an empty state folder doesn't count as present. This source and the two below are marked as
  // not covered, with zero files and a note that says so.
  const fs::path openclaw = home / ".openclaw" / "state";
  std::error_code ec;
  sources.push_back(SourceStatus{"openclaw", "OpenClaw / ClawX", display_home_path(openclaw),
                                 fs::exists(openclaw / "openclaw.sqlite", ec), false, 0,
                                 "用量记在 SQLite 数据库里，本表还读不到，**没有算进上面的数字**。"});
  const fs::path hermes = home / ".hermes";
  sources.push_back(SourceStatus{"hermes", "Hermes", display_home_path(hermes), is_dir(hermes), false, 0,
                                 "它的会话记录里不带 token 计数，本表读不到，**没有算进上面的数字**。"});
  const fs::path gemini = home / ".gemini";
  sources.push_back(SourceStatus{"gemini", "Gemini CLI / Antigravity", display_home_path(gemini), is_dir(gemini),
                                 false, 0, "暂未接入，**没有算进上面的数字**。"});
  return sources;
}

ordered_json totals_json(const Totals& t) {
  return ordered_json{{"cny", finite_or_null(t.cny)},
                      {"calls", t.calls},
                      {"input_tokens", t.input_tokens},
                      {"output_tokens", t.output_tokens},
                      {"tokens", t.tokens}};
}

ordered_json named_json(const NamedTotals& n) {
  return ordered_json{{"name", n.name},     {"detail", n.detail}, {"cny", finite_or_null(n.cny)},
                      {"tokens", n.tokens}, {"calls", n.calls},   {"share", finite_or_null(n.share)}};
}

// An absent value becomes null, so a reader of the JSON can tell "unknown" from a real 0.
ordered_json optional_number(const std::optional<double>& value) {
  return value ? finite_or_null(*value) : ordered_json(nullptr);
}

}  // namespace

std::vector<std::string> window_dates(const std::string& today, std::uint64_t n) {
  std::vector<std::string> dates;
  // The cap bounds the memory reserved up front for a huge n; the list itself still grows to n
  // dates.
  dates.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 366)));
  // The test compares before the decrement, so the unsigned counter is never used after wrapping
  // and n = 0 gives an empty list. With n = 3 the offsets are -2, -1 and 0, which ends on today.
  for (std::uint64_t back = n; back-- > 0;) dates.push_back(date_add_days(today, -static_cast<std::int64_t>(back)));
  return dates;
}

// Dates without usage add nothing. Costs are summed unrounded and rounded once: three days of
// 0.004 give 0.012 and so 0.01, where rounding each day first would give 0. A date listed twice
// would be counted twice.
Totals totals_for_dates(const std::map<std::string, UsageCounters>& per_date,
                        const std::map<std::string, double>& per_date_cost,
                        const std::vector<std::string>& dates) {
  Totals t;
  UsageCounters sum;
  double cost = 0;
  for (const auto& date : dates) {
    if (auto it = per_date.find(date); it != per_date.end()) sum += it->second;
    if (auto it = per_date_cost.find(date); it != per_date_cost.end()) cost += it->second;
  }
  t.cny = round_cents(cost);
  t.calls = sum.calls;
  t.input_tokens = input_side(sum);
  t.output_tokens = sum.output;
  t.tokens = all_tokens(sum);
  return t;
}

NamedTotals named_totals_row(const NameBucket& bucket, double total_cny) {
  NamedTotals row;
  row.name = bucket.name;
  row.detail = bucket.detail;
  row.cny = round_cents(bucket.cost);
  row.tokens = all_tokens(bucket.counters);
  row.calls = bucket.counters.calls;
  // Uses the unrounded cost, not row.cny. A cost of 2.5 in a total of 10 gives 0.25; a total of 0
  // gives 0 instead of a division by zero.
  row.share = total_cny > 0 ? bucket.cost / total_cny : 0;
  return row;
}

std::string display_home_path(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string home = effective_home_dir().string();
  // Both strings get the same separators, and trailing slashes are then dropped from the home, or
  // the prefix test below could fail on spelling alone.
  std::replace(home.begin(), home.end(), '\\', '/');
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Only a whole folder name: a home of /home/a says nothing about /home/ab.
  if (!home.empty() && text.starts_with(home) &&
      (text.size() == home.size() || text[home.size()] == '/' || home == "/")) {
    // With home "/home/a", "/home/a/.hermes" becomes "~/.hermes". When the home is "/" itself
    // nothing is cut, so "/x" becomes "~/x" and keeps its slash.
    return "~" + text.substr(home == "/" ? 0 : home.size());
  }
  return text;
}

// Reads the clock once and hands it on, so the scan and the date arithmetic agree on what today
// is.
Meter usage_meter(std::uint64_t days, std::optional<double> balance_cny, bool squeezer_active) {
  return usage_meter(days, balance_cny, squeezer_active, usage_clock_now());
}

Meter usage_meter(std::uint64_t days, std::optional<double> balance_cny, bool squeezer_active,
                  const UsageClock& clock) {
  Meter m;
  // Clamped here too, so the divisions by m.days further down can't meet a zero whatever the
  // caller passes.
  m.days = std::clamp<std::uint64_t>(days, 1, 365);
  const UsageScan scan = scan_session_logs(m.days, clock);
  m.by_model = summarise_usage_by_model(scan);
  double summed = 0;
  for (const auto& item : m.by_model) summed += item.cny;
  // The total is built from the per-model rows, so the headline figure matches the table shown
  // beside it.
  const double total = round_cents(summed);

  std::map<std::string, UsageCounters> per_date;
  std::map<std::pair<std::string, std::string>, UsageCounters> per_date_model;
  std::map<std::string, UsageCounters> per_model;
  Breakdown tools;
  Breakdown projects;
  UsageCounters everything;
  // One pass fills every grouping. Each bucket is added once to each map, so the breakdowns cover
  // the same usage.
  for (const auto& [key, counters] : scan.buckets) {
    per_date[key.date] += counters;
    // Dates are split by model as well because a day's cost can't be derived from its merged
    // counters; the prices are applied to these pairs below.
    per_date_model[{key.date, key.model}] += counters;
    per_model[key.model] += counters;
    tools.add(tool_label(key.tool), "", key.model, counters);
    projects.add(project_name(key.project), key.project, key.model, counters);
    everything += counters;
  }
  m.cache.non_cached_input = everything.input;
  m.cache.cache_read = everything.cache_read;
  m.cache.cache_creation = everything.cache_write;
  std::map<std::string, double> per_date_cost;
  for (const auto& [date_model, counters] : per_date_model) {
    per_date_cost[date_model.first] += usage_cost_cny(date_model.second, counters);
  }

  const std::string today = today_local_date(clock);
  // Walks the calendar rather than the map, so a day without usage appears as a zero point and the
  // series has exactly m.days entries.
  for (const auto& date : window_dates(today, m.days)) {
    DayPoint point{date, 0, 0, 0};
    if (auto it = per_date.find(date); it != per_date.end()) {
      point.tokens = all_tokens(it->second);
      point.calls = it->second.calls;
    }
    if (auto it = per_date_cost.find(date); it != per_date_cost.end()) point.cny = round_cents(it->second);
    m.daily.push_back(std::move(point));
  }
  m.today = totals_for_dates(per_date, per_date_cost, {today});
  m.yesterday = totals_for_dates(per_date, per_date_cost, {date_add_days(today, -1)});
  m.last7 = totals_for_dates(per_date, per_date_cost, window_dates(today, 7));

  m.window.cny = total;
  for (const auto& item : m.by_model) {
    m.window.calls += item.count;
    m.window.input_tokens += item.input_tokens;
    m.window.output_tokens += item.output_tokens;
  }
  m.window.tokens = m.window.input_tokens + m.window.output_tokens;

  m.by_tool = tools.rows(total);
  m.by_project = projects.rows(total);

  // Added as doubles so that very large counts can't wrap.
  const double cache_all = static_cast<double>(m.cache.non_cached_input) + static_cast<double>(m.cache.cache_read) +
                           static_cast<double>(m.cache.cache_creation);
  m.cache.hit_rate = cache_all > 0 ? static_cast<double>(m.cache.cache_read) / cache_all : 0;
  double saved = 0;
  for (const auto& [model, counters] : per_model) {
    // Counts nine tenths of the input price as saved on each cached token. Two million cache reads
    // at an input price of 20 give 2 * 20 * 0.9 = 36. Done per model, as the prices differ.
    saved += static_cast<double>(counters.cache_read) / 1e6 * model_price_cny(model).input * 0.9;
  }
  m.cache.saved_cny = round_cents(saved);

  // Divides by the whole window, idle days included. A total of 10 over 7 days shows 1.43 a day,
  // but the projection uses the unrounded average and gives 42.86, not 42.90.
  const double avg = total / static_cast<double>(m.days);
  m.pace.daily_avg_cny = round_cents(avg);
  m.pace.month_projection_cny = round_cents(30 * avg);
  // Without spending there is nothing to divide by: today_vs_avg stays 0 and days_left stays
  // unset.
  if (avg > 0) {
    m.pace.today_vs_avg = round_cents(m.today.cny / avg);
    // The comparison also turns away NaN. A balance of 10 at 2 a day gives 5. A negative balance
    // gets no days_left but is still reported below.
    if (balance_cny && *balance_cny >= 0) m.pace.days_left = round_cents(*balance_cny / avg);
  }
  m.pace.balance_cny = balance_cny;

  m.sources = log_sources(scan);
  // Depends on log files found, not on spending. When it is false the report is still filled in,
  // with a blocker that explains the zeros.
  m.ready = scan.claude_files + scan.codex_files > 0;
  if (!m.ready) m.blockers.emplace_back(kNoLogsBlocker);

  m.tips = local_usage_tips(m.days, m.by_model, squeezer_active, total);
  // Below 1 in total the percentages and ratios say little, so the extra tips are skipped; those
  // from local_usage_tips stay.
  if (total >= 1) {
    // The token floor keeps a few short sessions, which have had little to reuse, from being
    // called cold.
    if (cache_all > 200'000 && m.cache.hit_rate < 0.35) {
      m.tips.push_back(UsageTip{
          "cache_cold", fmt::format("上下文缓存命中率只有 {:.0f}%", m.cache.hit_rate * 100),
          "缓存命中的输入只按原价约 1/10 收费，写缓存反而贵 25%——一直重建就是一直在多花钱。常见原因：每次都开新会话"
          "（用 /resume 接着上次聊）、频繁改 CLAUDE.md（一改全部作废）、来回切模型（各自一套缓存）。",
          0});
    }
    // Relies on by_project being sorted by cost, so the front row is the biggest. A single project
    // would trivially hold the whole share, and a row without a path gives the user nothing to act
    // on.
    if (m.by_project.size() >= 2 && m.by_project.front().share >= 0.4 && !m.by_project.front().detail.empty()) {
      const NamedTotals& top = m.by_project.front();
      m.tips.push_back(UsageTip{
          "top_project", fmt::format("「{}」一个项目占了 {:.0f}% 的花费", top.name, top.share * 100),
          fmt::format("这个项目 {} 天内花了约 ¥{:.2f}。要省钱先从它下手：这类大头项目最容易靠「给它单独配便宜档模型 + "
                      "把重复问的东西写进 CLAUDE.md」立竿见影。",
                      m.days, top.cny),
          0});
    }
    // The floor on the daily average stops a large ratio between tiny amounts from raising the
    // tip.
    if (m.pace.today_vs_avg >= 2.5 && m.pace.daily_avg_cny > 0.2) {
      m.tips.push_back(UsageTip{
          "today_spike", fmt::format("今天的用量是日均的 {:.1f} 倍", m.pace.today_vs_avg),
          "不一定有问题（可能就是今天活多）。但如果你没觉得干了更多活，多半是某个会话在反复重灌大上下文——去「按项目」"
          "那一栏看是哪个。",
          0});
    }
    if (m.pace.days_left && *m.pace.days_left < 7) {
      m.tips.push_back(UsageTip{
          "balance_low", fmt::format("按这个速度，余额大约还能用 {:.0f} 天", std::max(*m.pace.days_left, 0.0)),
          "按最近的日均花费推算的。想撑久一点：先把上面那条「换便宜档」做掉，效果比省着用明显得多。", 0});
    }
  }
  return m;
}

ordered_json meter_json(const Meter& m) {
  ordered_json daily = ordered_json::array();
  for (const auto& p : m.daily) {
    daily.push_back(
        ordered_json{{"date", p.date}, {"cny", finite_or_null(p.cny)}, {"tokens", p.tokens}, {"calls", p.calls}});
  }
  ordered_json by_model = ordered_json::array();
  for (const auto& item : m.by_model) by_model.push_back(local_usage_item_json(item));
  ordered_json by_tool = ordered_json::array();
  for (const auto& row : m.by_tool) by_tool.push_back(named_json(row));
  ordered_json by_project = ordered_json::array();
  for (const auto& row : m.by_project) by_project.push_back(named_json(row));
  ordered_json tips = ordered_json::array();
  for (const auto& tip : m.tips) tips.push_back(usage_tip_json(tip));
  ordered_json sources = ordered_json::array();
  for (const auto& s : m.sources) {
    sources.push_back(ordered_json{{"tool", s.tool},
                                   {"label", s.label},
                                   {"dir", s.dir},
                                   {"exists", s.exists},
                                   {"covered", s.covered},
                                   {"files", s.files},
                                   {"note", s.note}});
  }
  // ordered_json keeps the members in the order written here, so moving a line changes the output
  // order.
  return ordered_json{
      {"days", m.days},
      {"ready", m.ready},
      {"blockers", m.blockers},
      {"window", totals_json(m.window)},
      {"today", totals_json(m.today)},
      {"yesterday", totals_json(m.yesterday)},
      {"last7", totals_json(m.last7)},
      {"daily", std::move(daily)},
      {"by_model", std::move(by_model)},
      {"by_tool", std::move(by_tool)},
      {"by_project", std::move(by_project)},
      {"cache",
       ordered_json{{"non_cached_input", m.cache.non_cached_input},
                    {"cache_read", m.cache.cache_read},
                    {"cache_creation", m.cache.cache_creation},
                    {"hit_rate", finite_or_null(m.cache.hit_rate)},
                    {"saved_cny", finite_or_null(m.cache.saved_cny)}}},
      {"pace",
       ordered_json{{"daily_avg_cny", finite_or_null(m.pace.daily_avg_cny)},
                    {"month_projection_cny", finite_or_null(m.pace.month_projection_cny)},
                    {"today_vs_avg", finite_or_null(m.pace.today_vs_avg)},
                    {"days_left", optional_number(m.pace.days_left)},
                    {"balance_cny", optional_number(m.pace.balance_cny)}}},
      {"tips", std::move(tips)},
      {"sources", std::move(sources)},
      {"source", m.source}};
}

ActionResult inspect_usage_meter(const json& input) {
  std::uint64_t days = 30;
  // A missing value keeps 30, while a given one is clamped: 0 becomes 1 and 1000 becomes 365.
  if (auto given = input_unsigned(input, "days")) days = std::clamp<std::uint64_t>(*given, 1, 365);
  std::optional<double> balance;
  if (input.is_object()) {
    // A null or a string is ignored rather than rejected, which leaves the balance unset and
    // days_left null in the reply.
    if (auto it = input.find("balance_cny"); it != input.end() && it->is_number()) balance = it->get<double>();
  }
  return usage_action_reply(meter_json(usage_meter(days, balance, token_squeezer_active())));
}

}  // namespace kavio
