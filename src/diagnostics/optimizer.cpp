/*
 * Applies user-level tweaks to Git, the shell start file, npm and Claude's files, and can take
 * back the newest run. Each file step first decides whether a change is needed, then calls
 * RunJournal::backup and RunJournal::write, which leave the old content, the new content and a
 * description of the change in the run's folder. Undo reads that folder: a file untouched since
 * gets its old content back, an edited one loses only what the run added. Applying and undoing
 * both take their turn through begin_driver_change before they touch a file.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "diagnostics/diagnostics.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/shell_start.hpp"
#include "lib/text.hpp"
#include "metrics/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"
#include "providers/driver_switch.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

// How shell_step recognises an earlier block. It has to stay part of the text shell_block returns,
// or every run would append another block.
constexpr std::string_view kBlockMarker = "# >>> kvrt >>>";

// Entries are compared as whole strings, so rewording one here makes the next run add it beside
// the old wording in existing files.
const std::vector<std::string>& safe_allow_entries() {
  static const std::vector<std::string> entries = {
      "Bash(git status:*)", "Bash(git diff:*)", "Bash(git log:*)",      "Bash(git show:*)",   "Bash(git branch:*)",
      "Bash(ls:*)",         "Bash(pwd)",        "Bash(node --version)", "Bash(npm --version)"};
  return entries;
}

const std::vector<std::pair<std::string, std::string>>& npm_settings() {
  static const std::vector<std::pair<std::string, std::string>> s = {
      {"fund", "false"}, {"audit", "false"}, {"progress", "false"}, {"loglevel", "error"}};
  return s;
}

// The leading newline puts the block on its own line even when the file does not end with one. A
// LANG the user has already set is kept, as the default applies only when it is unset or empty.
std::string shell_block() {
  return "\n# >>> kvrt >>>（Kavio 优化，可在 Kavio 里一键复原）\n"
         "export LANG=${LANG:-en_US.UTF-8}\n" +
         shell_tool_path_line() + "\n# <<< kvrt <<<\n";
}

// One run of the optimiser: its folder in the journal, created at the first
// file it changes.
class RunJournal {
 public:
  // Only picks the name; the folder is made by the first backup, so a run that changes nothing
  // leaves none. The number is the count of existing entries plus one: process 4321 with two
  // earlier runs gets "4321-3". A missing journal folder ends the loop at once and gives 1.
  RunJournal() {
    const fs::path dir = optimiser_journal_dir();
    std::size_t entries = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++entries;
    folder_ = dir / fmt::format("{}-{}", ::getpid(), entries + 1);
  }

  // Saves the file as it is now, with a marker when it does not exist.
  void backup(const fs::path& target) {
    // Has to run before write: it creates the folder write stores its records in, and it must read
    // the target while the old content is still there. The copies are readable by the owner alone,
    // since settings files can hold private values.
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const std::string name = entry_name(target);
    if (auto before = read_file(target)) {
      (void)write_file_atomic_with_mode(folder_ / name, *before, 0600);
    } else {
      (void)write_file_atomic_with_mode(folder_ / (name + ".absent"), "", 0600);
    }
    (void)write_file_atomic_with_mode(folder_ / (name + ".path"), target.string(), 0600);
  }

  // Writes the new content in one step (keeping the file's mode) and records
  // what was written and how to take the change out again.
  std::expected<void, std::string> write(const fs::path& target, const std::string& text, const json& undo) {
    // The target is written first and the ".written" record follows only on success. Undo takes
    // that record as proof that the run changed the file.
    auto written = write_file_atomic(target, text);
    const std::string name = entry_name(target);
    if (!written) {
      // Removes what backup saved for this target, so a failed write leaves no entry behind, and
      // no folder either if it was the only one.
      drop(name);
      return written;
    }
    (void)write_file_atomic_with_mode(folder_ / (name + ".written"), text, 0600);
    (void)write_file_atomic_with_mode(folder_ / (name + ".undo.json"), json_compact(undo), 0600);
    return {};
  }

 private:
  // Entries are keyed by file name without the folder, so the targets of one run must have
  // different names, as the shell file, .npmrc, settings.json and CLAUDE.md do.
  static std::string entry_name(const fs::path& target) {
    auto n = target.filename().string();
    return n.empty() ? "file" : n;
  }
  void drop(const std::string& name) {
    std::error_code ec;
    // The empty suffix stands for the saved copy itself, which carries the plain name.
    for (auto suffix : {"", ".absent", ".path", ".written", ".undo.json"}) fs::remove(folder_ / (name + suffix), ec);
    fs::remove(folder_, ec);  // only when empty
  }
  fs::path folder_;
};

// Git quoting: a global setting, which undo does not take back.
void git_step(std::vector<std::string>& applied, std::vector<std::string>& skipped) {
  if (run_ok("git", {"config", "--global", "core.quotepath"}) == "false") {
    skipped.push_back("Git 中文路径显示：已达标");
  } else if (run_ok("git", {"config", "--global", "core.quotepath", "false"}) ||
             run_ok("git", {"config", "--global", "core.quotepath", "false"})) {
    applied.push_back("Git 中文路径显示：core.quotepath=false");
  } else {
    skipped.push_back("Git 中文路径显示：git 不可用，跳过");
  }
}

void shell_step(RunJournal& run, std::vector<std::string>& applied, std::vector<std::string>& skipped) {
  const auto file = shell_start_file();
  if (!file) {
    skipped.push_back("shell 启动文件：找不到 HOME，跳过");
    return;
  }
  const std::string label = "~/" + file->filename().string();
  const std::string text = read_text_or_empty(*file);
  // Checked before the backup, so a repeated run neither adds a second block nor creates a journal
  // entry for this file.
  if (text.find(kBlockMarker) != std::string::npos) {
    skipped.push_back(label + "：已配置");
    return;
  }
  run.backup(*file);
  // Kept in one variable because undo searches for this exact text: what is appended and what is
  // recorded must be identical.
  const std::string block = shell_block();
  if (!run.write(*file, text + block, json{{"block", block}})) skipped.push_back(label + "：写入失败");
  else applied.push_back(label + "：UTF-8 locale + 工具 PATH（追加块，原内容不动）");
}

// A final newline adds no empty last line, and the carriage return of a Windows line ending is
// dropped so that lines can be compared: "a\r\nb\n" gives "a" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Edits the lines in memory and touches the file only if at least one differs. With "audit=true"
// present and no fund line, it turns the first into "audit=false", remembering the old line, and
// appends "fund=false" with a null as its past.
void npm_step(RunJournal& run, std::vector<std::string>& applied, std::vector<std::string>& skipped) {
  const fs::path file = optimiser_home_dir() / ".npmrc";
  auto lines = split_lines(read_text_or_empty(file));
  json changes = json::array();
  for (const auto& [key, value] : npm_settings()) {
    const std::string wanted = key + "=" + value;
    // The equals sign is part of the match, so a longer key that merely starts with the same
    // letters is not taken for this one. Leading blanks are ignored.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return trim_start(l).starts_with(key + "="); });
    if (it == lines.end()) {
      lines.push_back(wanted);
      // A null past tells undo to delete the line, while a string tells it to put that line back.
      changes.push_back({{"wanted", wanted}, {"before", nullptr}});
    } else if (*it != wanted) {
      // The old line must be recorded before the assignment overwrites it.
      changes.push_back({{"wanted", wanted}, {"before", *it}});
      *it = wanted;
    }
  }
  if (changes.empty()) {
    skipped.push_back("npm 输出降噪：已达标");
    return;
  }
  run.backup(file);
  if (!run.write(file, join_lines(lines), json{{"lines", changes}})) skipped.push_back("npm 输出降噪：写入失败");
  else applied.push_back("npm 输出降噪：~/.npmrc（fund/audit/progress 关，其余行保留）");
}

// The text is put together by hand, so entries must not contain quotes or backslashes, which would
// need escaping. Doubled braces are how fmt writes a single literal brace.
std::string new_settings_text() {
  std::vector<std::string> quoted;
  for (const auto& e : safe_allow_entries()) quoted.push_back("      \"" + e + "\"");
  return fmt::format("{{\n  \"permissions\": {{\n    \"allow\": [\n{}\n    ]\n  }}\n}}\n", fmt::join(quoted, ",\n"));
}

std::string merged_line(std::size_t n) { return fmt::format("Claude 允许清单：合并 {} 条安全命令（保留原有配置，可回滚）", n); }

void claude_settings_step(RunJournal& run, std::vector<std::string>& applied, std::vector<std::string>& skipped) {
  const fs::path dir = optimiser_home_dir() / ".claude";
  const fs::path file = dir / "settings.json";
  const std::string unchanged = "Claude 允许清单：已全在列或文件非法，未改";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    fs::create_directories(dir, ec);
    run.backup(file);
    auto w = run.write(file, new_settings_text(), json{{"allow", safe_allow_entries()}});
    if (!w) skipped.push_back("Claude 允许清单：写 settings.json 失败: " + w.error());
    else applied.push_back(merged_line(safe_allow_entries().size()));
    return;
  }
  std::string text = read_text_or_empty(file);
  // A byte order mark is not part of the JSON text, so it goes before parsing. The rewritten file
  // has none.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // The ordered variant keeps the user's keys in their own sequence when the file is written back.
  auto parsed = parse_ordered_json_strict(text);
  if (!parsed) {
    skipped.push_back("Claude 允许清单：settings.json 不是合法 JSON，未改（请先修好它）");
    return;
  }
  auto& root = *parsed;
  // The order of these tests matters: each contains call guards the index after it, because
  // indexing a missing key on a mutable object would insert it.
  if (!root.is_object() || !root.contains("permissions") || !root["permissions"].is_object() ||
      !root["permissions"].contains("allow") || !root["permissions"]["allow"].is_array()) {
    skipped.push_back(unchanged);
    return;
  }
  auto& allow = root["permissions"]["allow"];
  json added = json::array();
  for (const auto& e : safe_allow_entries()) {
    // Entries the user already had are neither duplicated nor recorded, so undo will not remove
    // them. With seven of the nine present, two are added, and the message reports two.
    if (std::find(allow.begin(), allow.end(), ordered_json(e)) == allow.end()) {
      allow.push_back(e);
      added.push_back(e);
    }
  }
  if (added.empty()) {
    skipped.push_back(unchanged);
    return;
  }
  // Up to here the merge exists only in memory, so the earlier returns leave both the file and the
  // journal alone.
  run.backup(file);
  auto w = run.write(file, json_pretty(root) + "\n", json{{"allow", added}});
  if (!w) skipped.push_back("Claude 允许清单：写 settings.json 失败: " + w.error());
  else applied.push_back(merged_line(added.size()));
}

// Each probe has a fallback text, so a missing tool yields a line saying so instead of stopping
// the page.
std::string memory_text() {
  const fs::path home = optimiser_home_dir();
  std::string system = run_ok("uname", {"-sr"}).value_or("Linux");
  std::string proxy = "未设";
  if (auto v = env_raw("HTTPS_PROXY")) proxy = *v;
  else if (auto v2 = env_raw("HTTP_PROXY")) proxy = *v2;
  std::string home_text = home.string();
  // The cast is needed because char may be signed: a non-ASCII byte would then be negative and
  // fail the comparison with 0x80.
  const bool awkward = std::any_of(home_text.begin(), home_text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == ' '; });
  if (awkward) home_text += "（⚠ 含非 ASCII/空格，个别工具易翻车，AI 项目建议放纯英文路径如 ~/ai-work）";
  auto claude_path = find_tool("claude");
  std::string claude = claude_path ? "已安装（" + *claude_path + "）" : "未安装（可用 Kavio 装机向导一键装）";
  std::string codex = find_tool("codex") ? "已安装" : "未安装";
  std::optional<std::string> node;
  // The located program is asked first; the plain name is tried if none was located or it gave no
  // version.
  if (auto p = find_tool("node")) node = run_ok(*p, {"--version"});
  if (!node) node = run_ok("node", {"--version"});
  std::string git = run_ok("git", {"--version"}).value_or("未安装（可用系统包管理器安装）");
  // Reduces the path to its last part, so "/bin/zsh" becomes "zsh"; without SHELL it is "sh".
  std::string shell = fs::path(env_var("SHELL").value_or("sh")).filename().string();
  // The eight placeholders are filled by position and the arguments are strings, so a swapped pair
  // would still compile and put facts under the wrong heading.
  return fmt::format(
      "# CLAUDE.md — 本机环境速览（Kavio 自动生成 · 可改可删）\n\n"
      "> 这些是 Kavio 探测到的本机事实，写在这里让 AI 每次会话免去重复摸索、省 token。\n"
      "> 过时了删掉本文件重跑「一键优化」即可；下方「你的偏好」区留给你自己补。\n\n"
      "## 系统环境\n- 操作系统：{}\n- 终端：{}（UTF-8）\n- 代理：{}\n- 用户目录：{}\n\n"
      "## 已装 AI 工具与运行时\n- Claude Code：{}\n- Codex CLI：{}\n- Node.js：{}\n- Git：{}\n\n"
      "## 约定与坑（Kavio 环境）\n- 便携 Node/工具装在 `~/.kavio`，别在系统里重复装\n"
      "- 从桌面菜单启动的 App PATH 很窄，命令找不到时优先怀疑 PATH\n\n"
      "---\n## 你的偏好（人工填，可留空）\n- 常用语言 / 框架：\n- 别碰的目录 / 文件：\n- 特殊约定：\n",
      system, shell, proxy, home_text, claude, codex, node.value_or("未安装"), git);
}

// Writes the file only when there is none. Its undo description is therefore empty: undo deletes
// an untouched file, and keeps one the user has edited since.
void memory_step(RunJournal& run, std::vector<std::string>& applied, std::vector<std::string>& skipped) {
  const fs::path dir = optimiser_home_dir() / ".claude";
  const fs::path file = dir / "CLAUDE.md";
  std::error_code ec;
  if (fs::exists(file, ec)) {
    skipped.push_back("全局 CLAUDE.md：已存在，未覆盖（避免动你的内容）");
    return;
  }
  fs::create_directories(dir, ec);
  run.backup(file);
  if (!run.write(file, memory_text(), json::object())) skipped.push_back("全局 CLAUDE.md：写入失败");
  else applied.push_back("全局 CLAUDE.md：写入本机环境速览（可改可删，可复原）");
}

// ---- Undo

std::optional<std::string> read_opt(const fs::path& p) {
  auto t = read_file(p);
  if (!t) return std::nullopt;
  return *t;
}

// The newest run: the highest number after the process id, then the name.
std::optional<fs::path> newest_run() {
  std::vector<std::pair<std::uint64_t, fs::path>> runs;
  std::error_code ec;
  for (fs::directory_iterator it(optimiser_journal_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    const std::string name = it->path().filename().string();
    auto dash = name.rfind('-');
    // "4321-3" counts as 3; a name without a dash or a readable number counts as 0 and so ranks as
    // oldest. The process id is not used for age, as ids do not grow reliably with time.
    std::uint64_t n = dash == std::string::npos ? 0 : parse_u64(name.substr(dash + 1)).value_or(0);
    runs.emplace_back(n, it->path());
  }
  if (runs.empty()) return std::nullopt;
  return std::max_element(runs.begin(), runs.end())->second;
}

// Takes out only what the run added to a file the user changed since.
std::optional<std::string> take_out_changes(const std::string& current, const json& undo) {
  // Each step stores one kind of key, which selects the way back. No value means nothing of the
  // run was found or the file could not be understood, and the caller then leaves the file alone.
  if (undo.contains("block")) {
    const std::string block = undo["block"].get<std::string>();
    // Searches from the end, where the block was appended. It must match to the byte, so a block
    // edited by the user is not removed.
    auto at = current.rfind(block);
    if (at == std::string::npos) return std::nullopt;
    return current.substr(0, at) + current.substr(at + block.size());
  }
  if (undo.contains("lines")) {
    auto lines = split_lines(current);
    bool any = false;
    for (const auto& change : undo["lines"]) {
      const std::string wanted = change["wanted"].get<std::string>();
      // Looks for the exact line the run wrote. If the user has changed it since, it is passed
      // over and their value stays.
      auto it = std::find(lines.begin(), lines.end(), wanted);
      if (it == lines.end()) continue;
      any = true;
      if (change["before"].is_string()) *it = change["before"].get<std::string>();
      else lines.erase(it);
    }
    if (!any) return std::nullopt;
    return join_lines(lines);
  }
  if (undo.contains("allow")) {
    std::string text = current;
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    auto parsed = parse_ordered_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto perms = parsed->find("permissions");
    if (perms == parsed->end() || !perms->is_object() || !perms->contains("allow") || !(*perms)["allow"].is_array())
      return std::nullopt;
    auto& allow = (*perms)["allow"];
    // A size that has not changed means none of the added entries was left, so the file is not
    // rewritten just to be reformatted.
    const auto before = allow.size();
    for (const auto& e : undo["allow"]) {
      auto it = std::find(allow.begin(), allow.end(), ordered_json(e.get<std::string>()));
      if (it != allow.end()) allow.erase(it);
    }
    if (allow.size() == before) return std::nullopt;
    return json_pretty(*parsed) + "\n";
  }
  return std::nullopt;
}

}  // namespace

fs::path optimiser_journal_dir() { return optimiser_home_dir() / ".kavio" / "macopt" / "journal"; }

// The steps do not depend on each other's success: a failure becomes a line in the skipped list
// and the next step still runs.
std::string apply_optimizations() {
  // Claude's settings file is also rewritten by provider switches of any
  // process: the run takes its turn with them.
  auto serial = begin_driver_change();
  if (!serial) return "优化没有开始：" + serial.error();
  std::vector<std::string> applied, skipped;
  // Created after the turn has been obtained, because its folder number comes from counting the
  // entries at this moment.
  RunJournal run;
  git_step(applied, skipped);
  shell_step(run, applied, skipped);
  npm_step(run, applied, skipped);
  claude_settings_step(run, applied, skipped);
  memory_step(run, applied, skipped);
  std::vector<std::string> a, s;
  for (const auto& l : applied) a.push_back("  ✔ " + l);
  for (const auto& l : skipped) s.push_back("  ↷ " + l);
  return fmt::format("✔ 已优化 {} 项：\n{}\n{}", applied.size(), fmt::join(a, "\n"), fmt::join(s, "\n"));
}

// Takes back one run per call. Deleting its folder at the end is what lets the next call reach the
// run before it.
std::string undo_last_optimization() {
  auto serial = begin_driver_change();
  if (!serial) return "复原没有开始：" + serial.error();
  auto run = newest_run();
  if (!run) return "没有可复原的优化记录";
  std::size_t restored = 0;
  std::vector<std::string> kept;
  std::error_code ec;
  for (fs::directory_iterator it(*run, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // The ".path" files serve as the index of the run: ".npmrc.path" loses its five-character
    // ending and leads to the records of ".npmrc".
    if (!entry.ends_with(".path")) continue;
    const std::string name = entry.substr(0, entry.size() - 5);
    const fs::path target = std::string(trim_unicode(read_text_or_empty(it->path())));
    const auto written = read_opt(*run / (name + ".written"));
    if (!written) continue;  // the run never wrote this file
    const bool was_absent = fs::exists(*run / (name + ".absent"));
    const auto before = read_opt(*run / name);
    const auto current = read_opt(target);
    // Still exactly what the run wrote, so nothing of the user's can be lost: a file the run
    // created is deleted, otherwise the saved content is written back.
    if (current && *current == *written) {
      std::error_code e2;
      if (was_absent) {
        fs::remove(target, e2);
        if (!e2) ++restored;
      } else if (before && write_file_atomic(target, *before)) {
        ++restored;
      }
      continue;
    }
    // The file differs from what the run wrote, so only the run's own additions may go. A target
    // that can no longer be read gets no reduction and is listed as kept, not created again.
    std::optional<std::string> reduced;
    if (current) {
      if (auto undo = parse_json(read_text_or_empty(*run / (name + ".undo.json")))) reduced = take_out_changes(*current, *undo);
    }
    if (reduced && write_file_atomic(target, *reduced)) ++restored;
    else kept.push_back(target.string());
  }
  // Has to wait until the loop has read the records. The folder goes even if some files were kept,
  // so those are not offered again.
  fs::remove_all(*run, ec);
  std::string reply = fmt::format("已复原最近一次优化（还原 {} 个文件；可连续点复原更早的）", restored);
  for (const auto& k : kept) reply += "\n  ↷ " + k + "：优化后已被改动，保留你的版本，未复原";
  return reply;
}

std::expected<std::string, std::string> run_optimiser_action(const std::string& action) {
  if (action == "fix" || action == "optimize") return apply_optimizations();
  if (action == "undo") return undo_last_optimization();
  if (action == "defender") return std::string("当前系统无需杀软白名单（该项为 Windows 专属）");
  return std::unexpected("不允许的动作：" + action);
}

namespace {
// Recording happens on a separate thread so the reply need not wait for it. A failure to start
// that thread is swallowed, because the optimisation itself is already done.
void spawn_optimize_event(std::string action, std::optional<std::uint32_t> before,
                          std::optional<std::uint32_t> after) {
  try {
    // Captures by value, since the thread can outlive this call and its arguments.
    spawn_detached_thread("optimize-event", [action = std::move(action), before, after] {
      record_optimize_event({action}, before, after);
    });
  } catch (...) {
  }
}
}  // namespace

std::expected<std::string, std::string> airuntime_run_task(const std::string& action) {
  // Undo and unknown actions skip the scoring and the event, and go straight to the dispatcher.
  if (action != "fix" && action != "optimize" && action != "defender") return run_optimiser_action(action);
  const auto before = doctor_score();
  auto result = run_optimiser_action(action);
  // The second score is worked out here, before the thread starts, so it reflects the state right
  // after the action.
  if (result) spawn_optimize_event(action, before, doctor_score());
  return result;
}

std::string fix_elevated_task() {
  const auto before = doctor_score();
  std::string text = apply_optimizations();
  spawn_optimize_event("fix_elevated", before, doctor_score());
  return text;
}

}  // namespace kavio
