#include "codex_proxy/commands.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/try.hpp"
#include "providers/driver_switch.hpp"
#include "providers/official_check.hpp"
#include "codex_proxy/proxy_life.hpp"
#include "codex_proxy/codex_route.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

CommandReply cmd_codex_proxy_start(const CommandCall& call) {
  auto arg = call.args.get_optional<json>("route");
  KAVIO_TRY_CHECK(arg);
  std::optional<CodexRoute> route;
  if (*arg) {
    auto r = codex_route_from_json(**arg);
    if (!r) {
      return std::unexpected(
          fmt::format("invalid args `route` for command `{}`: {}", call.name, r.error()));
    }
    route = std::move(*r);
  }
  auto status = start_codex_route(route);
  KAVIO_TRY_CHECK(status);
  return *status;
}

// The stop's "note" (what could not be given back as the user had it) also
// goes as a switch's notes go, so the page shows it as it shows theirs.
CommandReply cmd_codex_proxy_stop(const CommandCall&) {
  auto stopped = stop_codex_route();
  KAVIO_TRY_CHECK(stopped);
  json reply = std::move(*stopped);
  if (auto note = reply.find("note"); note != reply.end() && note->is_string()) {
    reply["notes"] = json::array({switch_note_json({"not_restored", note->get<std::string>(), true})});
  }
  return reply;
}

}  // namespace

void wire_codex_proxy() {
  constexpr std::string_view kOwner = "codex_proxy";
  register_command(kOwner, "codex_proxy_start", cmd_codex_proxy_start);
  register_command(kOwner, "codex_proxy_stop", cmd_codex_proxy_stop);
  register_command(kOwner, "codex_proxy_status",
                   [](const CommandCall&) -> CommandReply { return codex_route_status(); });
  // The driver switch turns the route on for chat-only providers; the route
  // sits above the providers module, so the switch reaches it through a hook.
  set_codex_route_starter(auto_enable_codex_route);
  set_codex_chat_router(route_codex_chat_provider);
  set_codex_proxy_stopper(stop_codex_proxy_everywhere);
  set_codex_route_checker(check_codex_proxy_can_start);
  set_codex_proxy_settler(settle_codex_proxy);
  set_local_proxy_address([] { return codex_proxy_detail::proxy_address(); });
  set_startup_job(startup_slot::kMigrateCodexRoute, [](const AppHandle&) { migrate_codex_route(); });
}

}  // namespace kavio
