// The connector page's commands: the catalog with where each connector is
// already attached, and thin adapters to the runtime.connector.* actions.
#include "identity/connector_commands.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "identity/connectors.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

// The command table gives these names to the identity page, which shows the
// connectors.

// The catalog, each row with the tools that list it, and the tools' state.
// Only tools found in the tool folders are asked for their lists, one after
// another.
json connectors_reply() {
  std::array<bool, kMcpTools.size()> available{};
  std::array<std::vector<std::string>, kMcpTools.size()> names;
  json tools = json::array();
  for (auto tool : kMcpTools) {
    auto i = static_cast<size_t>(tool);
    available[i] = mcp_tool_available(tool);
    if (available[i]) names[i] = list_installed_mcp_servers(tool);
    tools.push_back({{"available", available[i]},
                     {"id", mcp_tool_name(tool)},
                     {"name", mcp_tool_display_name(tool)}});
  }
  json connectors = json::array();
  for (const auto& c : mcp_connector_catalog()) {
    json installed_in = json::object();
    for (auto tool : kMcpTools) {
      const auto& listed = names[static_cast<size_t>(tool)];
      installed_in[std::string(mcp_tool_name(tool))] =
          std::find(listed.begin(), listed.end(), c.id) != listed.end();
    }
    connectors.push_back({{"category", c.category},
                          {"desc", c.desc},
                          {"id", c.id},
                          {"installed", installed_in["claude"]},
                          {"installed_in", installed_in},
                          {"name", c.name},
                          {"needs_dir", c.needs_dir}});
  }
  return json{{"claude_available", available[static_cast<size_t>(McpTool::claude)]},
              {"connectors", std::move(connectors)},
              {"tools", std::move(tools)}};
}

CommandReply cmd_list_connectors(const CommandCall&) {
  return await_blocking([]() -> CommandReply { return ordered_json(connectors_reply()); },
                        "列连接器异常: {}");
}

// The action's "message" when it is a text, else "".
CommandReply message_of(CommandReply result) {
  if (!result) return result;
  json message = action_result_field(json(std::move(*result)), "message", "");
  return ordered_json(message.is_string() ? message.get<std::string>() : std::string());
}

CommandReply cmd_add_connector(const CommandCall& call) {
  auto id = call.args.get<std::string>("id");
  KAVIO_TRY_CHECK(id);
  json input{{"id", *id}};
  for (const char* key : {"dir", "tool"}) {
    auto value = call.args.get_optional<std::string>(key);
    KAVIO_TRY_CHECK(value);
    if (*value) input[key] = **value;
  }
  return message_of(run_write_action("runtime.connector.add", std::move(input)));
}

CommandReply cmd_remove_connector(const CommandCall& call) {
  auto id = call.args.get<std::string>("id");
  KAVIO_TRY_CHECK(id);
  json input{{"id", *id}};
  auto tool = call.args.get_optional<std::string>("tool");
  KAVIO_TRY_CHECK(tool);
  if (*tool) input["tool"] = **tool;
  return message_of(run_write_action("runtime.connector.remove", std::move(input)));
}

}  // namespace

void wire_connector_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "identity";
    register_command(kOwner, "list_connectors", cmd_list_connectors);
    register_command(kOwner, "add_connector", cmd_add_connector);
    register_command(kOwner, "remove_connector", cmd_remove_connector);
    bind_action("runtime.connector.add",
                [](const std::string&, json input, const ProgressSink&) { return connector_add_action(input); });
    bind_action("runtime.connector.remove",
                [](const std::string&, json input, const ProgressSink&) { return connector_remove_action(input); });
  });
}

}  // namespace kavio
