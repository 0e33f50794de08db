// Desktop integration: the file-manager entry and the desktop shortcut (two
// catalog actions this platform answers with a refusal), the page commands
// that run them, and open_log_dir.
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/action_bridge.hpp"
#include "lib/try.hpp"
#include "shell/shell.hpp"
#include "shell/detail.hpp"
#include "lib/home.hpp"

namespace kavio {

namespace {

ActionResult run_context_menu_set(const std::string&, json input, const ProgressSink&) {
  json enabled = input.is_object() && input.contains("enabled") ? input["enabled"] : json();
  if (enabled.is_boolean() && enabled.get<bool>()) return std::unexpected(std::string("当前平台暂不支持右键菜单集成"));
  return json{{"enabled", false}};
}

ActionResult run_desktop_pin(const std::string&, json, const ProgressSink&) {
  return std::unexpected(std::string("当前平台暂不支持「固定到桌面」"));
}

CommandReply cmd_register_context_menu(const CommandCall&) {
  auto result = run_write_action("runtime.context_menu.set", json{{"enabled", true}});
  KAVIO_TRY_CHECK(result);
  return json();
}

CommandReply cmd_unregister_context_menu(const CommandCall&) {
  auto result = run_write_action("runtime.context_menu.set", json{{"enabled", false}});
  KAVIO_TRY_CHECK(result);
  return json();
}

CommandReply cmd_pin_to_desktop(const CommandCall&) {
  auto result = run_write_action("runtime.desktop.pin", json::object());
  KAVIO_TRY_CHECK(result);
  json message = action_result_field(std::move(*result), "message", json());
  return json(message.is_string() ? message.get<std::string>() : std::string());
}

// The logs folder, which is what the page announces; created first so that
// the file manager has something to show on a fresh install.
CommandReply cmd_open_log_dir(const CommandCall&) {
  const auto dir = logs_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  KAVIO_TRY(open_path_external(dir.string()));
  return json();
}

}  // namespace

namespace shell_detail {

void bind_shell_actions() {
  bind_action("runtime.context_menu.set", run_context_menu_set);
  bind_action("runtime.desktop.pin", run_desktop_pin);
}

void add_integration_commands(BodyList& out) {
  out.emplace_back("register_context_menu", cmd_register_context_menu);
  out.emplace_back("unregister_context_menu", cmd_unregister_context_menu);
  out.emplace_back("pin_to_desktop", cmd_pin_to_desktop);
  out.emplace_back("open_log_dir", cmd_open_log_dir);
}

}  // namespace shell_detail
}  // namespace kavio
