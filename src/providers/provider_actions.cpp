/*
 * Handles the requests that save, delete and restore a provider. Each handler checks its JSON
 * input and returns either an object with one key or a text with the reason for refusal. Deleting
 * a built-in provider only moves its id between the lists in the preferences, while deleting a
 * user's own removes it from the store. Delete and restore look the id up with blanks trimmed but
 * echo it as it came.
 */
#include "providers/provider_actions.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "lib/try.hpp"
#include "providers/provider_prefs.hpp"
#include "providers/user_providers.hpp"

namespace kavio {
namespace {

// A missing id, or one that is not a text, counts as empty.
std::string input_id(const nlohmann::json& input) {
  if (input.is_object()) {
    auto it = input.find("id");
    if (it != input.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// True when at least one copy was removed, which tells the callers whether the preferences need
// writing.
bool erase_all(std::vector<std::string>& list, const std::string& id) {
  return std::erase(list, id) > 0;
}

}  // namespace

ActionResult provider_save_action(const nlohmann::json& input) {
  // Stays null when the input has no provider, which leaves the verdict to provider_from_json.
  nlohmann::json provider;
  if (input.is_object()) {
    if (auto it = input.find("provider"); it != input.end()) provider = *it;
  }
  auto record = provider_from_json(provider);
  if (!record) {
    return std::unexpected(fmt::format("invalid_input: provider 字段不是合法的 ProviderPreset: {}", record.error()));
  }
  ProviderPreset saved = KAVIO_TRY(save_provider(std::move(*record)));
  // Action results carry their keys in ascending order.
  return nlohmann::json{{"saved", nlohmann::json(serialize_provider(saved))}};
}

ActionResult provider_delete_action(const nlohmann::json& input) {
  std::string id = input_id(input);
  std::string trimmed(trim_unicode(id));
  if (trimmed.empty()) return std::unexpected("provider id 不能为空");
  if (trimmed == "official") {
    return std::unexpected("「官方直连（还原）」不能移除 —— 它是还原成官方登录的出口，删了就没退路了");
  }
  if (is_builtin_provider_id(trimmed)) {
    // The id leaves shown as it enters hidden, so the two lists do not disagree. If it was already
    // hidden and not in shown, the edit returns false and nothing is written.
    KAVIO_TRY(update_provider_prefs([&](ListPrefs& prefs) {
      bool changed = erase_all(prefs.shown, trimmed);
      if (std::find(prefs.hidden.begin(), prefs.hidden.end(), trimmed) == prefs.hidden.end()) {
        prefs.hidden.push_back(trimmed);
        changed = true;
      }
      return changed;
    }));
  } else {
    auto users = load_user_providers();
    // An id that matches no user provider is not an error: nothing is deleted and the reply still
    // names it as removed.
    bool found = std::any_of(users.begin(), users.end(), [&](const auto& p) { return p.id == trimmed; });
    if (found) KAVIO_TRY(delete_user_provider(trimmed));
  }
  return nlohmann::json{{"removed", id}};
}

ActionResult provider_restore_action(const nlohmann::json& input) {
  std::string id = input_id(input);
  std::string trimmed(trim_unicode(id));
  if (!is_builtin_provider_id(trimmed)) {
    return std::unexpected(fmt::format("「{}」不是内置驱动，自定义供应商删除后需要重新添加", trimmed));
  }
  const auto& defaults = default_hidden_presets();
  KAVIO_TRY(update_provider_prefs([&](ListPrefs& prefs) {
    bool changed = erase_all(prefs.hidden, trimmed);
    // Leaving hidden is not enough for a preset hidden by default: list_providers keeps skipping
    // it until it is in shown or in use.
    if (std::find(defaults.begin(), defaults.end(), trimmed) != defaults.end() &&
        std::find(prefs.shown.begin(), prefs.shown.end(), trimmed) == prefs.shown.end()) {
      prefs.shown.push_back(trimmed);
      changed = true;
    }
    return changed;
  }));
  return nlohmann::json{{"restored", id}};
}

void bind_provider_actions() {
  bind_action("runtime.provider.save",
              [](const std::string&, json input, const ProgressSink&) { return provider_save_action(input); });
  bind_action("runtime.provider.delete",
              [](const std::string&, json input, const ProgressSink&) { return provider_delete_action(input); });
  bind_action("runtime.provider.restore",
              [](const std::string&, json input, const ProgressSink&) { return provider_restore_action(input); });
}

}  // namespace kavio
