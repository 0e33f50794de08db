#include "app/provider_commands.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/action_bridge.hpp"
#include "app/commands.hpp"
#include "device/device.hpp"
#include "lib/text.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/provider_prefs.hpp"

namespace kavio {
namespace {

// Sets input[key] when the optional argument was given (never as null).
template <class T>
std::expected<void, std::string> put_optional(const CommandArgs& args, std::string_view arg, json& input,
                                              const char* key) {
  auto value = args.template get_optional<T>(arg);
  if (!value) return std::unexpected(value.error());
  if (*value) input[key] = **value;
  return {};
}

CommandReply cmd_get_driver_status(const CommandCall&) { return run_inspect_action("runtime.driver.inspect"); }

CommandReply cmd_apply_provider(const CommandCall& call) {
  auto provider = call.args.get<std::string>("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto key = call.args.get<std::string>("apiKey");
  if (!key) return std::unexpected(key.error());
  auto targets = call.args.get<std::vector<std::string>>("targets");
  if (!targets) return std::unexpected(targets.error());
  json input{{"provider_id", *provider}, {"api_key", *key}, {"targets", *targets}};
  if (auto m = put_optional<std::string>(call.args, "model", input, "model"); !m) return std::unexpected(m.error());
  auto result = run_write_action("runtime.driver.apply", std::move(input));
  if (!result) return result;
  return action_result_field(std::move(*result), "applied", json::object());
}

CommandReply cmd_apply_zeplon_everywhere(const CommandCall& call) {
  json input = json::object();
  for (auto [arg, key] : {std::pair{"providerId", "provider_id"}, {"apiKey", "api_key"}, {"model", "model"}}) {
    if (auto m = put_optional<std::string>(call.args, arg, input, key); !m) return std::unexpected(m.error());
  }
  if (auto m = put_optional<std::vector<std::string>>(call.args, "targets", input, "targets"); !m) {
    return std::unexpected(m.error());
  }
  return run_write_action("runtime.driver.apply_everywhere", std::move(input));
}

CommandReply cmd_clawx_running(const CommandCall&) {
  return action_result_field(run_inspect_action("runtime.clawx.inspect"), "running", false);
}

CommandReply cmd_apply_clawx_managed(const CommandCall& call) {
  auto provider = call.args.get<std::string>("providerId");
  if (!provider) return std::unexpected(provider.error());
  json input{{"provider_id", *provider}};
  if (auto m = put_optional<std::string>(call.args, "apiKey", input, "api_key"); !m) return std::unexpected(m.error());
  if (auto m = put_optional<std::string>(call.args, "model", input, "model"); !m) return std::unexpected(m.error());
  auto result = run_confirmed_action(call.app, "kavio:clawx_config", "runtime.clawx.apply_managed", std::move(input));
  if (!result) return result;
  return action_result_field(std::move(*result), "applied", json::object());
}

CommandReply cmd_save_provider(const CommandCall& call) {
  auto provider = call.args.get<json>("provider");
  if (!provider) return std::unexpected(provider.error());
  auto result = run_write_action("runtime.provider.save", json{{"provider", *provider}});
  if (!result) return result;
  return action_result_field(std::move(*result), "saved", json::object());
}

CommandBody id_write(const char* action) {
  return [action](const CommandCall& call) -> CommandReply {
    auto id = call.args.get<std::string>("id");
    if (!id) return std::unexpected(id.error());
    auto result = run_write_action(action, json{{"id", *id}});
    if (!result) return result;
    return json(nullptr);
  };
}

CommandReply cmd_list_providers(const CommandCall&) {
  return json(serialize_provider_preset(list_providers()));
}

CommandReply cmd_hidden_providers(const CommandCall&) { return json(hidden_providers()); }

CommandReply cmd_addable_providers(const CommandCall&) {
  return json(serialize_provider_preset(addable_providers()));
}

CommandReply cmd_set_provider_order(const CommandCall& call) {
  auto ids = call.args.get<std::vector<std::string>>("ids");
  if (!ids) return std::unexpected(ids.error());
  if (auto saved = set_provider_order(*ids); !saved) return std::unexpected(saved.error());
  return json(nullptr);
}

CommandReply cmd_codex_status(const CommandCall&) { return run_inspect_action("runtime.codex.inspect"); }

CommandReply cmd_hermes_browser_status(const CommandCall&) {
  return run_inspect_action("runtime.hermes_browser.inspect");
}

// The members the switch handled, without the null ones: the tray reads
// "has an entry" as "is present".
json handled_members(const ApplyResult& r) {
  json all = apply_result_json(r);
  json out = json::object();
  for (auto& [k, v] : all.items()) {
    if (!v.is_null()) out[k] = v;
  }
  return out;
}

}  // namespace

void register_provider_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_command("get_driver_status", cmd_get_driver_status);
    register_command("apply_provider", cmd_apply_provider);
    register_command("apply_zeplon_everywhere", cmd_apply_zeplon_everywhere);
    register_command("clawx_running", cmd_clawx_running);
    register_command("apply_clawx_managed", cmd_apply_clawx_managed);
    register_command("add_provider", cmd_save_provider);
    register_command("update_provider", cmd_save_provider);
    register_command("delete_provider", id_write("runtime.provider.delete"));
    register_command("restore_provider", id_write("runtime.provider.restore"));
    register_command("codex_status", cmd_codex_status);
    register_command("hermes_browser_status", cmd_hermes_browser_status);
    register_command("list_providers", cmd_list_providers);
    register_command("hidden_providers", cmd_hidden_providers);
    register_command("addable_providers", cmd_addable_providers);
    register_command("set_provider_order", cmd_set_provider_order);
  });
}

TrayDrivers make_tray_drivers(std::function<std::expected<std::string, std::string>()> key_source) {
  TrayDrivers d;
  d.list_providers = [] { return list_providers(); };
  d.current_claude_driver = [] {
    auto status = read_driver_status();
    auto it = status.active.find("claude");
    return it == status.active.end() ? std::string() : it->second;
  };
  d.clawx_installed = [] { return clawx_app_installed(); };
  d.device_key = key_source;
  d.apply_provider_to_tools = [key_source](const std::string& provider_id, const std::string& key,
                                           const std::optional<std::string>& model,
                                           const std::vector<std::string>& tools) -> std::expected<json, std::string> {
    std::string used = key;
    // The tray hands an empty key over when it could not read the device key;
    // writing that into every tool would break them all while announcing
    // success, so the cloud switch asks again and fails with the reason.
    if (provider_id == "zeplon" && trim_unicode(used).empty()) {
      auto fresh = key_source ? key_source() : std::expected<std::string, std::string>(std::unexpected(std::string("设备 Key 功能还没有装进当前版本")));
      if (!fresh) return std::unexpected(fresh.error());
      used = std::move(*fresh);
    }
    auto applied = apply_provider_to_tools(provider_id, used, model, tools);
    if (!applied) return std::unexpected(applied.error());
    return handled_members(*applied);
  };
  d.auto_enable_codex_route = [](const std::string& provider_id, const std::optional<std::string>& model) {
    return start_codex_route_if_wanted(provider_id, model);
  };
  return d;
}

void wire_tray_drivers() { set_tray_drivers(make_tray_drivers([] { return device_key(); })); }

}  // namespace kavio
