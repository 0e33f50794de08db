#pragma once
// Points ClawX and the OpenClaw agent under it at a model provider: ClawX's
// provider file gets the account `kavio-zeplon` as its default, and both
// OpenClaw state folders get the custom provider `custom-kaviozep`.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// openclaw.json's paths, reading and writing.
#include "providers/openclaw_config.hpp"
#include "providers/presets.hpp"

namespace kavio {

inline constexpr const char* kClawxAccountId = "kavio-zeplon";
inline constexpr const char* kOpenclawProviderKey = "custom-kaviozep";
inline constexpr const char* kOpenclawProfileId = "custom-kaviozep:default";

// KAVIO_TEST_HOME/ClawX/clawx-providers.json, else
// $HOME/Library/Application Support/ClawX/clawx-providers.json.
std::filesystem::path clawx_providers_path();

// Writes ClawX's file, then both OpenClaw folders (openclaw_state_dirs). A
// failure in an OpenClaw folder does not fail the call (ClawX's own file has
// been written by then): it comes back as the text to show beside the result,
// and a folder whose openclaw.json does not parse keeps that file untouched.
// Every file is edited value by value, its other members and layout kept;
// ClawX's file and the user's OpenClaw files (~/.openclaw) through the record
// of this system's writes (config_record.hpp), each file a change of its own,
// so that restore_clawx_official can give them back: every value the switch
// sets there is in the record, the text commands (commands.text, where the
// user has no value of their own) included, and the folders it makes there
// (~/.openclaw itself, an agent's folder) are noted before they are made.
// This system's own OpenClaw home is its own: written without records.
std::expected<std::optional<std::string>, std::string> write_clawx_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::string& model);

// What write_clawx_config checks before it touches anything.
std::expected<void, std::string> check_clawx_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::string& model);

// One OpenClaw state folder: openclaw.json and every agent's models.json and
// auth-profiles.json (recorded, with the text commands, unless `dir` is this
// system's own OpenClaw home). An openclaw.json that OpenClaw could not read
// is left alone and the call fails; the agents' files that do not parse are
// kept aside first ("<name>.kavio-unreadable.<seconds>"), and the way back
// returns those bytes. Each agent's database files are deleted (unless ClawX
// may be running) so that OpenClaw builds them again: they are never given
// back.
std::expected<void, std::string> write_openclaw_config(const std::filesystem::path& dir,
                                                       const std::string& base_url,
                                                       const std::string& api_key, const std::string& model);

// For the built-in skills, which the user installs: sets commands.text in
// ~/.openclaw/openclaw.json when the key is missing. A plain write, not
// recorded: "official" keeps it, as a change of the user's. Where the text
// commands are on only because a switch turned them on, it notes that they
// are wanted, and the switch's way back turns them on again after it.
std::expected<void, std::string> enable_openclaw_text_commands();

// Gives ClawX's file and the user's OpenClaw files back from the record of
// this system's writes (untouched since: byte for byte; changed since: the
// changes kept and each value this system set holding what it held before;
// set aside because its program could not read it: those bytes). A file of
// which no record is left (~/.kavio removed, the record damaged) or that an
// older version wrote, and that still names this system's ids: the first
// backup (or no file, where there was none) when nothing but the switch's
// values differ from it, else those values back as the backup holds them;
// without a backup either, this system's own entries go (ClawX's account,
// the default moving to the first other account; OpenClaw's provider, the
// model naming it, the agents' provider and auth profile).
// Then each file given back loses the copies beside it (this system's
// backups, which hold the keys it wrote, its notes of files that were not
// there, a copy set aside whose bytes are back), and, when every OpenClaw
// file came back, the folders the switch made go where they are left empty.
// The reply is "已移除 ClawX 的zeplon云配置", then " · " and the files whose
// values from before this system's cannot be known, when there are any; an
// OpenClaw file that could not be given back is told after it
// (" · OpenClaw 配置未还原: …") without failing the call.
std::expected<std::string, std::string> restore_clawx_official();

// ClawX's file and the user's OpenClaw files that the writer records, for
// the clean-up of this system's traces.
std::vector<std::filesystem::path> clawx_config_files();

// The wall clock (lib/clock) as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string iso_timestamp_now();

}  // namespace kavio
