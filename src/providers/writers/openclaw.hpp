#pragma once
// Points ClawX and the OpenClaw agent under it at a model provider: ClawX's
// provider file gets the account `kavio-zeplon` as its default, and both
// OpenClaw state folders get the custom provider `custom-kaviozep`.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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
std::expected<std::optional<std::string>, std::string> write_clawx_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::string& model);

// What write_clawx_config checks before it touches anything.
std::expected<void, std::string> check_clawx_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::string& model);

// One OpenClaw state folder: openclaw.json and every agent's models.json and
// auth-profiles.json. An openclaw.json that does not parse is left alone and
// the call fails; the agents' files that do not parse are kept aside first.
std::expected<void, std::string> write_openclaw_config(const std::filesystem::path& dir,
                                                       const std::string& base_url,
                                                       const std::string& api_key, const std::string& model);

// Sets commands.text in ~/.openclaw/openclaw.json when the key is missing.
std::expected<void, std::string> enable_openclaw_text_commands();

// Takes this system's account out of ClawX's file; the reply is the message
// "已移除 ClawX 的zeplon云配置".
std::expected<std::string, std::string> restore_clawx_official();

// The wall clock (lib/clock) as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string iso_timestamp_now();

}  // namespace kavio
