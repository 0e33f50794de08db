/*
 * Connects the provider page's commands to the work behind them. A handler takes its arguments out
 * of the call, renames them from the page's camelCase to the snake_case keys of an action's input,
 * runs that action by name and shapes its result into the reply; a few handlers call the provider
 * store or the gateway helpers directly. A missing or mistyped required argument ends the command
 * before its action runs. wire_providers ties it together at start-up: it registers the commands,
 * binds the actions they name, and sets the tray section and the start-up job.
 */
#include "providers/commands.hpp"

#include <nlohmann/json.hpp>

#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/try.hpp"
#include "providers/apply_everywhere.hpp"
#include "providers/clawx_apply.hpp"
#include "providers/device_key.hpp"
#include "providers/openclaw_gateway.hpp"
#include "providers/provider_actions.hpp"
#include "providers/tray_switch.hpp"
#include "device/device.hpp"
#include "lib/text.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/provider_prefs.hpp"
#include "providers/provider_test_commands.hpp"

namespace kavio {
namespace {

// Sets input[key] when the optional argument was given (never as null).
template <class T>
std::expected<void, std::string> put_optional(const CommandArgs& args, std::string_view arg, json& input,
                                              const char* key) {
  // Two layers: the outer one fails when the argument cannot be read, the inner one is empty when
  // it was not given. An empty one leaves `input` without the key.
  auto value = args.template get_optional<T>(arg);
  KAVIO_TRY_CHECK(value);
  if (*value) input[key] = **value;
  return {};
}

CommandReply cmd_get_driver_status(const CommandCall&) { return run_inspect_action("runtime.driver.inspect"); }

// A switch's reply to the page: the result text per tool ("applied", as
// always), and beside them "answers", each tool's outcome with its notes
// apart, which the page shows as they are.
CommandReply applied_with_answers(CommandReply result) {
  // A failed action has no fields to take apart, so its error goes to the page unchanged.
  if (!result) return result;
  // Read while the result is still whole: the next line moves it away, so the two cannot be
  // swapped.
  json answers = action_result_field(*result, "answers", nullptr);
  json applied = action_result_field(std::move(*result), "applied", json::object());
  // With applied {"codex": "ok"} and answers {"codex": {...}} the page gets {"codex": "ok",
  // "answers": {"codex": {...}}}. Without an answers object, the reply is the plain map per tool.
  if (applied.is_object() && answers.is_object()) applied["answers"] = std::move(answers);
  return applied;
}

CommandReply cmd_apply_provider(const CommandCall& call) {
  auto provider = call.args.get<std::string>("providerId");
  KAVIO_TRY_CHECK(provider);
  auto key = call.args.get<std::string>("apiKey");
  KAVIO_TRY_CHECK(key);
  auto targets = call.args.get<std::vector<std::string>>("targets");
  KAVIO_TRY_CHECK(targets);
  json input{{"provider_id", *provider}, {"api_key", *key}, {"targets", *targets}};
  KAVIO_TRY(put_optional<std::string>(call.args, "model", input, "model"));
  return applied_with_answers(run_write_action("runtime.driver.apply", std::move(input)));
}

CommandReply cmd_apply_zeplon_everywhere(const CommandCall& call) {
  // Starts as an object because every argument here is optional: with none given the action
  // receives {} and not null.
  json input = json::object();
  // The first element spells out std::pair, which fixes the type that the bare braces after it
  // convert to.
  for (auto [arg, key] : {std::pair{"providerId", "provider_id"}, {"apiKey", "api_key"}, {"model", "model"}}) {
    KAVIO_TRY(put_optional<std::string>(call.args, arg, input, key));
  }
  KAVIO_TRY(put_optional<std::vector<std::string>>(call.args, "targets", input, "targets"));
  // The action's result goes back as it is, not split by applied_with_answers as in
  // cmd_apply_provider.
  return run_write_action("runtime.driver.apply_everywhere", std::move(input));
}

CommandReply cmd_clawx_running(const CommandCall&) {
  return action_result_field(run_inspect_action("runtime.clawx.inspect"), "running", false);
}

CommandReply cmd_apply_clawx_managed(const CommandCall& call) {
  auto provider = call.args.get<std::string>("providerId");
  KAVIO_TRY_CHECK(provider);
  json input{{"provider_id", *provider}};
  KAVIO_TRY(put_optional<std::string>(call.args, "apiKey", input, "api_key"));
  KAVIO_TRY(put_optional<std::string>(call.args, "model", input, "model"));
  // Unlike the other writes here, this one goes through run_confirmed_action, which is why it
  // needs the call's app handle.
  return applied_with_answers(
      run_confirmed_action(call.app, "kavio:clawx_config", "runtime.clawx.apply_managed", std::move(input)));
}

// The body add_provider and update_provider share.
CommandReply save_provider_command(const CommandCall& call) {
  // Taken as raw JSON and passed on whole; no field of it is looked at here.
  auto provider = call.args.get<json>("provider");
  KAVIO_TRY_CHECK(provider);
  auto result = run_write_action("runtime.provider.save", json{{"provider", *provider}});
  if (!result) return result;
  return action_result_field(std::move(*result), "saved", json::object());
}

// Builds a handler for an action that needs just an id. The closure keeps the bare pointer, so
// `action` must live as long as the command stays registered; pass string literals.
CommandBody id_write(const char* action) {
  return [action](const CommandCall& call) -> CommandReply {
    auto id = call.args.get<std::string>("id");
    KAVIO_TRY_CHECK(id);
    auto result = run_write_action(action, json{{"id", *id}});
    if (!result) return result;
    // On success the action's own result is dropped and the page gets null.
    return json(nullptr);
  };
}

CommandReply cmd_list_providers(const CommandCall&) {
  return serialize_provider_preset(list_providers());
}

CommandReply cmd_hidden_providers(const CommandCall&) { return json(hidden_providers()); }

CommandReply cmd_addable_providers(const CommandCall&) {
  return serialize_provider_preset(addable_providers());
}

// Calls the store directly instead of a catalog action; a failure there becomes the command's
// error.
CommandReply cmd_set_provider_order(const CommandCall& call) {
  auto ids = call.args.get<std::vector<std::string>>("ids");
  KAVIO_TRY_CHECK(ids);
  KAVIO_TRY(set_provider_order(*ids));
  return json(nullptr);
}

CommandReply cmd_codex_status(const CommandCall&) { return run_inspect_action("runtime.codex.inspect"); }

CommandReply cmd_hermes_browser_status(const CommandCall&) {
  return run_inspect_action("runtime.hermes_browser.inspect");
}

CommandReply cmd_prepare_openclaw_home(const CommandCall&) {
  KAVIO_TRY(prepare_openclaw_home());
  return json(nullptr);
}

}  // namespace

void wire_providers() {
  constexpr std::string_view kOwner = "providers";
  register_command(kOwner, "get_driver_status", cmd_get_driver_status);
  register_command(kOwner, "apply_provider", cmd_apply_provider);
  register_command(kOwner, "apply_zeplon_everywhere", cmd_apply_zeplon_everywhere);
  register_command(kOwner, "clawx_running", cmd_clawx_running);
  register_command(kOwner, "apply_clawx_managed", cmd_apply_clawx_managed);
  // Both names run the same save, and the action is not told which of the two was called.
  register_command(kOwner, "add_provider", [](const CommandCall& c) { return save_provider_command(c); });
  register_command(kOwner, "update_provider", [](const CommandCall& c) { return save_provider_command(c); });
  register_command(kOwner, "delete_provider", id_write("runtime.provider.delete"));
  register_command(kOwner, "restore_provider", id_write("runtime.provider.restore"));
  register_command(kOwner, "codex_status", cmd_codex_status);
  register_command(kOwner, "hermes_browser_status", cmd_hermes_browser_status);
  register_command(kOwner, "list_providers", cmd_list_providers);
  register_command(kOwner, "hidden_providers", cmd_hidden_providers);
  register_command(kOwner, "addable_providers", cmd_addable_providers);
  register_command(kOwner, "set_provider_order", cmd_set_provider_order);
  register_command(kOwner, "prepare_openclaw_home", cmd_prepare_openclaw_home);
  // The URL is asked for on every call, not fixed at registration.
  register_command(kOwner, "openclaw_webui_url",
                   [](const CommandCall&) -> CommandReply { return json(openclaw_webui_url()); });
  // The handlers above look up their actions by name only when they run, so binding after
  // registering works as long as no command is called before this function ends.
  bind_provider_actions();
  bind_driver_status_actions();
  bind_driver_switch_actions();
  bind_apply_everywhere_action();
  bind_clawx_actions();
  wire_device_key();
  wire_provider_test();
  // The key is handed over as a callable, so this line does not itself fix its value at wiring
  // time.
  set_tray_entry(driver_tray_entry(make_tray_drivers([] { return device_key(); })));
  // The answer is discarded: making the call is the whole job.
  set_startup_job(startup_slot::kDetectTools, [](const AppHandle&) { (void)clawx_app_installed(); });
}

}  // namespace kavio
