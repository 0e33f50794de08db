#pragma once
// The 13 skills the program carries for AI agents (a SKILL.md each, some with
// a README.md, and small Node.js and Python scripts), compiled in from
// resources/skills and released byte for byte: into ~/.kavio/skills, into the
// skills folders of the AI tools found under the home folder, and on request
// into a folder the user picks. Releases overwrite whole files and never
// delete anything; removing the released folders is the cleanup's business
// (builtin_skill_names).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/embedded_files.hpp"
#include "lib/json.hpp"

#include "actions/actions.hpp"

namespace kavio {

// One file of a skill: its path inside the skill's folder and its bytes.
struct SkillFileText {
  std::string_view path;
  std::string_view text;
};
struct SkillEntry {
  std::string_view name;  // also the folder name
  std::span<const SkillFileText> files;
};

// Every file of resources/skills, as "<skill>/<path inside it>", sorted.
std::span<const EmbeddedFile> skill_files();

// The skills in their fixed order (the order of every export); SKILL.md is
// each skill's first file.
std::span<const SkillEntry> builtin_skill_table();
std::vector<std::string> builtin_skill_names();

// The home the skills are released under: USERPROFILE, else HOME, else ".".
std::filesystem::path skills_user_home();
// <home>/.kavio/skills
std::filesystem::path default_skills_dir();

// Writes every skill into `target` (default_skills_dir() when none): the
// folder target/<skill> and each of its files, replacing older copies. The
// path of target/kavio-aigc, or the first failure ("创建技能包目录失败: …",
// "写入 <path> 失败: …"); skills written before it stay.
std::expected<std::filesystem::path, std::string> export_builtin_skills(
    const std::optional<std::filesystem::path>& target = std::nullopt);

// One AI tool's skills folder that received the skills.
struct SkillPackTarget {
  std::string tool;  // "Claude Code", "OpenClaw/ClawX", "pi（Agent Skills 标准目录）"
  std::string path;  // the kavio-aigc folder written there
  bool experimental = false;
};
// {"tool","path","experimental"}
ordered_json skill_pack_target_to_json(const SkillPackTarget& target);

// Exports into `skills_dir`, logs "<label> ✓ → <path>" or "<label> ✗ <error>"
// to the "skillpack" topic, and adds a record on success.
void install_skills_into(std::vector<SkillPackTarget>& records, std::string_view label,
                         const std::filesystem::path& skills_dir);
// Into ~/.claude/skills, ~/.openclaw/skills and ~/.agents/skills (pi), each
// when its tool is there; the records of those that worked, in that order.
std::vector<SkillPackTarget> install_skill_packs_into_tools();

// The self-test switches: `args` is the whole command line; the exit status
// is returned. --skillpack-test [root] [result file] exports and checks every
// file; --skillpack-install-test installs into the tools below HOME, and
// refuses (status 2, nothing written) unless HOME is a throw-away folder.
int run_skillpack_test(const std::vector<std::string>& args);
int run_skillpack_install_test(const std::vector<std::string>& args);

// The action runtime.skillpack.install: {"default_dir", "installed"}.
ActionResult run_skillpack_install();

// The start-up job: waits `delay`, then releases into ~/.kavio/skills and the
// tools' folders; reports nothing.
void install_builtin_skills(std::chrono::milliseconds delay = std::chrono::seconds(5));

// The folder chooser of export_skill_pack: the chosen folder, or nothing when
// the user cancelled (or no chooser could be shown).
using FolderChooser = std::function<std::optional<std::filesystem::path>()>;
// Replaces the chooser (tests); an empty function puts the default back: the
// desktop's own chooser program (zenity, else kdialog), nothing when neither is there.
void set_skill_folder_chooser(FolderChooser chooser);
// Shows a released folder to the user (the desktop opener by default).
using FolderRevealer = std::function<void(const std::filesystem::path&)>;
void set_skill_folder_revealer(FolderRevealer revealer);

// The body of export_skill_pack: `dest` when it is not blank, else the
// folder the user picks, else default_skills_dir(); exports there, shows the
// kavio-aigc folder (failure ignored) and gives its path.
std::expected<std::filesystem::path, std::string> export_skill_pack_job(const std::optional<std::string>& dest);

}  // namespace kavio
