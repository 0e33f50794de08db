#pragma once
// Model providers: the six built-in presets and the user's own providers.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

struct ProviderPreset {
  std::string id;
  std::string name;
  std::string summary;
  std::string openai_base;
  std::optional<std::string> anthropic_base;
  std::string model;
  std::string small_model;
  std::string codex_model;
  std::string codex_wire_api;  // "chat" or "responses"
  std::string key_url;
  std::string key_hint;
  bool builtin_recharge = false;
  bool recommended = false;
  bool builtin = false;
  std::string api_key;
};

// The 15 members in declared order (anthropic_base null when absent).
nlohmann::ordered_json provider_json(const ProviderPreset& p);

std::vector<ProviderPreset> provider_presets();
// Presets then user providers; lookup by exact id.
std::vector<ProviderPreset> all_providers();
std::optional<ProviderPreset> find_provider(const std::string& id);
// Same lookup; the error is "未知驱动 {id}", followed by where the user's
// copy went when the provider vanished with a damaged providers.json.
std::expected<ProviderPreset, std::string> require_provider(const std::string& id);

bool is_builtin_provider_id(std::string_view id);
// Presets listed only when the user added them back or a tool uses them.
const std::vector<std::string>& default_hidden_presets();
// Providers whose id a Codex `model_provider` line may be taken at its word for.
const std::vector<std::string>& codex_trusted_provider_ids();

// The maker's cloud: its domain (matched in base URLs and stale accounts), the
// API endpoint without path, and the web site.
std::string_view maker_cloud_domain();
std::string_view maker_cloud_api();
std::string_view maker_site();
// The zeplon preset's codex_model, else "deepseek-v4-flash-codex".
std::string cloud_codex_model();

}  // namespace kavio
