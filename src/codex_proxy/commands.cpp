#include "app/codex_route_commands.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "codex_proxy/codex_route.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/thread.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_status.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGatewayToken = "qorvi";

fs::path openclaw_json_path() { return openclaw_gateway_home() / "openclaw.json"; }

CommandReply codex_proxy_start_body(const CommandCall& call) {
  auto arg = call.args.get_optional<json>("route");
  if (!arg) return std::unexpected(arg.error());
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
  if (!status) return std::unexpected(status.error());
  return *status;
}

}  // namespace

fs::path openclaw_gateway_home() { return kavio_home_dir() / "openclaw"; }

std::expected<void, std::string> prepare_openclaw_home() {
  const fs::path home = openclaw_gateway_home();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(fmt::format("创建 openclaw 目录失败: {}", ec.message()));
  const fs::path path = openclaw_json_path();
  ordered_json doc = ordered_json::object();
  if (auto text = read_file(path)) {
    auto parsed = parse_ordered_json_strict(*text);
    if (parsed && parsed->is_object()) {
      doc = std::move(*parsed);
    } else {
      // Replaced by a fresh file below; what the broken one held stays beside it.
      std::error_code copy_ec;
      fs::copy_file(path, fs::path(path.string() + ".broken.kavio-bak"), fs::copy_options::overwrite_existing,
                    copy_ec);
    }
  }
  if (!doc.contains("gateway") || !doc["gateway"].is_object()) doc["gateway"] = ordered_json{{"mode", "local"}};
  ordered_json& gateway = doc["gateway"];
  if (!gateway.contains("mode")) gateway["mode"] = "local";
  if (!gateway.contains("auth") || !gateway["auth"].is_object()) gateway["auth"] = ordered_json::object();
  gateway["auth"]["token"] = std::string(kGatewayToken);
  backup_config_file(path);
  if (auto w = write_config_verified(path, json_pretty(doc), 0600); !w) {
    return std::unexpected(fmt::format("写 openclaw.json 失败: {}", w.error()));
  }
  return {};
}

std::string openclaw_webui_url() {
  std::string token(kGatewayToken);
  if (auto text = read_file(openclaw_json_path())) {
    if (auto doc = parse_json(*text); doc && doc->is_object()) {
      auto g = doc->find("gateway");
      if (g != doc->end() && g->is_object()) {
        auto a = g->find("auth");
        if (a != g->end() && a->is_object()) {
          auto t = a->find("token");
          if (t != a->end() && t->is_string() && !t->get<std::string>().empty()) token = t->get<std::string>();
        }
      }
    }
  }
  return fmt::format("http://127.0.0.1:18789/#token={}", token);
}

void register_codex_route_commands() {
  register_command("codex_proxy_start", codex_proxy_start_body);
  register_command("codex_proxy_stop", [](const CommandCall&) -> CommandReply { return stop_codex_route(); });
  register_command("codex_proxy_status",
                   [](const CommandCall&) -> CommandReply { return codex_route_status(); });
  register_command("prepare_openclaw_home", [](const CommandCall&) -> CommandReply {
    if (auto ok = prepare_openclaw_home(); !ok) return std::unexpected(ok.error());
    return json(nullptr);
  });
  register_command("openclaw_webui_url",
                   [](const CommandCall&) -> CommandReply { return json(openclaw_webui_url()); });
}

}  // namespace kavio
