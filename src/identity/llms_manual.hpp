#pragma once
// The manual this system publishes about itself for other AI tools:
// ~/.kavio/llms.txt (who it is, how to call it, what it can do, recipes,
// where to look when something fails, which credentials exist) and
// llms-full.txt (every action's signature). Rendered from the identity, the
// live action registry and the built-in skills, and replaced whole on every
// regeneration. Credential values never reach it: only their names.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "identity/identity.hpp"
#include "skills/builtin_skills.hpp"

namespace kavio {

inline constexpr std::string_view kManualFormatVersion = "1.0.0";

struct SkillSummary {
  std::string name;
  std::string description;
};

// Name and description from each skill's SKILL.md front matter, in table
// order; a skill without SKILL.md or without a description is left out, a
// missing name is the folder's.
std::vector<SkillSummary> builtin_skill_summaries(std::span<const SkillEntry> table);

// "write" unless the registry action's effects.class is a text.
std::string entry_effect_class(const json& action);
// One action of the registry document: title line, description, warnings,
// and in the full form its input and output schemas.
std::string render_action_entry(const json& action, bool full);
// The action section: counts, then the read and the write group.
std::string render_action_table(const json& registry, bool full);

// The two texts; render_llms_manual writes them.
std::string render_llms_txt(const Identity& identity, const json& registry, std::span<const SkillSummary> skills,
                            std::span<const SecretSummary> secrets);
std::string render_llms_full_txt(const Identity& identity, const json& registry);

// Renders and writes <home>/llms.txt, then <home>/llms-full.txt; the two
// paths, or the first error ("create <home>: …" or write_text_atomic's).
// Regenerations within one process take turns, so the two files always come
// from the same one.
std::expected<std::vector<std::filesystem::path>, std::string> render_llms_manual(const std::filesystem::path& home,
                                                                                  const Identity& identity,
                                                                                  const json& registry,
                                                                                  std::span<const SkillSummary> skills);

// The manual of this machine now: ~/.kavio, its stored identity, the live
// catalog's registry document and the built-in skills.
std::expected<std::vector<std::filesystem::path>, std::string> regenerate_manual();

// The start-up job: regenerate_manual, then one line to the topic log
// "identity" ("说明书已生成: …" or "说明书生成失败: …").
void regenerate_manual_on_start();

}  // namespace kavio
