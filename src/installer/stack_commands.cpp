// The page's commands for what this computer has: the tool chain (detect_stack
// through the read action runtime.stack.inspect), the AI tool cards
// (list_tools) and the setup wizard's state (get_setup_state). None of them
// ever rejects the page's promise.
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "installer/commands.hpp"
#include "installer/setup_state.hpp"
#include "installer/stack_detect.hpp"
#include "installer/tool_list.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "installer";

CommandReply cmd_detect_stack(const CommandCall&) {
  // run_inspect_action already answers a failure with {"error": text}.
  return run_inspect_action("runtime.stack.inspect");
}

CommandReply cmd_list_tools(const CommandCall&) {
  auto reply = await_blocking(
      []() -> CommandReply {
        ordered_json list = ordered_json::array();
        for (const ToolInfo& tool : list_tools_catalog()) list.push_back(tool_info_json(tool));
        return list;
      },
      "{}");
  if (!reply) return ordered_json::array();
  return reply;
}

CommandReply cmd_get_setup_state(const CommandCall&) {
  auto reply = await_blocking([]() -> CommandReply { return setup_state_json(setup_state()); }, "{}");
  if (!reply) return setup_state_json(failed_setup_state());
  return reply;
}

}  // namespace

void wire_installer_stack() {
  register_command(kOwner, "detect_stack", cmd_detect_stack);
  register_command(kOwner, "list_tools", cmd_list_tools);
  register_command(kOwner, "get_setup_state", cmd_get_setup_state);
  bind_action("runtime.stack.inspect",
              [](const std::string&, json input, const ProgressSink&) { return inspect_tool_stack(input); });
}

}  // namespace kavio
