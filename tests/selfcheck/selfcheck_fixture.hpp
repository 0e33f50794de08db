#pragma once
// Runs the real executable's self-test switches in the test's home: every
// https address goes to a loopback server, which publishes an install recipe
// newer than the carried one with one small real npm tool ("json-cli") from
// this machine's npm registry, and the system's temporary folder is the home.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/npm_recipe.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {

class SelfTestSwitchTest : public testkit::HomeTest {
 protected:
  using Env = std::map<std::string, std::optional<std::string>>;

  SelfTestSwitchTest() {
    home.route_https_to(server);
    const nlohmann::json recipe = testkit::json_cli_recipe(testkit::configured_npm_registry());
    server.route("GET", "https://zeplon.cn/kavio/install-windows.json", testkit::HttpResponse::json(recipe.dump()));
  }

  // The executable with the arguments; `env` changes the child's variables
  // (nothing: removed). The curl stand-in stays first on PATH even when a test
  // moves HOME away from the test home.
  Captured mini(std::vector<std::string> args, const Env& env = {},
                const std::optional<std::filesystem::path>& cwd = std::nullopt) {
    Command cmd(KAVIO_MINI_BIN, std::move(args));
    cmd.set_env("PATH", home.bin_dir().string() + ":" + env_raw("PATH").value_or("/usr/bin:/bin"));
    cmd.set_env("TMPDIR", home.root().string());
    for (const auto& [name, value] : env) {
      if (value) cmd.set_env(name, *value);
      else cmd.remove_env(name);
    }
    cmd.cwd(cwd.value_or(home.root()));
    auto r = run_captured(std::move(cmd), std::chrono::seconds(300));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }

  testkit::LoopbackServer server;
};

}  // namespace kavio
