#pragma once
// Model providers: the six built-in presets and the user's own providers.
#include <optional>
#include <string>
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

}  // namespace kavio
