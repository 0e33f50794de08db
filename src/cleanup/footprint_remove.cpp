// Removing the footprint items the user picked, one after another, each with
// its own outcome; the user's data can be copied into Documents first.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "codex_proxy/codex_route.hpp"
#include "identity/connectors.hpp"
#include "skills/toolbox.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "providers/codex_config.hpp"
#include "providers/driver_switch.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCleanupTopic = "cleanup";
// Decimal bytes: a copied folder whose sum is above 100 MB reports its size.
constexpr std::uint64_t kProgressBytes = 100'000'000;

// Wraps the caller's sink so that each line also reaches the topic log. The returned sink is set
// even when the caller's is empty, so steps that test their sink before reporting still write to
// the log.
ProgressSink cleanup_log_sink(const ProgressSink& sink) {
  return [sink](const std::string& line) {
    topic_log(kCleanupTopic, line);
    if (sink) sink(line);
  };
}

// Folders never worth keeping: caches, logs and installed packages.
bool skipped_when_preserving(const fs::path& name) {
  const std::string lower = ascii_lower(name.string());
  return lower == "node_modules" || lower == "cache" || lower == "code cache" || lower == "gpucache" ||
         lower == "logs";
}

std::string joined_paths(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& p : paths) texts.push_back(p.string());
  return fmt::format("{}", fmt::join(texts, "；"));
}

// The tool's files go back to the user's own; then this system's backups of
// them (some hold the key it wrote) are no longer needed and go too.
std::expected<std::string, std::string> restore_official_configs(const std::string& tool, const ProgressSink& sink) {
  auto applied = apply_provider_to_tools("official", "", std::nullopt, {tool});
  // A failed restore returns here, before the backups are touched, so they remain for another try.
  KAVIO_TRY_CHECK(applied);
  const auto backups = remove_official_backups(tool);
  if (!backups.removed.empty() && sink) {
    // The message counts files but names folders, each once and in the order first seen: three
    // backups in one folder give the number 3 and a single path.
    std::vector<fs::path> folders;
    for (const auto& p : backups.removed) {
      if (std::find(folders.begin(), folders.end(), p.parent_path()) == folders.end()) folders.push_back(p.parent_path());
    }
    sink(fmt::format("已删除 {} 个 Kavio 备份文件：{}", backups.removed.size(), joined_paths(folders)));
  }
  // The configuration is already restored at this point; the result is still an error because
  // backups that may hold a key are left on disk.
  if (!backups.failed.empty()) {
    return std::unexpected(
        fmt::format("已还原到 Kavio 改动前的配置，但这些 Kavio 备份删不掉：{}", joined_paths(backups.failed)));
  }
  return std::string("已还原到 Kavio 改动前的配置");
}

std::expected<std::string, std::string> remove_skills_in_tools() {
  const auto listed = list_skills_in_tools();
  if (listed.empty()) return std::string("没有需要清理的技能包");
  std::vector<std::string> failed;
  for (const auto& dir : listed) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    // The folder is looked up again after the deletion, without following links, so a dangling
    // link left under that name also counts as a failure.
    if (ec || fs::exists(fs::symlink_status(dir, ec))) failed.push_back(dir.string());
  }
  // With five folders listed and one failed, deleted is 4 and the message reads 4/5.
  const std::size_t deleted = listed.size() - failed.size();
  if (!failed.empty()) {
    return std::unexpected(
        fmt::format("已删除 {}/{} 个技能包目录；删不掉：{}", deleted, listed.size(), fmt::join(failed, "；")));
  }
  return fmt::format("已删除 {}/{} 个技能包目录", deleted, listed.size());
}

// The two steps are independent: the launcher is tried even when the shell start file could not be
// rewritten, and both errors are joined. A step that finds nothing to remove returns false inside
// a valid result, which is no failure here.
std::expected<std::string, std::string> remove_system_integration(const ProgressSink& sink) {
  std::vector<std::string> failures;
  if (auto path = remove_path_block(sink); !path) failures.push_back(path.error());
  if (auto link = remove_desktop_link(sink); !link) failures.push_back(link.error());
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "；")));
  return std::string("已清除 PATH 项 / 桌面快捷方式 / 右键菜单");
}

// Walks the built-in catalog rather than the installed servers, so a server whose id is not in the
// catalog stays. The installed list is read once before the loop, and a connector that fails does
// not stop the next ones.
std::expected<std::string, std::string> remove_claude_connectors() {
  const auto servers = list_installed_mcp_servers(McpTool::claude);
  int removed = 0;
  std::vector<std::string> failures;
  for (const auto& connector : mcp_connector_catalog()) {
    if (std::find(servers.begin(), servers.end(), connector.id) == servers.end()) continue;
    if (auto done = remove_mcp_connectors(McpTool::claude, connector.id); done) {
      ++removed;
    } else {
      failures.push_back(fmt::format("{}: {}", connector.id, done.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "；")));
  return fmt::format("已移除 {} 个 MCP 连接器", removed);
}

std::expected<std::string, std::string> remove_codex_route() {
  (void)stop_codex_route();
  const fs::path config = codex_config_path();
  if (auto text = read_file(config); text && mentions_codex_route(*text)) {
    return std::unexpected(fmt::format("Codex 配置里仍有省钱路由：{}", config.string()));
  }
  return std::string("已停止 Codex 省钱代理并还原 Codex 直连");
}

// Takes one of three ways: pip for a tool with a pip package, Homebrew when it is found, otherwise
// an error that tells the user what to do. A tool that cannot be located counts as success, so
// repeating a removal does no harm.
std::expected<std::string, std::string> remove_capability_tool(std::string_view tool_id, const ProgressSink& sink) {
  const CapabilityTool* tool = find_capability_tool(tool_id);
  if (!tool) return std::unexpected(fmt::format("未知工具: {}", tool_id));
  if (!locate_system_tool(*tool)) return fmt::format("{} 未安装（无需卸载）。", tool->name);
  // What the toolbox put into the portable Python goes out through its pip.
  if (!tool->pip_package.empty()) {
    auto python = find_python3();
    if (!python) return std::unexpected(fmt::format("{} 不在便携 Python 里，请手动卸载。", tool->name));
    if (sink) sink(fmt::format("正在卸载 {}（pip uninstall）…", tool->name));
    // The install names extras ("markitdown[docx,…]"); the removal names the package.
    const std::string package(tool->pip_package.substr(0, tool->pip_package.find('[')));
    auto ran = run_captured(Command(python->string(), {"-m", "pip", "uninstall", "-y", package}));
    if (!ran) return std::unexpected(fmt::format("启动卸载器失败: {}", ran.error()));
    // Whether the tool can still be located decides here, not pip's exit code, which serves the
    // error text alone.
    if (locate_system_tool(*tool)) {
      return std::unexpected(fmt::format("{} 卸载未完成（退出码 {}）。", tool->name, ran->exit_code));
    }
    return fmt::format("{} 已卸载。", tool->name);
  }
  auto brew = find_brew();
  if (!brew) {
    // Without Homebrew the distribution's manager owns the tool; the user runs it.
    if (auto command = distro_removal_command(*tool)) {
      return std::unexpected(fmt::format("{} 由系统包管理器安装，请在终端运行：{}", tool->name, *command));
    }
    return std::unexpected(std::string("未找到 Homebrew，无法自动卸载。"));
  }
  if (sink) sink(fmt::format("正在卸载 {}（走系统包管理器）…", tool->name));
  // Homebrew runs to its end whatever happens to the app; the answer waits for it.
  auto ended = run_package_manager(*tool, PackageChange::removal,
                                   {brew->string(), {"uninstall", std::string(tool->brew_formula)}, {}}, {});
  KAVIO_TRY_CHECK(ended);
  // An outer value with an empty inner one means the wait ran out while Homebrew was still
  // working, so neither success nor failure can be told yet.
  if (!*ended) {
    return std::unexpected(fmt::format("{} 卸载超时，Homebrew 仍在后台运行，结果会在 Kavio 下次启动时告知。", tool->name));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto outcome = toolbox_removal_outcome(*tool, **ended);
  if (outcome && sink) sink(fmt::format("{} 已卸载 ✓", tool->name));
  return outcome;
}

// One thing to copy: entry is both its name inside the backup folder and its label in the progress
// line. It is a view, so it must point at text that outlives the struct, as the literals below do.
struct PreserveSource {
  std::string_view entry;
  fs::path source;
};

// The user's data worth keeping before ~/.kavio or a tool's data goes.
std::vector<PreserveSource> preserve_sources() {
  const fs::path home = kavio_home_dir();
  return {{"Kavio-任务记录", home / "tasks.json"},
          {"Kavio-作图历史", home / "draw"},
          {"Kavio-视频历史", home / "video"},
          {"OpenClaw-工作数据", profile_home_dir() / ".vantor"}};
}

// The summary line, or the error that stops the whole removal.
std::expected<std::string, std::string> preserve_user_data(const ProgressSink& sink) {
  // The seconds give the backup folder its name; a negative clock reading becomes 0, hence
  // "backup-0".
  const std::int64_t secs = std::max<std::int64_t>(0, wall_clock_secs());
  const fs::path folder = profile_home_dir() / "Documents" / "Kavio 演示保留数据" / fmt::format("backup-{}", secs);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("创建历史数据备份目录失败: {}", ec.message()));
  std::uint64_t total = 0;
  int copied = 0;
  // The whole list is tried whichever id asked for the backup; sources that do not exist are
  // passed over.
  for (const auto& source : preserve_sources()) {
    if (!fs::exists(fs::symlink_status(source.source, ec))) continue;
    if (sink) sink(fmt::format("正在保留用户数据：{}", source.entry));
    auto bytes = preserve_copy(source.source, folder / source.entry, sink);
    // The first failed copy ends the backup, and footprint_remove_action then returns before it
    // has removed anything.
    KAVIO_TRY_CHECK(bytes);
    total += *bytes;
    ++copied;
  }
  if (copied == 0) {
    fs::remove(folder, ec);  // only when empty
    return std::string("未发现需要单独备份的历史数据");
  }
  // Integer division rounds down: 2,700,000 bytes show as 2 MB, and less than a million as 0 MB.
  return fmt::format("已保留 {} 份用户数据（{} MB）：{}", copied, total / 1'000'000, folder.string());
}

// Decides whether the chosen ids put user data at risk. Removing "tool-openclaw", for example,
// deletes the .vantor folder; a run with nothing but "mcp" makes no backup even when the user
// asked for one.
bool needs_preserve(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (id == "kavio-home" || id == "tool-openclaw" || id == "tool-clawx" || id == "tool-hermes" ||
        id == "tool-codex-app") {
      return true;
    }
  }
  return false;
}

}  // namespace

// Calls itself for each entry of a folder and adds up the bytes. The first error ends the whole
// copy, and what was copied until then stays in the target. Links are not followed, so the copy
// cannot leave the source tree through one or run in circles.
std::expected<std::uint64_t, std::string> preserve_copy(const fs::path& source, const fs::path& target,
                                                        const ProgressSink& sink) {
  std::error_code ec;
  const auto status = fs::symlink_status(source, ec);
  if (ec) return std::unexpected(fmt::format("读取历史数据失败（{}）: {}", source.string(), ec.message()));
  if (fs::is_regular_file(status)) {
    if (target.has_parent_path()) {
      fs::create_directories(target.parent_path(), ec);
      if (ec) return std::unexpected(fmt::format("创建备份目录失败: {}", ec.message()));
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("备份 {} 失败: {}", source.string(), ec.message()));
    auto size = fs::file_size(source, ec);
    // The copy has already succeeded, so an unreadable size merely lowers the reported total.
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;  // links, sockets, devices
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(fmt::format("创建备份目录失败: {}", ec.message()));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(fmt::format("读取目录失败（{}）: {}", source.string(), ec.message()));
  std::uint64_t sum = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("读取目录项失败: {}", ec.message()));
    const fs::path name = it->path().filename();
    if (skipped_when_preserving(name)) continue;
    auto bytes = preserve_copy(it->path(), target / name, sink);
    if (!bytes) return bytes;
    sum += *bytes;
  }
  // An iterator that fails to advance becomes the end iterator, so the loop stops as if the folder
  // were finished. This check tells the two apart; without it a partial copy would pass as
  // complete.
  if (ec) return std::unexpected(fmt::format("读取目录项失败: {}", ec.message()));
  // Each level tests its own sum: a subfolder of 150 MB reports itself, and the folder around it
  // reports again with its larger sum.
  if (sum > kProgressBytes && sink) sink(fmt::format("已备份 {} MB…", sum / 1'000'000));
  return sum;
}

// Maps one id to its removal and opens a log section for it first. "kavio-home" has no branch here
// and would end as an unknown id, so callers must handle it themselves, as remove_footprint_items
// does.
std::expected<std::string, std::string> remove_footprint_item(const std::string& id, const ProgressSink& progress) {
  topic_log_section(kCleanupTopic, fmt::format("清理项 id={}", id));
  const ProgressSink sink = cleanup_log_sink(progress);
  if (id == "skills-in-tools") return remove_skills_in_tools();
  if (id == "system-integration") return remove_system_integration(sink);
  if (id == "config-claude") return restore_official_configs("claude", sink);
  if (id == "config-codex") return restore_official_configs("codex", sink);
  if (id == "config-clawx") return restore_official_configs("clawx", sink);
  if (id == "config-hermes") return restore_official_configs("hermes", sink);
  if (id == "mcp") return remove_claude_connectors();
  if (id == "codex-proxy") return remove_codex_route();
  if (id == "tool-claude") return remove_tool_footprint(id, sink);
  if (id == "tool-codex") {
    if (auto profile = env_var("USERPROFILE")) {
      std::error_code ec;
      // The error code is dropped: a file that is absent or cannot be deleted does not stop the
      // removal that follows.
      fs::remove(fs::path(*profile) / "bin" / "codex.exe", ec);
    }
    return remove_tool_footprint(id, sink);
  }
  if (id == "tool-openclaw") return remove_ai_tool("openclaw", sink);
  if (id == "tool-hermes-cli") return remove_ai_tool("hermes", sink);
  // Nothing is removed for this id; the error carries the instructions for doing it by hand.
  if (id == "tool-ollama") return std::unexpected(ollama_uninstall_hint());
  // The four characters of "kit-" are cut off and the rest is the toolbox id: "kit-abc" looks up
  // "abc".
  if (id.starts_with("kit-")) return remove_capability_tool(std::string_view(id).substr(4), sink);
  return std::unexpected(fmt::format("未知清理项: {}", id));
}

// The position of "kavio-home" does not matter: for "kavio-home" then "mcp", outcome is called
// once, for "mcp", and the result is true. A failed item does not stop the later ones. outcome is
// called without a test, so it must not be empty.
bool remove_footprint_items(const std::vector<std::string>& ids, const ProgressSink& sink,
                            const FootprintOutcome& outcome) {
  bool remove_home = false;
  for (const auto& id : ids) {
    if (id == "kavio-home") {
      remove_home = true;
      continue;
    }
    outcome(id, remove_footprint_item(id, sink));
  }
  return remove_home;
}

// Runs in a fixed order: read the input, back up, remove the items, then arrange the removal of
// ~/.kavio. Entries of "ids" that are not strings are ignored, and a list left empty by that is an
// invalid input.
ActionResult footprint_remove_action(const json& input, const ProgressSink& progress) {
  std::vector<std::string> ids;
  bool preserve = false;
  if (input.is_object()) {
    if (auto it = input.find("ids"); it != input.end() && it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) ids.push_back(v.get<std::string>());
      }
    }
    if (auto it = input.find("preserve_user_data"); it != input.end() && it->is_boolean()) preserve = it->get<bool>();
  }
  if (ids.empty()) return std::unexpected(std::string("invalid_input: ids 不能为空"));
  auto send = [&](const std::string& line) {
    if (progress) progress(line);
  };

  // The backup has to come before the first removal, since the items themselves may delete the
  // folders it copies.
  if (preserve && needs_preserve(ids)) {
    auto summary = preserve_user_data(progress);
    KAVIO_TRY_CHECK(summary);
    send("✓ " + *summary);
  }

  // Item failures end as "✗" lines in the progress and do not turn the action's result into an
  // error.
  const bool remove_home = remove_footprint_items(ids, progress, [&](const std::string& id, const auto& done) {
    send(done ? "✓ " + *done : fmt::format("✗ {}：{}", id, done.error()));
  });
  if (remove_home) {
    send("正在安排：退出后彻底清理 ~/.kavio …");
    // If this fails the action returns the error instead of will_exit, so cmd_cleanup_run does not
    // end the application.
    KAVIO_TRY(uninstall_app(progress));
  }
  // True tells cmd_cleanup_run to end the process, which the scheduled deletion of the folder is
  // waiting for.
  return json{{"will_exit", remove_home}};
}

}  // namespace kavio
