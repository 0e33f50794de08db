// The driver of bench/journal.sh: one runtime.journal.inspect over the journal
// of KAVIO_TEST_HOME, timed three ways side by side, and the answers compared:
//   - whole read: every call reads every day file of the window again, scans
//     each line for its time and builds every kept entry whole (how the
//     inspection read the journal before it kept an index; kept here only);
//   - cold: the inspection with an empty index (the first call of a process);
//   - warm: the next call, and the next call after one more entry was recorded.
// Usage: bench_journal [rounds]   (prints a table of medians in milliseconds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "journal/day_index.hpp"
#include "journal/journal.hpp"
#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "platform/fd.hpp"

namespace {

using kavio::json;
namespace fs = std::filesystem;

// ---- the whole read, as the inspection did it before

constexpr std::uint64_t kWholeReadMaxBytes = 2 * kavio::kJournalDayFileCap;
constexpr std::size_t kWholeReadMaxLineBytes = 1 << 20;
constexpr int kWholeReadMaxDepth = 64;

// Finds the top-level "at" of one entry as parse events pass by, without building the document.
// key() arms expect_at_ and the next value of whatever kind disarms it. For {"at":5,"x":{"at":9}}
// the result is 5, since the second key is met at depth 2.
class AtScanner : public nlohmann::json_sax<json> {
 public:
  std::int64_t at = 0;
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    if (expect_at_) at = v;
    return value(true);
  }
  bool number_unsigned(number_unsigned_t v) override {
    // The parser reports non-negative integers through this callback and negative ones through
    // number_integer, so ordinary times arrive here. A value above INT64_MAX is held at that
    // maximum instead of wrapping to a negative time.
    if (expect_at_) at = v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
    return value(true);
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Depth 1 means directly inside the outermost object. Any other key clears the flag. If "at"
    // is repeated there, the last one decides.
    expect_at_ = depth_ == 1 && name == "at";
    return true;
  }
  // Returning false makes sax_parse fail, so a malformed line is skipped instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value(bool integer = false) {
    // An "at" that is a string, float, null or container counts as 0, even after an earlier
    // integer one.
    if (expect_at_ && !integer) at = 0;
    expect_at_ = false;
    return true;
  }
  bool open() {
    // The container itself is the value of a pending "at", so the flag must be cleared before its
    // contents are read. Otherwise "at":[7] would yield 7 instead of 0.
    value();
    // The 65th nested level returns false, which stops the parse and drops the line.
    return ++depth_ <= kWholeReadMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool expect_at_ = false;
};

struct WholeLine {
  std::int64_t at;
  std::string text;
};

void keep_newest(std::vector<WholeLine>& lines, std::size_t limit) {
  // The sort is stable so that entries with the same time keep the order in which they were read,
  // which the comparison of answers depends on.
  std::stable_sort(lines.begin(), lines.end(), [](const WholeLine& a, const WholeLine& b) { return a.at < b.at; });
  // Oldest entries are at the front after the sort, so the excess is cut there: 5 lines with a
  // limit of 3 lose the first 2.
  if (lines.size() > limit) lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - limit));
}

std::vector<WholeLine> whole_read_lines(std::int64_t now_ms, std::int64_t since_ms, std::size_t limit) {
  const std::int64_t now = now_ms / 1000;
  // Starts one day before the window and at most 30 days back. With a one-day window this is now -
  // 172800, so the loop tries four day files: two days back, yesterday, today and tomorrow.
  const std::int64_t from = std::max(since_ms / 1000 - 86400, now - 2592000);
  std::vector<WholeLine> lines;
  // Slack above the limit keeps the sort rare. A limit of 100000 trims at 201024 lines, and
  // another 101024 must be kept before the next trim.
  const std::size_t trim_at = limit * 2 + 1024;
  for (std::int64_t t = from; t <= now + 86400; t += 86400) {
    auto file = kavio::open_regular_file((kavio::journal_dir() / kavio::journal_day_file_name(t)).string());
    if (!file) continue;
    auto sink = [&](const kavio::Line& line) {
      if (line.too_long || line.text.find('\0') != std::string_view::npos) return true;
      AtScanner scanner;
      if (!json::sax_parse(line.text.begin(), line.text.end(), &scanner, json::input_format_t::json, true)) return true;
      // The day files reach beyond the window, so the exact lower bound is applied here, line by
      // line.
      if (scanner.at < since_ms) return true;
      lines.push_back({scanner.at, std::string(line.text)});
      if (lines.size() >= trim_at) keep_newest(lines, limit);
      return true;
    };
    kavio::LineReader reader(kWholeReadMaxLineBytes);
    if (!kavio::read_lines(file->fd.get(), reader, sink, kWholeReadMaxBytes)) reader.finish(sink);
  }
  // Needed even when nothing exceeds the limit: the caller takes the first and last line as the
  // earliest and latest time.
  keep_newest(lines, limit);
  return lines;
}

// The summary and recent list as the inspection answers them.
json whole_read_inspect(std::int64_t days) {
  const std::int64_t now = kavio::wall_clock_ms();
  const std::int64_t since = now - days * 86400000;
  std::vector<WholeLine> lines = whole_read_lines(now, since, 100000);
  std::uint64_t human = 0, ai = 0, system = 0, failed = 0, file_writes = 0;
  std::map<std::string, std::uint64_t> names, targets;
  json recent = json::array();
  // Index of the first of the newest 200 lines: with 250 lines it is 50, with 200 or fewer it is
  // 0.
  const std::size_t recent_from = lines.size() > 200 ? lines.size() - 200 : 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto parsed = kavio::parse_json(lines[i].text);
    // A line refused here adds to no counter, though "total" still includes it because that is the
    // number of lines.
    if (!parsed) continue;
    const json& e = *parsed;
    const json* actor = e.is_object() && e.contains("actor") ? &e.at("actor") : nullptr;
    if (actor && *actor == "human") ++human;
    else if (actor && *actor == "ai") ++ai;
    else ++system;
    // Only an explicit false counts as failed; a missing "ok" does not.
    if (e.is_object() && e.contains("ok") && e.at("ok") == false) ++failed;
    std::string name = "?";
    if (e.is_object() && e.contains("name") && e.at("name").is_string()) name = e.at("name").get<std::string>();
    if (name == "write_file" || name == "edit_file") {
      ++file_writes;
      // No object check is needed here: name can only hold one of these two values if e is an
      // object.
      if (e.contains("target") && e.at("target").is_string()) ++targets[e.at("target").get<std::string>()];
    }
    ++names[name];
    // Must stay the last use of the entry, since e and actor refer into the value moved away here.
    if (i >= recent_from) recent.push_back(std::move(*parsed));
  }
  json summary = {{"since", since},
                  {"total", lines.size()},
                  {"human", human},
                  {"ai", ai},
                  {"system", system},
                  {"failed", failed},
                  {"file_writes", file_writes},
                  {"top_actions", kavio::top_counts(names, 10)},
                  {"touched_files", kavio::top_counts(targets, 20)},
                  {"first_at", lines.empty() ? json(nullptr) : json(lines.front().at)},
                  {"last_at", lines.empty() ? json(nullptr) : json(lines.back().at)}};
  return {{"summary", summary}, {"recent", recent}};
}

// ---- timing

template <class F>
double time_ms(F&& f) {
  // The steady clock is independent of the wall clock that main replaces with fixed readings.
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty. An
// even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

json inspect(std::int64_t days) {
  auto r = kavio::journal_inspect({{"days", days}});
  if (!r) {
    std::fprintf(stderr, "inspection failed: %s\n", r.error().c_str());
    std::exit(2);
  }
  // Keeps just the two members that whole_read_inspect also builds, so the results can be compared
  // with ==.
  return json{{"summary", (*r)["summary"]}, {"recent", (*r)["recent"]}};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1, so every median has at least one
  // sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // The same clock reading for every side of a comparison: the window moves with it.
  const std::int64_t now = kavio::wall_clock_ms();
  kavio::set_wall_clock([now] { return now; });

  // Same answers first.
  kavio::forget_journal_index();
  const json whole = whole_read_inspect(1);
  const json cold = inspect(1);
  // Must follow the cold call directly, because it relies on the index that call left behind.
  const json warm = inspect(1);
  const bool same = whole == cold && whole == warm;
  const auto lines = whole["summary"]["total"].get<std::uint64_t>();

  std::vector<double> t_whole, t_cold, t_warm, t_append;
  // Moves one millisecond per round, so each added entry gets its own time. The clock stays at the
  // last tick when the next round starts.
  std::int64_t tick = now;
  for (int r = 0; r < rounds; ++r) {
    t_whole.push_back(time_ms([] { (void)whole_read_inspect(1); }));
    // Without this, the index left by the previous call would turn the cold sample into a warm
    // one.
    kavio::forget_journal_index();
    t_cold.push_back(time_ms([] { (void)inspect(1); }));
    t_warm.push_back(time_ms([] { (void)inspect(1); }));
    // One more entry, as every MCP call of the inspection records one.
    kavio::set_wall_clock([t = ++tick] { return t; });
    kavio::journal_note("bench.tick", "one more entry");
    t_append.push_back(time_ms([] { (void)inspect(1); }));
  }
  // The count was taken before the rounds, so it leaves out the entries they append.
  std::printf("entries in the day: %llu; answers of the three ways equal: %s\n",
              static_cast<unsigned long long>(lines), same ? "yes" : "NO");
  std::printf("%-46s %10s\n", fmt::format("median of {} rounds", rounds).c_str(), "ms");
  std::printf("%-46s %10.3f\n", "whole read (every file again, every entry built)", median(t_whole));
  std::printf("%-46s %10.3f\n", "index, cold (first call of a process)", median(t_cold));
  std::printf("%-46s %10.3f\n", "index, warm (nothing new)", median(t_warm));
  std::printf("%-46s %10.3f\n", "index, warm (one entry appended)", median(t_append));
  // The divisor is the median with one entry appended, held above zero by the floor of 1e-6.
  std::printf("whole read / warm: %.1fx\n", median(t_whole) / std::max(median(t_append), 1e-6));
  return same ? 0 : 1;
}
