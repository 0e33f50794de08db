#pragma once
// The catalog actions that change the provider store and the list preferences.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"

namespace kavio {

// runtime.provider.save: {"provider": {...}} -> {"saved": record}
ActionResult provider_save_action(const nlohmann::json& input);
// runtime.provider.delete: {"id"} -> {"removed": id}. Presets are only hidden.
ActionResult provider_delete_action(const nlohmann::json& input);
// runtime.provider.restore: {"id"} -> {"restored": id}. Presets only.
ActionResult provider_restore_action(const nlohmann::json& input);

// Binds the three actions above into the catalog; called once at start-up.
void bind_provider_actions();

}  // namespace kavio
