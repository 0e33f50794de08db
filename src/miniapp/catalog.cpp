// The installed mini-apps' declared actions as entries of the action catalog.
#include <nlohmann/json.hpp>

#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 600000;

const json* at_pointer(const json& object, const char* pointer) {
  try {
    const json& v = object.at(json::json_pointer(pointer));
    return &v;
  } catch (const json::exception&) {
    return nullptr;
  }
}

std::string text_or(const json& object, const char* pointer, std::string fallback) {
  const json* v = at_pointer(object, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

bool flag_or_false(const json& object, const char* pointer) {
  const json* v = at_pointer(object, pointer);
  return v && v->is_boolean() && v->get<bool>();
}

ActionSpec spec_of(const json& action) {
  ActionSpec spec;
  spec.id = action["id"].get<std::string>();
  spec.title = text_or(action, "/title", "");
  spec.description = text_or(action, "/description", "");
  spec.effect = text_or(action, "/effects/class", "external");
  spec.confirmation = text_or(action, "/effects/confirmation", "never");
  spec.idempotent = flag_or_false(action, "/execution/idempotent");
  spec.progress_events = flag_or_false(action, "/execution/progress_events");
  spec.timeout_ms = kDefaultTimeoutMs;
  // Negative or fractional timeouts count as absent.
  if (const json* timeout = at_pointer(action, "/execution/timeout_ms")) {
    if (timeout->is_number_unsigned()) spec.timeout_ms = timeout->get<std::uint64_t>();
  }
  if (auto it = action.find("input_schema"); it != action.end()) spec.input_schema = *it;
  if (auto it = action.find("output_schema"); it != action.end()) spec.output_schema = *it;
  if (auto it = action.find("bindings"); it != action.end()) spec.bindings = *it;
  return spec;
}

// The declared action with that id, from the first enabled app (in listing
// order) that declares it.
std::optional<json> declared_action(const std::string& id) {
  for (const auto& info : list_installed_miniapps()) {
    if (!info.enabled) continue;
    if (std::find(info.actions.begin(), info.actions.end(), id) == info.actions.end()) continue;
    auto dir = read_miniapp_manifest_file(info.id);
    if (!dir) continue;
    auto loaded = load_miniapp_manifest(*dir);
    if (!loaded) continue;
    for (const auto& action : loaded->parity["actions"]) {
      if (action.is_object() && action.contains("id") && action["id"] == id) return action;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ActionSpec> miniapp_action_specs() {
  std::vector<ActionSpec> specs;
  for (const auto& info : list_installed_miniapps()) {
    if (!info.enabled) continue;
    auto dir = read_miniapp_manifest_file(info.id);
    if (!dir) continue;
    auto loaded = load_miniapp_manifest(*dir);
    if (!loaded) continue;
    auto actions = loaded->parity.find("actions");
    if (actions == loaded->parity.end() || !actions->is_array()) continue;
    for (const auto& action : *actions) {
      if (!action.is_object() || !action.contains("id") || !action["id"].is_string()) continue;
      specs.push_back(spec_of(action));
    }
  }
  return specs;
}

ActionResult run_miniapp_action_entry(const std::string& id, json input, const ProgressSink&) {
  // Only the enabled apps' actions are in the catalog; a disabled app's id
  // named on the command line is unknown here.
  if (!declared_action(id)) return std::unexpected(fmt::format("unknown_action: {}", id));
  return run_miniapp_action_headless(id, input);
}

}  // namespace kavio
