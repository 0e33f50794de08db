/*
 * Supplies an install recipe for the npm package json and the registry address to put in it.
 */
#include "testkit/npm_recipe.hpp"

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace kavio::testkit {

std::string configured_npm_registry() {
  auto out = run_captured(Command("npm", {"config", "get", "registry"}), std::chrono::seconds(60));
  // An empty string tells the caller that npm could not be run or failed.
  if (!out || out->exit_code != 0) return {};
  std::string v = out->out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// `registry` goes in unchecked, even when empty. The Node.js step precedes the install because npm
// runs on Node.js.
nlohmann::json json_cli_recipe(const std::string& registry) {
  return {
      {"skill", "kavio-install-test"},
      {"version", 99},
      {"updated", "2026-12-01"},
      {"node", {{"version", "v22.20.0"}, {"url", "https://mirrors.zeplon.net/node.zip"}, {"dir_name", "node"}}},
      {"npm_registry", registry},
      {"tools",
       {{"json-cli",
         {{"name", "json 命令行"},
          {"bin", "json"},
          {"verify_cmd", "json --version"},
          {"steps",
           {{{"type", "ensure_node"}, {"label", "检查 Node.js"}},
            {{"type", "npm_install"}, {"label", "安装 json"}, {"package", "json"}}}}}}}},
  };
}

}  // namespace kavio::testkit
