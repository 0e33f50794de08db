#pragma once
// Pointing OpenCode, Crush, pi and Qwen Code at a model provider through their
// JSON settings, under the fixed provider id `kavio-zeplon` (Qwen Code: an
// entry marked by the variable KAVIO_ZEPLON_API_KEY), and taking those
// entries out again for the provider `official`.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/presets.hpp"

namespace kavio {

// `model` is the model to use as it is (the caller applies effective_model).
// The checks every writer of these four tools makes before touching anything
// (the provider has an OpenAI endpoint, the values can be written); `tool`
// names the tool in the error.
std::expected<void, std::string> check_tool_config(const ProviderPreset& preset, const std::string& key,
                                                   const std::string& model, std::string_view tool);
std::expected<void, std::string> write_opencode_config(const ProviderPreset& preset,
                                                       const std::string& key,
                                                       const std::string& model);
std::expected<void, std::string> write_crush_config(const ProviderPreset& preset,
                                                    const std::string& key,
                                                    const std::string& model);
std::expected<void, std::string> write_pi_config(const ProviderPreset& preset,
                                                 const std::string& key, const std::string& model);
std::expected<void, std::string> write_qwen_settings(const ProviderPreset& preset,
                                                     const std::string& key,
                                                     const std::string& model);

std::expected<void, std::string> restore_opencode_official();
std::expected<void, std::string> restore_crush_official();
std::expected<void, std::string> restore_pi_official();
std::expected<void, std::string> restore_qwen_official();

std::filesystem::path opencode_config_path();
std::filesystem::path crush_config_path();
std::filesystem::path pi_models_path();
std::filesystem::path pi_settings_path();
std::filesystem::path qwen_settings_path();

// Sets `value` at the nested key path; every non-object on the way (the root
// included) becomes an empty object first.
void json_set_path(nlohmann::ordered_json& root, const std::vector<std::string>& keys,
                   nlohmann::ordered_json value);

// True unless the entry's envKey is the text "KAVIO_ZEPLON_API_KEY".
bool is_foreign_qwen_provider(const nlohmann::ordered_json& entry);

namespace detail {
// Another program's JSON settings, read leniently and in their own member
// order; nothing when the file is missing, unreadable or not JSON.
std::optional<nlohmann::ordered_json> read_json_config(const std::filesystem::path& path);
}  // namespace detail

}  // namespace kavio
