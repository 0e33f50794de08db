/*
 * Groups the files compiled into the program by skill, then writes them to disk wherever they are
 * wanted. The grouping is built on first use and read through builtin_skill_table(). The start-up
 * job, the tool installs and the user's export all write through export_builtin_skills, which
 * stops at the first failure. The user's export takes its folder from the argument, else a
 * chooser, else the default, and reveals the result. The chooser and revealer hooks may be
 * replaced while jobs run, so one mutex guards both.
 */
#include "skills/builtin_skills.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "providers/writers/openclaw.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSkillpackTopic = "skillpack";

// The skills in the order every export and listing uses.
constexpr std::array<std::string_view, 13> kSkillOrder = {
    "kavio-aigc", "kavio-vision",      "kavio-teamwork",    "kavio-web", "kavio-ppt",    "kavio-docx", "kavio-xlsx",
    "kavio-office-read", "kavio-office-edit", "kavio-cad", "kavio-mail", "kavio-browse", "kavio-pdf",
};

// Each skill's files from the carried folder: SKILL.md first, then the rest
// in path order.
struct SkillTable {
  // Owns the vectors that the spans in `entries` point into; a copied table would still refer to
  // the original's vectors.
  std::array<std::vector<SkillFileText>, kSkillOrder.size()> files;
  std::array<SkillEntry, kSkillOrder.size()> entries;

  SkillTable() {
    for (std::size_t i = 0; i < kSkillOrder.size(); ++i) {
      // The trailing slash makes the match cover a whole folder name. "kavio-pdf/SKILL.md" matches
      // "kavio-pdf/" and is stored as "SKILL.md"; a folder such as "kavio-pdf2" would not match.
      const std::string prefix = fmt::format("{}/", kSkillOrder[i]);
      std::vector<SkillFileText>& own = files[i];
      for (const EmbeddedFile& file : skill_files()) {
        if (!file.path.starts_with(prefix)) continue;
        const std::string_view inside = file.path.substr(prefix.size());
        own.push_back({inside, file.bytes});
      }
      // A stable partition moves SKILL.md to the front and keeps the sorted order of the others.
      std::ranges::stable_partition(own, [](const SkillFileText& f) { return f.path == "SKILL.md"; });
      // The span is taken only once `own` is complete, since a later push_back could reallocate
      // and leave it dangling.
      entries[i] = {kSkillOrder[i], own};
    }
  }
};

const SkillTable& table() {
  static const SkillTable t;
  return t;
}

std::mutex g_hooks_mutex;
FolderChooser g_chooser;
FolderRevealer g_revealer;

// The desktop's own folder chooser program, when the session has a display.
std::optional<fs::path> choose_folder_with_desktop_program() {
  if (!env_var("DISPLAY") && !env_var("WAYLAND_DISPLAY")) return std::nullopt;
  const std::string path_value = env_var("PATH").value_or("");
  std::optional<Command> command;
  // Only one program is tried: cancelling zenity does not bring up kdialog.
  if (find_in_path("zenity", path_value)) {
    command.emplace("zenity", std::vector<std::string>{"--file-selection", "--directory", "--title=导出技能包到…"});
  } else if (find_in_path("kdialog", path_value)) {
    command.emplace("kdialog", std::vector<std::string>{"--getexistingdirectory", home_dir().string()});
  }
  if (!command) return std::nullopt;
  auto done = run_captured(*command);
  if (!done || done->exit_code != 0) return std::nullopt;
  // The program prints the path followed by a line end. Only trailing CR and LF are cut, so blanks
  // that belong to the folder's name survive.
  std::string chosen = done->out;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (chosen.empty()) return std::nullopt;
  return fs::path(chosen);
}

std::optional<fs::path> choose_folder() {
  FolderChooser chooser;
  {
    // The hook is copied under the lock and called after it is released: a dialog can stay open
    // for long, and a hook that called a setter would otherwise deadlock.
    std::lock_guard lock(g_hooks_mutex);
    chooser = g_chooser;
  }
  return chooser ? chooser() : choose_folder_with_desktop_program();
}

void reveal_folder(const fs::path& folder) {
  FolderRevealer revealer;
  {
    std::lock_guard lock(g_hooks_mutex);
    revealer = g_revealer;
  }
  if (revealer) {
    revealer(folder);
    return;
  }
  (void)open_with_default_app(folder.string());
}

bool is_ascii_blank(std::string_view text) {
  // Empty text counts as blank too. Other Unicode spaces, such as the full-width one, count as
  // text.
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::span<const SkillEntry> builtin_skill_table() { return table().entries; }

std::vector<std::string> builtin_skill_names() {
  std::vector<std::string> names;
  for (const auto& skill : builtin_skill_table()) names.emplace_back(skill.name);
  return names;
}

fs::path skills_user_home() { return home_dir(); }

fs::path default_skills_dir() { return skills_user_home() / ".kavio" / "skills"; }

std::expected<fs::path, std::string> export_builtin_skills(const std::optional<fs::path>& target) {
  const fs::path root = target ? *target : default_skills_dir();
  for (const auto& skill : builtin_skill_table()) {
    const fs::path folder = root / skill.name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Checked separately because `ec` can be clear while the path is no directory; the message
    // then gets a reason of its own.
    if (ec || !fs::is_directory(folder)) {
      const std::string reason = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
      return std::unexpected(fmt::format("创建技能包目录失败: {}", reason));
    }
    for (const auto& file : skill.files) {
      const fs::path path = folder / file.path;
      // This error is dropped; the write below decides whether the file counts as failed.
      std::error_code ignored;
      fs::create_directories(path.parent_path(), ignored);
      if (auto written = write_file_atomic(path, file.text); !written) {
        return std::unexpected(fmt::format("写入 {} 失败: {}", path.string(), written.error()));
      }
    }
  }
  return root / "kavio-aigc";
}

ordered_json skill_pack_target_to_json(const SkillPackTarget& target) {
  ordered_json o = ordered_json::object();
  o["tool"] = target.tool;
  o["path"] = target.path;
  o["experimental"] = target.experimental;
  return o;
}

void install_skills_into(std::vector<SkillPackTarget>& records, std::string_view label, const fs::path& skills_dir) {
  auto exported = export_builtin_skills(skills_dir);
  if (!exported) {
    topic_log(kSkillpackTopic, fmt::format("{} ✗ {}", label, exported.error()));
    return;
  }
  topic_log(kSkillpackTopic, fmt::format("{} ✓ → {}", label, exported->string()));
  records.push_back({std::string(label), exported->string(), false});
}

std::vector<SkillPackTarget> install_skill_packs_into_tools() {
  topic_log_section(kSkillpackTopic, "把 AI 技能包装进已装的工具");
  const fs::path home = skills_user_home();
  std::vector<SkillPackTarget> records;
  // With an error code, a folder that can't be examined counts as an absent tool instead of
  // throwing.
  std::error_code ec;
  if (fs::is_directory(home / ".claude", ec)) install_skills_into(records, "Claude Code", home / ".claude" / "skills");
  if (fs::is_directory(home / ".openclaw", ec)) {
    install_skills_into(records, "OpenClaw/ClawX", home / ".openclaw" / "skills");
  }
  // pi also counts as present by its command alone, and its skills go below ~/.agents, which the
  // export creates if needed.
  if (fs::is_directory(home / ".pi", ec) || command_exists("pi")) {
    install_skills_into(records, "pi（Agent Skills 标准目录）", home / ".agents" / "skills");
  }
  return records;
}

ActionResult run_skillpack_install() {
  auto default_dir = export_builtin_skills();
  KAVIO_TRY_CHECK(default_dir);
  // A tool whose export failed is logged and left out of the list; the action still succeeds.
  const auto records = install_skill_packs_into_tools();
  (void)enable_openclaw_text_commands();
  json installed = json::array();
  for (const auto& r : records) {
    installed.push_back(json{{"tool", r.tool}, {"path", r.path}, {"experimental", r.experimental}});
  }
  return json{{"default_dir", default_dir->string()}, {"installed", std::move(installed)}};
}

void install_builtin_skills(std::chrono::milliseconds delay) {
  // Blocks the calling thread for the whole delay. Unlike run_skillpack_install, the tools are
  // then served even if the default export failed.
  std::this_thread::sleep_for(delay);
  (void)export_builtin_skills();
  (void)install_skill_packs_into_tools();
}

void set_skill_folder_chooser(FolderChooser chooser) {
  // A job that already copied the old hook may still call it after this returns, so whatever that
  // hook captured must live on.
  std::lock_guard lock(g_hooks_mutex);
  g_chooser = std::move(chooser);
}

void set_skill_folder_revealer(FolderRevealer revealer) {
  std::lock_guard lock(g_hooks_mutex);
  g_revealer = std::move(revealer);
}

std::expected<fs::path, std::string> export_skill_pack_job(const std::optional<std::string>& dest) {
  fs::path target;
  if (dest && !is_ascii_blank(*dest)) {
    // The text is used untrimmed, and a relative path resolves against the current directory.
    target = fs::path(*dest);
  } else if (auto chosen = choose_folder(); chosen && !chosen->empty()) {
    target = *chosen;
  } else {
    // Cancelling the chooser also ends here, so the export still takes place.
    target = default_skills_dir();
  }
  auto exported = export_builtin_skills(target);
  KAVIO_TRY_CHECK(exported);
  reveal_folder(*exported);
  return *exported;
}

}  // namespace kavio
