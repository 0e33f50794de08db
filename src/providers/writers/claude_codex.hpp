#pragma once
// Pointing Claude Code and Codex at a model provider, and taking this system's
// entries out again for the provider `official`.
//
// Claude Code: five variables in the `env` object of ~/.claude/settings.json.
// Codex: config.toml in codex_home_dir() (CODEX_HOME, else ~/.codex) gets
// this system's head (model, model_provider) and its provider table; every other line of the user's file (MCP servers,
// projects, profiles, comments, other providers) is carried over as it was
// (the file's text is codex_config.hpp's). For chat-wire providers the key
// goes into auth.json beside it.
//
// Both read their files as the tools do (Claude Code's settings.json and
// Codex's auth.json as plain JSON, config.toml as TOML) and refuse one the
// tool could not read either, with the damaged_config text of config_write.hpp,
// before anything is written or backed up; a link is followed, and one that
// leads nowhere is refused the same way.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The file's text and where it lives: callers of the writer read it there.
#include "providers/codex_config.hpp"
#include "providers/config_record.hpp"
#include "providers/presets.hpp"

namespace kavio {

// `model` is the requested model as the caller got it; the writers apply
// effective_model / codex_effective_model themselves. A file that holds this
// system's entries without a record of them starts from the way back
// "official" would take without one (start_without_record).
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
// That a file may stand at `config` (Codex's config.toml): a folder or the
// like in its place stops a switch before anything is written.
std::expected<void, std::string> check_codex_config_in_place(const std::filesystem::path& config);

// The restores answer what they could not give back, as one line ("" when
// everything came back): the user's own values under the members this
// system sets, when neither its record nor a first backup says them.
std::expected<std::string, std::string> restore_claude_official();
// Codex: this system's values and tables (the route's included) leave
// config.toml, what the user or Codex changed while switched stays, and
// OPENAI_API_KEY leaves auth.json only when this system wrote it. A file an
// older version's route wrote whole gets its route backup back first, which
// is then spent. A config.toml that Codex could not read is left alone, and
// refused when it still holds this system's key or entries.
// Works on every folder of codex_homes_to_give_back(Open); an error about a
// folder CODEX_HOME no longer names says which folder it is.
std::expected<std::string, std::string> restore_codex_official();

// The Codex folders the way back ("official", the route's stop, the clean-up
// of backups) works on: Codex's folder now, unless CODEX_HOME names no folder,
// then each folder whose Codex files this system's record holds (open ones
// only, or any), wherever CODEX_HOME pointed when it wrote them. Empty only
// when CODEX_HOME names no folder and nothing is recorded elsewhere.
std::vector<std::filesystem::path> codex_homes_to_give_back(RecordedFiles which);

// The Codex route's way in and out of config.toml (`config`, wherever the
// route finds it), through the same editor and record as the switch: its
// provider table kCodexRouteProvider, and the model and provider set where
// Codex reads them; every other line of the user's stays as it was. A file an
// older version's route wrote whole is first taken back to the user's (its
// route backup with the servers added since), which the way back then
// returns to; that backup is spent.
std::expected<void, std::string> write_codex_route_table(const std::filesystem::path& config,
                                                         const CodexRouteTable& route);
// Gives config.toml back from the record when the route's table is among the
// values this system recorded there (untouched since: byte for byte; changed
// since: those changes kept). False when it is not (an older version's
// route, whose backup is its way back, or a file the route left).
std::expected<bool, std::string> restore_codex_route_table(const std::filesystem::path& config);

// config.toml's way back where this system holds no record of it (lost with
// ~/.kavio, damaged): the first backup byte for byte when it reads as TOML
// and the file holds nothing but this system's edits over it, else this
// system's tables (the route's included) and the model and provider naming
// them taken out. The reply names what could not be given back ("" when
// everything came back); a file Codex cannot read that still holds this
// system's entries is refused.
std::expected<std::string, std::string> restore_codex_config_without_record(const std::filesystem::path& config);

// Whether `text` (the content of the Codex configuration `config`) points
// Codex at a provider this system set up: the provider it names is a table
// this system's record says it wrote, the file holds the route's table, or an
// older version wrote its head into it.
bool codex_switched_by_kavio(const std::filesystem::path& config, std::string_view text);

// The route's backup of config.toml when it is a copy of the user's file
// (users_copy: a regular file, not empty, read by Codex's rules, not
// config.toml itself, holding none of this system's entries); nothing
// otherwise.
std::optional<std::string> codex_route_backup_text(const std::filesystem::path& config);

// The route's backup no longer describes what a stop should bring back (the
// route's block left config.toml): it is kept under a timestamped name
// ("<backup>.<seconds>"), never deleted and never used again.
void retire_codex_route_backup(const std::filesystem::path& config);

}  // namespace kavio
