/*
 * Keeps the gateway's settings file ready to run with and builds the web address from it. Both
 * functions work on the same file: preparing sets the token on each run, while the address uses
 * whatever token the file holds at that moment.
 */
#include "providers/openclaw_gateway.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "providers/openclaw_config.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGatewayToken = "qorvi";

}  // namespace

fs::path openclaw_gateway_home() { return openclaw_gateway_state_dir(); }

std::expected<void, std::string> prepare_openclaw_home() {
  const fs::path home = openclaw_gateway_home();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(fmt::format("创建 openclaw 目录失败: {}", ec.message()));
  const fs::path path = openclaw_json_path(home);
  // A broken file is kept aside before a fresh one replaces it.
  auto loaded = read_openclaw_file_ordered(path, OpenclawUnparsable::KeepAside);
  if (!loaded) return std::unexpected(loaded.error().message);
  ordered_json doc = loaded->value_or(ordered_json::object());
  // A gateway of another kind, say a number, is replaced as well, since indexing it by name below
  // would throw.
  if (!doc.contains("gateway") || !doc["gateway"].is_object()) doc["gateway"] = ordered_json{{"mode", "local"}};
  ordered_json& gateway = doc["gateway"];
  if (!gateway.contains("mode")) gateway["mode"] = "local";
  // Other members of an existing auth object stay; only the token is overwritten.
  if (!gateway.contains("auth") || !gateway["auth"].is_object()) gateway["auth"] = ordered_json::object();
  gateway["auth"]["token"] = std::string(kGatewayToken);
  if (auto w = write_openclaw_json(path, doc); !w) {
    return std::unexpected(fmt::format("写 openclaw.json 失败: {}", w.error()));
  }
  return {};
}

std::string openclaw_webui_url() {
  std::string token(kGatewayToken);
  // Fail is used because asking for the address must not copy or change the file.
  auto loaded = read_openclaw_file(openclaw_json_path(openclaw_gateway_home()), OpenclawUnparsable::Fail);
  if (loaded && *loaded) {
    const json& doc = **loaded;
    auto g = doc.find("gateway");
    if (g != doc.end() && g->is_object()) {
      auto a = g->find("auth");
      if (a != g->end() && a->is_object()) {
        auto t = a->find("token");
        // The type is tested first because get throws on a value that is not a string.
        if (t != a->end() && t->is_string() && !t->get<std::string>().empty()) token = t->get<std::string>();
      }
    }
  }
  return fmt::format("http://127.0.0.1:18789/#token={}", token);
}

}  // namespace kavio
