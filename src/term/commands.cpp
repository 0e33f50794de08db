// Page adapters of the terminal commands: arguments → call → reply.
#include "term/commands.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "lib/try.hpp"
#include "term/external.hpp"
#include "term/sessions.hpp"

namespace kavio {

namespace {

constexpr std::string_view kOwner = "term";

CommandReply cmd_term_open(const CommandCall& call) {
  auto cols = call.args.get<std::uint16_t>("cols");
  KAVIO_TRY_CHECK(cols);
  auto rows = call.args.get<std::uint16_t>("rows");
  KAVIO_TRY_CHECK(rows);
  auto on_data = call.args.channel("onData");
  KAVIO_TRY_CHECK(on_data);
  auto initial = call.args.get_optional<std::string>("initialCmd");
  KAVIO_TRY_CHECK(initial);
  auto cwd = call.args.get_optional<std::string>("cwd");
  KAVIO_TRY_CHECK(cwd);
  auto tool = call.args.get_optional<std::string>("tool");
  KAVIO_TRY_CHECK(tool);
  auto id = open_terminal_session(*cols, *rows, *on_data, *initial, *cwd, *tool);
  KAVIO_TRY_CHECK(id);
  return ordered_json(*id);
}

CommandReply cmd_term_write(const CommandCall& call) {
  auto id = call.args.get<std::string>("sessionId");
  KAVIO_TRY_CHECK(id);
  auto data = call.args.get<std::string>("data");
  KAVIO_TRY_CHECK(data);
  KAVIO_TRY(write_terminal(*id, *data));
  return ordered_json(nullptr);
}

CommandReply cmd_term_resize(const CommandCall& call) {
  auto id = call.args.get<std::string>("sessionId");
  KAVIO_TRY_CHECK(id);
  auto cols = call.args.get<std::uint16_t>("cols");
  KAVIO_TRY_CHECK(cols);
  auto rows = call.args.get<std::uint16_t>("rows");
  KAVIO_TRY_CHECK(rows);
  KAVIO_TRY(resize_terminal(*id, *cols, *rows));
  return ordered_json(nullptr);
}

CommandReply cmd_term_close(const CommandCall& call) {
  auto id = call.args.get<std::string>("sessionId");
  KAVIO_TRY_CHECK(id);
  remove_terminal_session(*id, true);
  return ordered_json(nullptr);
}

CommandReply cmd_term_pty_info(const CommandCall&) {
  ordered_json info = ordered_json::object();
  info["backend"] = nullptr;
  info["buildNumber"] = nullptr;
  return info;
}

CommandReply cmd_term_open_external(const CommandCall& call) {
  auto cmd = call.args.get_optional<std::string>("cmd");
  KAVIO_TRY_CHECK(cmd);
  auto cwd = call.args.get_optional<std::string>("cwd");
  KAVIO_TRY_CHECK(cwd);
  KAVIO_TRY(open_external_terminal(*cmd, *cwd));
  return ordered_json(nullptr);
}

CommandReply cmd_wait_port(const CommandCall& call) {
  auto port = call.args.get<std::uint16_t>("port");
  KAVIO_TRY_CHECK(port);
  auto timeout = call.args.get<std::uint64_t>("timeoutMs");
  KAVIO_TRY_CHECK(timeout);
  // Far beyond any page's wait, and small enough for the clock's arithmetic.
  const auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(*timeout, std::uint64_t{1} << 40));
  auto reply = await_blocking([p = *port, limit]() -> CommandReply { return ordered_json(wait_port_loop(p, limit)); },
                              "{}");
  if (!reply) return ordered_json(false);
  return reply;
}

}  // namespace

void wire_term() {
  register_command(kOwner, "term_open", cmd_term_open);
  register_command(kOwner, "term_open_external", cmd_term_open_external);
  register_command(kOwner, "term_write", cmd_term_write);
  register_command(kOwner, "term_resize", cmd_term_resize);
  register_command(kOwner, "term_pty_info", cmd_term_pty_info);
  register_command(kOwner, "term_close", cmd_term_close);
  register_command(kOwner, "wait_port", cmd_wait_port);
}

}  // namespace kavio
