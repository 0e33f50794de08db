#pragma once
// Pointing Claude Code and Codex at a model provider, and taking this system's
// entries out again for the provider `official`.
//
// Claude Code: five variables in the `env` object of ~/.claude/settings.json.
// Codex: ~/.codex/config.toml gets this system's head (model, model_provider)
// and its provider table; every other line of the user's file (MCP servers,
// projects, profiles, comments, other providers) is carried over as it was
// (the file's text is codex_config.hpp's). For chat-wire providers the key
// goes into ~/.codex/auth.json.
//
// Both read their files as the tools do (Claude Code's settings.json and
// Codex's auth.json as plain JSON, config.toml as TOML) and refuse one the
// tool could not read either, with the damaged_config text of config_write.hpp,
// before anything is written or backed up; a link is followed, and one that
// leads nowhere is refused the same way.
#include <expected>
#include <optional>
#include <string>

// The file's text and where it lives: callers of the writer read it there.
#include "providers/codex_config.hpp"
#include "providers/presets.hpp"

namespace kavio {

// `model` is the requested model as the caller got it; the writers apply
// effective_model / codex_effective_model themselves.
std::expected<void, std::string> write_claude_settings(const ProviderPreset& preset,
                                                       const std::string& api_key,
                                                       const std::optional<std::string>& model);
std::expected<void, std::string> write_codex_config(const ProviderPreset& preset,
                                                    const std::string& api_key,
                                                    const std::optional<std::string>& model);
// What each writer checks before it touches anything (the provider fits the
// tool, its values can be written, the file can be read), for a caller that
// must know every tool can be written before it writes the first.
std::expected<void, std::string> check_claude_settings(const ProviderPreset& preset, const std::string& api_key,
                                                       const std::optional<std::string>& model);
std::expected<void, std::string> check_codex_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::optional<std::string>& model);

std::expected<void, std::string> restore_claude_official();
// Codex: this system's head and tables (the route's block included, its
// backup brought back first) leave config.toml, what the user added while
// switched stays, and OPENAI_API_KEY leaves auth.json only when this system
// wrote it. The route's backup is spent afterwards. A config.toml that Codex
// could not read is left alone, and refused when it still holds this
// system's lines.
std::expected<void, std::string> restore_codex_official();

// Whether `text` (the content of the Codex configuration `config`) points
// Codex at a provider this system set up: the provider it names is a table
// this system's record says it wrote, or the file is one the route (or an
// older version) wrote whole.
bool codex_switched_by_kavio(const std::filesystem::path& config, std::string_view text);

// The route's backup no longer describes what a stop should bring back (the
// route's block left config.toml): it is kept under a timestamped name
// ("<backup>.<seconds>"), never deleted and never used again.
void retire_codex_route_backup(const std::filesystem::path& config);

}  // namespace kavio
