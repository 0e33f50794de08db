/*
 * Installs, switches, measures and removes the rtk program kept under ~/.kavio/tools/rtk. Install,
 * hook switch and removal first take a turn from begin_rtk_change; the hook switch then also takes
 * the driver-change turn, in that order, while it reads, edits and rewrites Claude's
 * settings.json. Status and demo take neither turn: they run the program through run_rtk and turn
 * its output into JSON for the page, with the savings read from its JSON report first and from its
 * text report when that yields nothing. Most failures travel back as messages in std::expected.
 */
#include "token_compressor/rtk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/fs_probe.hpp"
#include "runtimes/runtime_archive.hpp"
#include "lib/child_env.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/host_platform.hpp"
#include "platform/process.hpp"
#include "providers/driver_switch.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTopic = "rtk";
constexpr std::string_view kNotObject = "~/.claude/settings.json 顶层不是对象,拒绝改动(避免破坏你的配置)";
constexpr std::string_view kNotJson = "~/.claude/settings.json 不是合法 JSON,拒绝改动(避免破坏你的配置)";
constexpr std::string_view kUnreadable = "读取 ~/.claude/settings.json 失败,拒绝改动(避免破坏你的配置): {}";
constexpr std::string_view kMirrorBase = "https://kavio-update.oss.zeplon.cn/kavio/runtimes/rtk";
constexpr std::string_view kReleaseBase = "https://github.com/rtk-ai/rtk/releases/download/v0.43.0";

// Installs, switches and removals of the tool one at a time, in this process
// and across processes (~/.kavio/tools/rtk.lock): two of them interleaved would
// each write the settings file from a stale read, or one would take away the
// folder the other is unpacking into.
std::mutex& rtk_mutex() {
  static std::mutex m;
  return m;
}

std::expected<StoreChange, std::string> begin_rtk_change() {
  // The lock file lies beside the rtk folder, not in it, so only the parent is created here and
  // uninstall_rtk can delete the folder without deleting the lock. Callers keep the result in a
  // local until they return, which makes the turn cover their whole change.
  const fs::path tools = rtk_tools_dir();
  std::error_code ec;
  fs::create_directories(tools.parent_path(), ec);
  return begin_store_change(rtk_mutex(), tools, kLongLockWait);  // an install downloads under it
}

// Finds the trimmed part's offset inside `text` and copies from the beginning up to its end: for "
// a b \n" the offset is 2 and the length 3, so the first 5 bytes stay, "  a b". This relies on
// trim_unicode returning a view into the same buffer; blank text returns before the offset is
// worked out.
std::string rtrim_white(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.empty()) return {};
  // keep what leads, drop only the trailing white space
  const std::size_t start = static_cast<std::size_t>(t.data() - text.data());
  return std::string(text.substr(0, start + t.size()));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per code point:
// "é" is two bytes and counts as 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Accepts the text only when strtod consumes it whole: "12.5" gives 12.5, "12.5%" gives nothing.
// The copy provides the terminating NUL strtod needs. strtod also reads "inf" and "nan", so
// callers that convert the result to an integer must handle those.
std::optional<double> parse_number(std::string_view text) {
  const std::string s(trim_unicode(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// A missing key, a string, a fraction or a negative number gives 0, so an odd report never fails a
// whole status reply.
std::uint64_t u64_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  // Taken first because a value above the int64 range would not survive the signed read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Integers and fractions both count; another type or a missing key gives 0.
double number_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The settings object as the switch may change it, or why it must not.
struct LoadedSettings {
  json value = json::object();
  std::optional<std::string> bytes;  // the file's content when it exists
};

// A missing file gives an empty object without `bytes`; a blank file gives an empty object with
// `bytes`. The switch needs that difference to know whether there is something to back up.
std::expected<LoadedSettings, std::string> load_settings(const fs::path& path) {
  LoadedSettings out;
  if (!entry_exists(path)) return out;
  // Only a missing file counts as empty: a file that cannot be read or parsed
  // holds the user's settings, and writing the hook alone would lose them.
  auto text = read_file(path);
  if (!text) return std::unexpected(fmt::format(fmt::runtime(kUnreadable), text.error()));
  // Kept as read, before parsing, so the backup is the user's exact text and not a reformatted
  // dump.
  out.bytes = *text;
  if (trim_unicode(*text).empty()) return out;
  auto parsed = parse_json(*text);
  if (!parsed) return std::unexpected(std::string(kNotJson));
  if (!parsed->is_object()) return std::unexpected(std::string(kNotObject));
  out.value = std::move(*parsed);
  return out;
}

// True as soon as one hook in the entry's list is ours; others may stand beside it. Types are
// checked before each access because operator[] on a const json requires the key to exist.
bool entry_has_rtk_hook(const json& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  for (const auto& h : *hooks) {
    if (h.is_object() && h.contains("command") && h["command"].is_string() &&
        is_rtk_hook_command(h["command"].get<std::string>()))
      return true;
  }
  return false;
}

// Adds nothing when an entry already holds our hook, so switching on twice leaves one. A "hooks"
// or "PreToolUse" value of the wrong type is replaced by an empty container, since indexing or
// appending to it would throw.
void add_hook(json& settings) {
  if (!settings.contains("hooks") || !settings["hooks"].is_object()) settings["hooks"] = json::object();
  json& hooks = settings["hooks"];
  if (!hooks.contains("PreToolUse") || !hooks["PreToolUse"].is_array()) hooks["PreToolUse"] = json::array();
  json& pre = hooks["PreToolUse"];
  for (const auto& entry : pre) {
    if (entry_has_rtk_hook(entry)) return;
  }
  // The quotes keep a program path with spaces in one piece when a shell runs the command. The
  // words "hook claude" are what is_rtk_hook_command looks for, so changing them here alone would
  // leave the hook unseen by status and by remove_hook.
  pre.push_back(json{{"matcher", "Bash"},
                     {"hooks", json::array({json{{"type", "command"},
                                                 {"command", fmt::format("\"{}\" hook claude", rtk_bin_path().string())}}})}});
}

// Undoes add_hook without touching neighbours: an entry holding our hook and another keeps the
// other, an entry holding just ours goes. Containers left empty go too, so settings that had no
// "hooks" key before switching on have none after switching off.
void remove_hook(json& settings) {
  if (!settings.contains("hooks") || !settings["hooks"].is_object()) return;
  json& hooks = settings["hooks"];
  if (hooks.contains("PreToolUse") && hooks["PreToolUse"].is_array()) {
    json kept = json::array();
    // Each entry is a copy, because its list is rebuilt and it is then moved into `kept`; the
    // original array stays unchanged during the walk.
    for (auto entry : hooks["PreToolUse"]) {
      if (entry.is_object() && entry.contains("hooks") && entry["hooks"].is_array()) {
        json inner = json::array();
        for (const auto& h : entry["hooks"]) {
          const bool ours = h.is_object() && h.contains("command") && h["command"].is_string() &&
                            is_rtk_hook_command(h["command"].get<std::string>());
          if (!ours) inner.push_back(h);
        }
        if (inner.empty()) continue;
        entry["hooks"] = std::move(inner);
      }
      // Entries without a "hooks" array arrive here unchanged: their shape is not ours to judge.
      kept.push_back(std::move(entry));
    }
    if (kept.empty()) hooks.erase("PreToolUse");
    else hooks["PreToolUse"] = std::move(kept);
  }
  if (hooks.empty()) settings.erase("hooks");
}

std::expected<void, std::string> write_settings(const fs::path& path, const json& settings) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建目录失败: {}", ec.message()));
  // With the replace handler, invalid UTF-8 in a value is written as U+FFFD; the default handler
  // would throw instead.
  const std::string text = settings.dump(2, ' ', false, json::error_handler_t::replace);
  // The file may hold keys (env): a new one is private; an existing one keeps its mode.
  auto written = write_file_atomic_detailed(path, text, 0600, ExistingMode::Keep);
  if (!written) {
    const auto& f = written.error();
    if (f.step == AtomicWriteFailure::Step::Write) return std::unexpected(fmt::format("写临时文件失败: {}", f.reason));
    return std::unexpected(fmt::format("原子替换失败: {}", f.reason));
  }
  return {};
}

// The caller must already hold the turn from begin_rtk_change. uninstall_rtk calls this directly
// for that reason: set_rtk_hook would ask for the same turn a second time. Switching on needs the
// program in place; switching off does not, so a leftover hook can still be removed.
std::expected<std::string, std::string> set_rtk_hook_locked(bool enabled) {
  if (enabled && !entry_exists(rtk_bin_path())) return std::unexpected(std::string("请先安装 Token 压缩机"));
  topic_log(kTopic, enabled ? "开启 Token 压缩机 hook（写 ~/.claude/settings.json）" : "关闭 Token 压缩机 hook");
  const fs::path path = claude_settings_path();
  // Provider switches of any process rewrite the same file: the read and the
  // write take their turn with them.
  auto serial = begin_driver_change();
  KAVIO_TRY_CHECK(serial);
  auto loaded = load_settings(path);
  if (!loaded) {
    topic_log(kTopic, loaded.error());
    return std::unexpected(loaded.error());
  }
  const fs::path backup = claude_settings_backup_path();
  // With no settings file there is nothing to save, and an existing backup is not overwritten. A
  // failed copy does not stop the switch.
  if (loaded->bytes && !entry_exists(backup)) {
    // The state before the program first touched the file, kept for ever.
    (void)write_file_atomic(backup, *loaded->bytes);
  }
  json settings = std::move(loaded->value);
  if (enabled) {
    // The hook makes Claude call a bare `rtk`, so the link is renewed on each switch-on; this is
    // the repair the status blocker promises. Its failure is only reported to stderr, and the hook
    // is still written.
    if (auto linked = ensure_rtk_on_path(); !linked)
      std::fprintf(stderr, "[rtk] ensure_on_path 失败（不影响开启）: %s\n", linked.error().c_str());
    add_hook(settings);
  } else {
    remove_hook(settings);
  }
  KAVIO_TRY(write_settings(path, settings));
  return std::string(enabled ? "已开启 Token 压缩机" : "已关闭 Token 压缩机");
}

// ---- demo samples

struct DemoSample {
  std::string_view id, title, note, text;
};

// Fixed text, so the demo runs without cargo or a project; run_demo_cases hands it to rtk as a log
// file.
constexpr std::string_view kBuildSample =
    "   Compiling proc-macro2 v1.0.86\n"
    "   Compiling unicode-ident v1.0.12\n"
    "   Compiling libc v0.2.155\n"
    "   Compiling cfg-if v1.0.0\n"
    "   Compiling serde v1.0.204\n"
    "   Compiling quote v1.0.36\n"
    "   Compiling syn v2.0.72\n"
    "   Compiling memchr v2.7.4\n"
    "warning: unused variable: `cfg`\n"
    "  --> src/config.rs:42:9\n"
    "   |\n"
    "42 |     let cfg = load_config(&path)?;\n"
    "   |         ^^^ help: if this is intentional, prefix it with an underscore: `_cfg`\n"
    "   |\n"
    "   = note: `#[warn(unused_variables)]` on by default\n"
    "   Compiling serde_json v1.0.120\n"
    "   Compiling kavio-demo v0.1.0 (/work/kavio-demo)\n"
    "error[E0308]: mismatched types\n"
    "  --> src/store.rs:88:22\n"
    "   |\n"
    "88 |     let name: String = 42;\n"
    "   |                        ^^ expected `String`, found integer\n";

constexpr std::string_view kTestSample =
    "running 24 tests\n"
    "test config::tests::parse_empty ... ok\n"
    "test config::tests::parse_defaults ... ok\n"
    "test config::tests::merge_overrides ... ok\n"
    "test store::tests::open_new ... ok\n"
    "test store::tests::insert_and_get ... ok\n"
    "test store::tests::delete_missing ... ok\n"
    "test cli::tests::help_text ... ok\n"
    "test cli::tests::unknown_flag ... ok\n"
    "test store::tests::rollback_on_error ... FAILED\n"
    "\n"
    "failures:\n"
    "\n"
    "---- store::tests::rollback_on_error stdout ----\n"
    "thread 'store::tests::rollback_on_error' panicked at src/store.rs:214:9:\n"
    "assertion `left == right` failed\n"
    "  left: 3\n"
    " right: 0\n"
    "\n"
    "test result: FAILED. 23 passed; 1 failed; 0 ignored\n";

// The id also names the temporary log file ("build.log"), so ids must be unique and usable as file
// names.
constexpr DemoSample kSamples[] = {
    {"build", "构建日志（cargo build）", "十几行 Compiling 噪音被折叠，报错和告警连行号一起原样留下。", kBuildSample},
    {"test", "测试输出（cargo test）", "23 条通过的测试对大模型毫无信息量，折叠；唯一的失败连 panic 位置一起留下。",
     kTestSample},
};

// All or nothing: the first sample that fails ends the run with its message, and cases already
// finished are dropped. The folder itself is left for rtk_demo to remove.
std::expected<ordered_json, std::string> run_demo_cases(const fs::path& demo_dir) {
  std::error_code ec;
  fs::create_directories(demo_dir, ec);
  if (ec) return std::unexpected(fmt::format("创建演示目录失败: {}", ec.message()));
  ordered_json cases = ordered_json::array();
  for (const auto& sample : kSamples) {
    const fs::path file = demo_dir / fmt::format("{}.log", sample.id);
    if (auto w = write_file_atomic(file, sample.text); !w)
      return std::unexpected(fmt::format("写演示样例失败: {}", w.error()));
    auto out = run_rtk({"log", file.string()});
    // Removed before the outcome is checked, so a failed run leaves no sample behind.
    fs::remove(file, ec);
    KAVIO_TRY_CHECK(out);
    // Both sides lose their trailing white space, so a dropped final newline does not count as a
    // saving.
    const std::string before = rtrim_white(sample.text);
    const std::string after = rtrim_white(*out);
    // A blank answer would otherwise look like a perfect 100% saving.
    if (trim_unicode(after).empty())
      return std::unexpected(fmt::format("演示失败：rtk 没有返回压缩结果（{}）", sample.title));
    const auto before_chars = char_count(before), after_chars = char_count(after);
    double saved_pct = 0;
    if (before_chars > 0) {
      // The counts are unsigned: without the comparison, an output longer than its input would
      // wrap to a huge saving. Growth counts as 0.
      const double cut = before_chars > after_chars ? static_cast<double>(before_chars - after_chars) : 0.0;
      // Rounds to one decimal: 1000 characters cut to 333 give 667 / 1000 * 1000 = 667, then 66.7.
      saved_pct = std::round(cut / static_cast<double>(before_chars) * 1000.0) / 10.0;
    }
    ordered_json c = ordered_json::object();
    c["id"] = sample.id;
    c["title"] = sample.title;
    c["note"] = sample.note;
    c["before"] = before;
    c["after"] = after;
    c["before_chars"] = before_chars;
    c["after_chars"] = after_chars;
    // The token figures are estimates from the text, while saved_pct comes from characters, so the
    // percentage need not match the ratio of the two token counts.
    c["before_tokens"] = estimate_tokens(before);
    c["after_tokens"] = estimate_tokens(after);
    c["saved_pct"] = saved_pct;
    cases.push_back(std::move(c));
  }
  return cases;
}

// ---- statistics

struct Stats {
  std::uint64_t saved_tokens = 0, commands = 0, before_tokens = 0, after_tokens = 0;
  double saved_pct = 0;
  std::vector<GainCmd> top;
  std::vector<GainDay> daily;
};

// Returns nothing when the run fails, the output has no "summary" object or the summary shows no
// activity; rtk_status then tries stats_from_text.
std::optional<Stats> stats_from_json() {
  auto out = run_rtk({"gain", "--daily", "--format", "json"});
  if (!out) return std::nullopt;
  auto parsed = parse_json(trim_unicode(*out));
  if (!parsed || !parsed->is_object() || !parsed->contains("summary") || !(*parsed)["summary"].is_object())
    return std::nullopt;
  const json& summary = (*parsed)["summary"];
  Stats s;
  s.before_tokens = u64_member(summary, "total_input");
  s.saved_tokens = u64_member(summary, "total_saved");
  s.commands = u64_member(summary, "total_commands");
  // Zero input and zero commands mean nothing has been recorded, which is reported as no
  // statistics and not as a row of zeros.
  if (s.before_tokens == 0 && s.commands == 0) return std::nullopt;
  s.after_tokens = u64_member(summary, "total_output");
  s.saved_pct = number_member(summary, "avg_savings_pct");
  if (auto daily = parsed->find("daily"); daily != parsed->end() && daily->is_array()) {
    for (const auto& row : *daily) {
      if (auto day = parse_rtk_gain_day(row)) s.daily.push_back(std::move(*day));
    }
    // Keeps the last 14 rows in the order received: of 20 rows the first 6 go.
    if (s.daily.size() > 14) s.daily.erase(s.daily.begin(), s.daily.end() - 14);
  }
  // The command ranking is taken from the text report, hence a second run. If that fails the list
  // stays empty and the other figures stand.
  if (auto text = run_rtk({"gain"})) s.top = parse_rtk_top_commands(*text);
  return s;
}

// Reads the report line by line by its labels. Lines may come in a different order and unknown
// ones are passed over, but without a readable "Tokens saved:" figure the result is nothing.
std::optional<Stats> stats_from_text() {
  auto text = run_rtk({"gain"});
  if (!text || text->find("No tracking data") != std::string::npos) return std::nullopt;
  Stats s;
  bool saved_seen = false;
  // Drops the prefix by length without checking it, so call it only after starts_with has matched.
  auto rest_after = [](std::string_view line, std::string_view prefix) { return trim_unicode(line.substr(prefix.size())); };
  std::string_view all = *text;
  while (!all.empty()) {
    const auto nl = all.find('\n');
    std::string_view line = trim_unicode(all.substr(0, nl));
    // After the last line, with or without a newline, the remainder is empty and the loop ends.
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    if (line.starts_with("Total commands:")) {
      s.commands = parse_u64(rest_after(line, "Total commands:")).value_or(0);
    } else if (line.starts_with("Input tokens:")) {
      s.before_tokens = parse_token_count(rest_after(line, "Input tokens:")).value_or(0);
    } else if (line.starts_with("Output tokens:")) {
      s.after_tokens = parse_token_count(rest_after(line, "Output tokens:")).value_or(0);
    } else if (line.starts_with("Tokens saved:")) {
      // "Tokens saved: 1.5K (75%)" gives 1500 from the first word and 75 from between the bracket
      // and the percent sign.
      std::string_view rest = rest_after(line, "Tokens saved:");
      auto words = split_unicode_white_space(rest);
      if (!words.empty()) {
        if (auto saved = parse_token_count(words.front())) {
          s.saved_tokens = *saved;
          saved_seen = true;
        }
      }
      if (auto open = rest.find('('); open != std::string_view::npos) {
        // The search starts at the bracket so that a percent sign earlier in the line cannot
        // produce a negative length.
        if (auto pct = rest.find('%', open); pct != std::string_view::npos)
          s.saved_pct = parse_number(rest.substr(open + 1, pct - open - 1)).value_or(0);
      }
    }
  }
  if (!saved_seen) return std::nullopt;
  s.top = parse_rtk_top_commands(*text);
  return s;
}

// ordered_json keeps insertion order, so the fields go out in the order set here.
ordered_json gain_cmd_json(const GainCmd& c) {
  ordered_json o = ordered_json::object();
  o["command"] = c.command;
  o["count"] = c.count;
  o["saved"] = c.saved;
  o["pct"] = c.pct;
  return o;
}

ordered_json gain_day_json(const GainDay& d) {
  ordered_json o = ordered_json::object();
  o["date"] = d.date;
  o["commands"] = d.commands;
  o["before"] = d.before;
  o["after"] = d.after;
  o["saved"] = d.saved;
  o["pct"] = d.pct;
  return o;
}

}  // namespace

fs::path rtk_tools_dir() { return effective_home_dir() / ".kavio" / "tools" / "rtk"; }
fs::path rtk_bin_path() { return rtk_tools_dir() / "rtk"; }
fs::path rtk_shims_dir() { return effective_home_dir() / ".kavio" / "shims"; }
// replace_extension swaps ".json" for the longer ending and supplies the dot: settings.json gives
// settings.json.kavio-bak in the same folder.
fs::path claude_settings_backup_path() {
  fs::path p = claude_settings_path();
  return p.replace_extension("json.kavio-bak");
}

// Runs the installed program by its full path, so it works without the PATH link, with a limit of
// 60 seconds. The output is made valid UTF-8 because callers put it into JSON.
std::expected<std::string, std::string> run_rtk(const std::vector<std::string>& args) {
  const fs::path bin = rtk_bin_path();
  if (!entry_exists(bin)) return std::unexpected(std::string("rtk 未安装"));
  auto ran = run_captured(Command(bin.string(), args), std::chrono::seconds(60));
  if (!ran) return std::unexpected(fmt::format("启动 rtk 失败: {}", ran.error()));
  return utf8_lossy(ran->out);
}

std::expected<void, std::string> ensure_rtk_on_path() {
  const fs::path bin = rtk_bin_path();
  if (!entry_exists(bin)) return std::unexpected(std::string("rtk 尚未安装"));
  const fs::path shims = rtk_shims_dir();
  std::error_code ec;
  fs::create_directories(shims, ec);
  if (ec) return std::unexpected(fmt::format("创建转发目录失败: {}", ec.message()));
  const fs::path link = shims / "rtk";
  // create_symlink fails when the name is taken, so the old link goes first. remove acts on the
  // link itself, which also clears one whose target is gone.
  fs::remove(link, ec);
  ec.clear();
  fs::create_symlink(bin, link, ec);
  if (ec) return std::unexpected(fmt::format("建立 {} 链接失败: {}", link.string(), ec.message()));
  // Changes this process's PATH, not the user's shell files; programs started from here with the
  // inherited PATH can then find the link.
  prepend_process_path(shims);
  return {};
}

// Empty entries are skipped, although a shell would read them as the current folder: "/a::/b"
// checks /a/rtk and /b/rtk. is_regular_file follows links, so a link whose target has been deleted
// does not count.
bool find_rtk_on_path() {
  auto path = env_var("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::error_code ec;
      if (fs::is_regular_file(fs::path(dir) / "rtk", ec)) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Goes by the command's wording and not the program's path, so a hook written for another home
// folder is still recognised.
bool is_rtk_hook_command(std::string_view command) { return command.find("hook claude") != std::string_view::npos; }

// Only reads, without taking a turn. A missing, unreadable or malformed file counts as not
// installed, while load_settings reports the latter two as errors because a write would follow.
bool rtk_hook_installed() {
  auto text = read_file(claude_settings_path());
  if (!text) return false;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return false;
  auto hooks = parsed->find("hooks");
  if (hooks == parsed->end() || !hooks->is_object()) return false;
  auto pre = hooks->find("PreToolUse");
  if (pre == hooks->end() || !pre->is_array()) return false;
  for (const auto& entry : *pre) {
    if (entry_has_rtk_hook(entry)) return true;
  }
  return false;
}

std::expected<std::string, std::string> set_rtk_hook(bool enabled) {
  auto turn = begin_rtk_change();
  KAVIO_TRY_CHECK(turn);
  return set_rtk_hook_locked(enabled);
}

RtkDownloadPlan rtk_download_plan() {
  // The Linux x86-64 build of the release, under the same mirror layout as
  // the other runtimes.
  RtkDownloadPlan plan;
  plan.archive_name = "rtk-x86_64-unknown-linux-musl.tar.gz";
  // Tried in this order; the label of the second appears in the progress line when the first has
  // failed.
  plan.sources = {{"镜像", std::string(kMirrorBase)}, {"备用源", std::string(kReleaseBase)}};
  return plan;
}

std::expected<std::string, std::string> download_and_install_rtk(const RtkProgress& progress) {
  return download_and_install_rtk(progress, rtk_download_plan());
}

// Progress lines go out while the turn is held, so a callback must not start another install,
// switch or removal and wait for it.
std::expected<std::string, std::string> download_and_install_rtk(const RtkProgress& progress,
                                                                 const RtkDownloadPlan& plan) {
  auto turn = begin_rtk_change();
  KAVIO_TRY_CHECK(turn);
  auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };
  const fs::path bin = rtk_bin_path();
  // Presence alone decides: a program already there is not replaced or linked again, and the reply
  // names kRtkVersion without running it.
  if (entry_exists(bin)) {
    say("rtk 已安装,跳过下载");
    return fmt::format("rtk {} 已就绪", kRtkVersion);
  }
  const fs::path tools = rtk_tools_dir();
  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec) return std::unexpected(fmt::format("创建目录失败: {}", ec.message()));
  say("正在下载 Token 压缩机(rtk ~4MB)…");

  const fs::path archive = tools / plan.archive_name;
  bool fetched = false;
  // Stops at the first source whose archive passes verify_download; a download that ends well but
  // fails the check moves on to the next source.
  for (std::size_t i = 0; i < plan.sources.size() && !fetched; ++i) {
    const auto& source = plan.sources[i];
    if (i > 0) say(fmt::format("换{}重试…", source.label));
    // Cleared before each try, so a file left by an earlier attempt cannot be taken for this
    // one's.
    fs::remove(archive, ec);
    std::string_view base = source.base;
    while (base.ends_with('/')) base.remove_suffix(1);
    // "-f" turns an HTTP error into a non-zero exit instead of saving the error page, "-L" follows
    // redirects, the empty "--proxy" overrides proxy variables in the environment, and "-m 180"
    // ends a stalled transfer after 180 seconds.
    auto ran = run_curl_output(
        {"-fsSL", "--proxy", "", "-m", "180", "-o", archive.string(), fmt::format("{}/{}", base, plan.archive_name)});
    // Checked before anything is unpacked: a cut-off or replaced archive never runs.
    fetched = ran && ran->exit_code == 0 && verify_download(archive, plan.sha256, plan.min_bytes).has_value();
  }
  if (!fetched) {
    fs::remove(archive, ec);
    return std::unexpected(std::string("下载失败(直连/代理/备用源都试过了,检查网络后重试)"));
  }

  say("正在解压…");
  // The result is not acted on at once: whether the program is there decides, and the unpacker's
  // message is kept for the error text.
  auto unpacked = untar_into(archive, tools);
  if (!entry_exists(bin)) {
    // For an archive that wraps its content in a folder: the first <folder>/rtk found one level
    // down is moved up to where rtk_bin_path expects it.
    for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error_code, since the loop stops when `ec` is set and a single unreadable entry
      // should not end the search.
      std::error_code e2;
      if (!it->is_directory(e2) || !fs::is_regular_file(it->path() / "rtk", e2)) continue;
      fs::rename(it->path() / "rtk", bin, e2);
      break;
    }
  }
  if (!entry_exists(bin)) {
    fs::remove(archive, ec);
    return std::unexpected(
        fmt::format("解压后没找到 rtk: {}", unpacked ? std::string() : std::string(trim_unicode(unpacked.error()))));
  }
  fs::remove(archive, ec);
  if (!entry_exists(bin)) return std::unexpected(std::string("解压后没找到 rtk 可执行文件,请重试"));
  // Owner may write, everyone may read and run. The mode is set outright, so it does not depend on
  // what the archive recorded.
  fs::permissions(bin, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  // A missing link does not undo the install: run_rtk uses the full path, and the next switch-on
  // tries the link again.
  if (auto linked = ensure_rtk_on_path(); !linked)
    say(fmt::format("提示：把 rtk 加进 PATH 失败（{}），压缩可能不生效", linked.error()));
  // When the program cannot be run the version is empty, and the install still counts as done.
  std::string version = std::string(trim_unicode(run_rtk({"--version"}).value_or("")));
  say("安装完成");
  return fmt::format("已安装 {}", version);
}

// "1.5K" gives 1500, "2m" gives 2000000 and "950" gives 950; another suffix, as in "3B", gives
// nothing because parse_number wants the whole text.
std::optional<std::uint64_t> parse_token_count(std::string_view text) {
  std::string_view t = trim_unicode(text);
  double factor = 1;
  if (t.ends_with('K') || t.ends_with('k')) {
    factor = 1000;
    t.remove_suffix(1);
  } else if (t.ends_with('M') || t.ends_with('m')) {
    factor = 1000000;
    t.remove_suffix(1);
  }
  auto v = parse_number(t);
  if (!v) return std::nullopt;
  const double product = *v * factor;
  if (!(product > 0)) return 0;  // negative and NaN
  // The bound is 2^64. Converting a double that large, or infinity, to uint64 is undefined, so it
  // is capped first.
  if (product >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(product);
}

// Reads the numbered rows from the right, because the command itself may contain spaces. "1. rtk
// git status 12 2.5K 71.5% 0.2s ██░" loses its bar and has 7 words left: 71.5 is the percentage,
// 2500 the saving, 12 the count and the first three words the command.
std::vector<GainCmd> parse_rtk_top_commands(std::string_view text) {
  std::vector<GainCmd> rows;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim_unicode(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const auto dot = line.find('.');
    if (dot == std::string_view::npos) continue;
    auto number = parse_u64(trim_unicode(line.substr(0, dot)));
    // The rank serves only to recognise a row: a line whose text before its first dot is not a
    // number is passed over.
    if (!number || *number > UINT32_MAX) continue;
    auto words = split_unicode_white_space(line.substr(dot + 1));
    if (!words.empty()) {
      std::string_view last = words.back();
      // The last word is a bar only if it consists entirely of full-block and light-shade
      // characters. It must go before the count from the right, or each column would be read one
      // place off.
      bool bar = !last.empty();
      for (std::size_t i = 0; i < last.size() && bar;) {
        char32_t c = 0;
        const std::size_t n = utf8_sequence_length(last, i, &c);
        bar = n > 0 && (c == U'\u2588' || c == U'\u2591');
        i += n ? n : 1;
      }
      if (bar) words.pop_back();
    }
    const std::size_t n = words.size();
    // Five is the least a row can have: one command word, count, saving, percentage and the
    // closing column, which is not read.
    if (n < 5) continue;
    std::string_view pct_word = words[n - 2];
    while (pct_word.ends_with('%')) pct_word.remove_suffix(1);
    auto pct = parse_number(pct_word);
    auto saved = parse_token_count(words[n - 3]);
    auto count = parse_u64(words[n - 4]);
    if (!pct || !saved || !count) continue;
    std::string command;
    // Stops before the last four columns: with 7 words, i runs from 0 to 2. Runs of spaces inside
    // the command become single ones.
    for (std::size_t i = 0; i + 4 < n; ++i) {
      if (!command.empty()) command += ' ';
      command += words[i];
    }
    if (command.empty()) continue;
    rows.push_back({std::move(command), *count, *saved, *pct});
  }
  // Largest saving first; the stable sort leaves equal savings in the report's order. The cut to 8
  // comes after sorting, so it drops the smallest.
  std::stable_sort(rows.begin(), rows.end(), [](const GainCmd& a, const GainCmd& b) { return a.saved > b.saved; });
  if (rows.size() > 8) rows.resize(8);
  return rows;
}

// Only the date is required, since a day without one cannot be placed; missing figures become 0.
std::optional<GainDay> parse_rtk_gain_day(const json& row) {
  if (!row.is_object() || !row.contains("date") || !row["date"].is_string()) return std::nullopt;
  GainDay d;
  d.date = row["date"].get<std::string>();
  d.commands = u64_member(row, "commands");
  d.before = u64_member(row, "input_tokens");
  d.after = u64_member(row, "output_tokens");
  d.saved = u64_member(row, "saved_tokens");
  d.pct = number_member(row, "savings_pct");
  return d;
}

// A rough estimate, not a tokenizer: each kana, common CJK ideograph or Hangul syllable counts as
// one token, and other characters count four to a token, rounded up. "ab中" has 1 wide and 2
// others, so 1 + (2 + 3) / 4 = 2.
std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t wide = 0, other = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = utf8_sequence_length(text, i, &c);
    // A malformed byte counts as one ordinary character; stepping over it by 1 keeps the loop
    // moving.
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    i += n;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)) ++wide;
    else ++other;
  }
  return wide + (other + 3) / 4;
}

// Makes up to five runs of the program, one after another, so a call can take a while. A failed
// run leaves its part null or empty and does not fail the reply.
ordered_json rtk_status() {
  ordered_json out = ordered_json::object();
  const bool installed = entry_exists(rtk_bin_path());
  const bool enabled = rtk_hook_installed();
  std::optional<std::string> version;
  std::optional<Stats> stats;
  if (installed) {
    if (auto v = run_rtk({"--version"})) {
      std::string t(trim_unicode(*v));
      if (!t.empty()) version = std::move(t);
    }
    stats = stats_from_json();
    if (!stats) stats = stats_from_text();
  }
  // Picks one field by member pointer, whole number or fraction alike. Without statistics it gives
  // null, which lets the page tell "no data" from a true 0.
  auto figure = [&](auto member) -> ordered_json { return stats ? ordered_json((*stats).*member) : ordered_json(nullptr); };
  out["installed"] = installed;
  out["enabled"] = enabled;
  out["version"] = version ? ordered_json(*version) : ordered_json(nullptr);
  out["saved_tokens"] = figure(&Stats::saved_tokens);
  out["saved_pct"] = figure(&Stats::saved_pct);
  out["commands"] = figure(&Stats::commands);
  out["before_tokens"] = figure(&Stats::before_tokens);
  out["after_tokens"] = figure(&Stats::after_tokens);
  ordered_json top = ordered_json::array(), daily = ordered_json::array();
  if (stats) {
    for (const auto& c : stats->top) top.push_back(gain_cmd_json(c));
    for (const auto& d : stats->daily) daily.push_back(gain_day_json(d));
  }
  out["top_commands"] = std::move(top);
  out["daily"] = std::move(daily);
  const bool on_path = installed && find_rtk_on_path();
  std::vector<std::string> blockers;
  // When the program is missing this is the only blocker listed, as the hook and PATH advice is of
  // no use before an install.
  if (!installed) {
    blockers.push_back("还没安装 Token 压缩机");
  } else {
    if (!enabled) blockers.push_back("开关是关的（~/.claude/settings.json 里没有我们的 hook）");
    if (!on_path)
      blockers.push_back(
          "rtk 不在 PATH 上：hook 会把命令改写成裸 `rtk …`，找不到程序就等于没压缩。点一次开关即可自动修复");
  }
  // True exactly when `blockers` is empty: each of the three conditions adds its own line above,
  // so a new condition belongs in both places.
  out["ready"] = installed && enabled && on_path;
  out["blockers"] = blockers;
  return out;
}

ordered_json rtk_demo() {
  // Failures carry the same three keys as success, so the page reads one shape.
  auto fail = [](const std::string& message) {
    ordered_json out = ordered_json::object();
    out["ready"] = false;
    out["blockers"] = ordered_json::array({message});
    out["cases"] = ordered_json::array();
    return out;
  };
  if (!entry_exists(rtk_bin_path())) return fail("请先安装 Token 压缩机");
  const fs::path demo_dir = rtk_tools_dir() / "demo";
  auto cases = run_demo_cases(demo_dir);
  std::error_code ec;
  // Runs before the result is looked at, so the folder goes after a failed demo as well.
  fs::remove_all(demo_dir, ec);
  if (!cases) return fail(cases.error());
  ordered_json out = ordered_json::object();
  out["ready"] = true;
  out["blockers"] = ordered_json::array();
  out["cases"] = std::move(*cases);
  return out;
}

// The hook goes before the folder because settings still naming a deleted program would make
// Claude run a missing command. If unhooking fails the removal goes on regardless, and a folder
// that is already gone counts as success.
std::expected<std::string, std::string> uninstall_rtk() {
  auto turn = begin_rtk_change();
  KAVIO_TRY_CHECK(turn);
  topic_log(kTopic, "卸载 Token 压缩机（先摘 hook 再删目录）");
  (void)set_rtk_hook_locked(false);
  const fs::path tools = rtk_tools_dir();
  std::error_code ec;
  if (fs::exists(tools, ec)) {
    fs::remove_all(tools, ec);
    if (ec) {
      topic_log(kTopic, fmt::format("删除 rtk 目录失败：{}", ec.message()));
      return std::unexpected(fmt::format("删除 rtk 失败: {}", ec.message()));
    }
  }
  return std::string("已卸载 Token 压缩机(rtk.exe 删除、Claude hook 移除)");
}

}  // namespace kavio
