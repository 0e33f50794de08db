#pragma once
// How the user arranged the provider list: presets removed from it, default-
// hidden presets added back, and the order. Kept in ~/.kavio/provider-prefs.json.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/presets.hpp"

namespace kavio {

struct ListPrefs {
  std::vector<std::string> hidden;
  std::vector<std::string> shown;
  std::vector<std::string> order;
  friend bool operator==(const ListPrefs&, const ListPrefs&) = default;
};

std::filesystem::path provider_prefs_path();
// Three empty lists when the file is missing, unreadable or not such an object.
ListPrefs load_provider_prefs();
std::expected<void, std::string> save_provider_prefs(const ListPrefs& prefs);
// Loads, lets `change` edit the record and saves it when `change` returns true;
// changes made at the same time, in this process or another Kavio process,
// never overwrite one another. A record that cannot be read is moved aside
// (`provider-prefs.json.broken-<seconds>`) by the save that replaces it.
std::expected<void, std::string> update_provider_prefs(const std::function<bool(ListPrefs&)>& change);

// The list the page shows: presets then user providers, minus hidden presets and
// default-hidden ones neither shown nor in use, stably sorted by `order`.
std::vector<ProviderPreset> list_providers();
// Each record with its 15 members in declared order.
nlohmann::ordered_json serialize_provider_preset(const std::vector<ProviderPreset>& list);

// Page commands.
std::vector<std::string> hidden_providers();
std::vector<ProviderPreset> addable_providers();
std::expected<void, std::string> set_provider_order(const std::vector<std::string>& ids);

}  // namespace kavio
