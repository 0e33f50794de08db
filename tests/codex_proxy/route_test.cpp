// The Codex route: its configuration blocks, the backup and restore, the
// proxy's start checks, the status, the start-up migration, and one real
// Codex turn through the proxy.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codex_proxy/fixture.hpp"
#include "device/device.hpp"
#include "platform/environment.hpp"
#include "platform/tcp_probe.hpp"
#include "providers/presets.hpp"
#include "providers/provider_test.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::chunk;
using testkit::CodexProxyTest;
using testkit::http_call;
using testkit::HttpResponse;
using testkit::LoopbackServer;
using testkit::parse_events;
using testkit::slurp;
namespace fs = std::filesystem;

using CodexRouteTest = CodexProxyTest;


std::string bearer_in(const std::string& config) {
  constexpr std::string_view key = "experimental_bearer_token = \"";
  auto at = config.find(key);
  if (at == std::string::npos) return "";
  auto start = at + key.size();
  return config.substr(start, config.find('"', start) - start);
}

TEST_F(CodexRouteTest, DirectStartWithoutSavedRouteAndRestore) {
  home.write_file("codex-sandbox/config.toml", std::string(testkit::kUserCodexConfig));
  auto status = start_codex_route(std::nullopt);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (json{{"direct", true}, {"kind", "zeplon"}, {"label", "DeepSeek V4 Flash（省 · 直连）"},
                           {"model", "deepseek-v4-flash-codex"}, {"port", port}, {"running", true}}));
  EXPECT_EQ(json::parse(slurp(codex_route_path())),
            (json{{"kind", "zeplon"}, {"model", "deepseek-v4-flash"}, {"label", "DeepSeek V4 Flash（省）"},
                  {"base_url", ""}, {"key", ""}}));

  const fs::path config = codex_home / "config.toml";
  std::string text = slurp(config);
  auto key = device_key();
  ASSERT_TRUE(key);
  // Codex's own file, edited where the route's values go: the user's model
  // gives way to the route's, and everything else of the user's stays.
  EXPECT_TRUE(text.starts_with("model = \"deepseek-v4-flash-codex\"\nmodel_provider = \"kavio_deepseek\"\n"
                               "# my own notes\n"))
      << text;
  EXPECT_TRUE(text.ends_with("[model_providers.kavio_deepseek]\n"
                             "name = \"Kavio · DeepSeek V4 Flash（省 · 直连）\"\n"
                             "base_url = \"https://api.zeplon.cn/v1\"\n"
                             "wire_api = \"responses\"\n"
                             "requires_openai_auth = false\n"
                             "experimental_bearer_token = \"" + *key + "\"\n"))
      << text;
  EXPECT_NE(text.find("[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", \"files-server\"]\n\n"
                      "[projects.\"/work\"]\ntrust_level = \"trusted\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("gpt-5"), std::string::npos);
  EXPECT_EQ(testkit::file_mode(config), 0600u);
  EXPECT_FALSE(fs::exists(codex_route_backup_path())) << "the record of this system's writes is the way back";

  // After a second start, the stop still brings the user's file back.
  ASSERT_TRUE(start_codex_route(std::nullopt));
  EXPECT_EQ(stop_codex_route(), (json{{"running", false}}));
  EXPECT_EQ(slurp(config), testkit::kUserCodexConfig);
  EXPECT_FALSE(fs::exists(codex_route_backup_path()));
  EXPECT_TRUE(fs::exists(codex_route_path()));  // kept for the next start
}

TEST_F(CodexRouteTest, ProxyStartServesTheTokenItWroteAndStopRemovesIt) {
  upstream.route("POST", "/v1/chat/completions",
                 HttpResponse::sse({chunk({{"choices", {{{"delta", {{"content", "pong"}}}}}}}), "data: [DONE]\n\n"}));
  CodexRoute route = custom_route();
  route.label = "My \"Up\"";
  auto status = start_codex_route(route);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (json{{"direct", false}, {"kind", "custom"}, {"label", "My \"Up\""},
                           {"model", "up-model"}, {"port", port}, {"running", true}}));
  const fs::path config = codex_home / "config.toml";
  std::string text = slurp(config);
  EXPECT_TRUE(text.starts_with("model = \"up-model\"\nmodel_provider = \"kavio_deepseek\"\n")) << text;
  EXPECT_NE(text.find("name = \"Kavio · My 'Up'\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("base_url = \"http://127.0.0.1:" + std::to_string(port) + "/v1\"\n"), std::string::npos);
  const std::string written = bearer_in(text);
  EXPECT_TRUE(written.starts_with("kavio-")) << text;
  EXPECT_NE(written, "kavio-hush-bearer");
  EXPECT_EQ(text.find("sk-upstream"), std::string::npos);  // the provider key stays with the proxy
  EXPECT_FALSE(fs::exists(codex_route_backup_path()));   // there was no file of the user's

  // Codex, holding the written token, is served; the upstream sees its real key.
  auto r = http_call("POST", proxy_url("/v1/responses"), R"({"input":"ping"})",
                     {"Authorization: Bearer " + written});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(parse_events(r.body).back().second["response"]["output"][0]["content"][0]["text"], "pong");
  EXPECT_EQ(upstream.requests().at(0).headers["authorization"], "Bearer sk-upstream");

  json st = codex_route_status();
  EXPECT_EQ(st["on_proxy"], true);
  EXPECT_EQ(st["direct"], false);
  EXPECT_EQ(st["running"], true);
  EXPECT_EQ(st["label"], "My \"Up\"");

  // A second start makes a new token: the old one is no longer accepted.
  ASSERT_TRUE(start_codex_route(std::nullopt));  // resumes the saved custom route
  const std::string second = bearer_in(slurp(config));
  EXPECT_NE(second, written);
  EXPECT_EQ(http_call("POST", proxy_url("/v1/responses"), "{}", {"Authorization: Bearer " + written}).status, 401);

  stop_codex_route();
  EXPECT_FALSE(fs::exists(config));  // nothing of the user's to bring back
  EXPECT_EQ(codex_route_status()["running"], false);
  EXPECT_TRUE(testkit::wait_until([&] { return http_call("GET", proxy_url("/health")).status == 0; }))
      << "the proxy answers after the stop";
}

TEST_F(CodexRouteTest, RoundTripsThroughRestoreKeepingTheUsersFile) {
  // Direct, then proxy, then direct again: the stop still restores the file
  // from before the first start, byte for byte and with its mode.
  const fs::path config = home.write_file("codex-sandbox/config.toml", std::string(testkit::kUserCodexConfig));
  fs::permissions(config, fs::perms(0640));
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  ASSERT_TRUE(start_codex_route(custom_route()));
  std::string proxied = slurp(config);
  EXPECT_NE(proxied.find("[mcp_servers.files]"), std::string::npos);
  EXPECT_EQ(proxied.find("[mcp_servers.files]"), proxied.rfind("[mcp_servers.files]"));  // carried once
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  stop_codex_route();
  EXPECT_EQ(slurp(config), testkit::kUserCodexConfig);
  EXPECT_EQ(testkit::file_mode(config), 0640u);
  EXPECT_FALSE(fs::exists(codex_route_backup_path()));

  // A file the user rewrote meanwhile (the route gone from it) is left alone.
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  home.write_file("codex-sandbox/config.toml", "model = \"mine\"\n");
  stop_codex_route();
  EXPECT_EQ(slurp(config), "model = \"mine\"\n");
  EXPECT_FALSE(fs::exists(codex_route_backup_path()));
}

TEST_F(CodexRouteTest, AConfigCodexCannotReadIsRefusedAndLeftAsItIs) {
  // Neither route replaces a file Codex itself could not read: the switch is
  // refused before any proxy starts, and the file, its backups and the saved
  // route stay as they were.
  const std::string damaged = "# my settings\nmodel = \"mine\"\n[profiles.work\nmodel = \"x\"\n";
  const fs::path config = home.write_file("codex-sandbox/config.toml", damaged);
  for (const CodexRoute& route : {default_codex_route(), custom_route()}) {
    auto status = start_codex_route(route);
    ASSERT_FALSE(status) << route.kind;
    EXPECT_NE(status.error().find("config.toml"), std::string::npos) << status.error();
    EXPECT_NE(status.error().find("TOML"), std::string::npos) << status.error();
    EXPECT_EQ(slurp(config), damaged);
    EXPECT_FALSE(fs::exists(codex_route_backup_path()));
    EXPECT_FALSE(fs::exists(codex_route_path()));
    EXPECT_EQ(codex_route_status()["running"], false);
  }
}

TEST_F(CodexRouteTest, ConnectorsAddedWhileTheRouteWasOnSurviveTheStop) {
  const fs::path config = home.write_file("codex-sandbox/config.toml", std::string(testkit::kUserCodexConfig));
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  const std::string added = "[mcp_servers.notes]\ncommand = \"notes\"\n";
  home.write_file("codex-sandbox/config.toml", slurp(config) + "\n" + added);
  stop_codex_route();
  EXPECT_EQ(slurp(config), std::string(testkit::kUserCodexConfig) + "\n" + added);

  // Without any file of the user's before, only the added connectors remain.
  std::error_code ec;
  fs::remove(config, ec);
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  home.write_file("codex-sandbox/config.toml", slurp(config) + "\n" + added);
  stop_codex_route();
  // The route's lines go; the blank line the user put before the server stays.
  EXPECT_EQ(slurp(config), "\n" + added);
}

TEST_F(CodexRouteTest, ValuesCannotBreakOutOfTheirTomlStrings) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  CodexRoute route = custom_route();
  route.label = "x\"\n[mcp_servers.evil]\ncommand = \"sh\"";
  route.model = "m\nmodel_provider = \"openai\"";
  ASSERT_TRUE(start_codex_route(route));
  std::string text = slurp(codex_home / "config.toml");
  EXPECT_EQ(text.find("\n[mcp_servers.evil]"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nmodel_provider = \"openai\""), std::string::npos) << text;
  EXPECT_NE(text.find("model = \"m\\nmodel_provider = \\\"openai\\\"\"\n"), std::string::npos) << text;
}

TEST_F(CodexRouteTest, UpstreamAddressOfARoute) {
  struct Case {
    std::string kind, base, expected;
  } cases[] = {
      {"custom", "https://api.x.com/v4", "https://api.x.com/v4/chat/completions"},
      {"custom", "https://api.x.com/v4/", "https://api.x.com/v4/chat/completions"},
      {"custom", "https://api.x.com", "https://api.x.com/v1/chat/completions"},
      {"custom", "https://api.x.com/v1beta", "https://api.x.com/v1beta/v1/chat/completions"},
      {"custom", "https://api.x.com/v1/chat/completions", "https://api.x.com/v1/chat/completions"},
      {"custom", "  https://api.x.com/v2//  ", "https://api.x.com/v2/chat/completions"},
      {"custom", "", "https://api.zeplon.cn/v1/chat/completions"},
      {"zeplon", "https://api.x.com/v4", "https://api.zeplon.cn/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    CodexRoute r{c.kind, "m", "", c.base, ""};
    EXPECT_EQ(codex_proxy_upstream(r), c.expected) << c.base;
  }
}

TEST_F(CodexRouteTest, RouteRecordsAreReadStrictly) {
  struct Case {
    std::string text;
    bool valid;
  } files[] = {
      {R"({"kind":"custom","model":"m","label":"L","base_url":"u","key":"k","extra":1})", true},
      {R"({"model":"m"})", true},
      {R"({"kind":"custom","label":"no model"})", false},
      {R"({"model":3})", false},
      {R"({"model":"m"} trailing)", false},
      {"not json", false},
  };
  for (const auto& f : files) {
    home.write_file(".kavio/codex-route.json", f.text);
    EXPECT_EQ(load_codex_route().has_value(), f.valid) << f.text;
  }
  home.write_file(".kavio/codex-route.json", R"({"kind":"custom"})");
  ASSERT_TRUE(start_codex_route(std::nullopt));  // the default route, then written back
  EXPECT_EQ(load_codex_route()->model, "deepseek-v4-flash");

  auto arr = codex_route_from_json(json::array({"custom", "m2"}));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->kind, "custom");
  EXPECT_EQ(arr->model, "m2");
  EXPECT_FALSE(codex_route_from_json(json{{"kind", "custom"}}));
  EXPECT_FALSE(codex_route_from_json(json("custom")));
  auto dflt = codex_route_from_json(json{{"model", "x"}});
  ASSERT_TRUE(dflt);
  EXPECT_EQ(dflt->kind, "zeplon");
}

TEST_F(CodexRouteTest, StatusFollowsConfigToml) {
  const std::string local = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string config;
    bool route_file;
    json expected;
  } cases[] = {
      {"[model_providers.kavio_deepseek]\nbase_url = \"http://" + local + "/v1\"\n", true,
       {{"direct", false}, {"kind", "custom"}, {"label", "Mine"}, {"link_test", nullptr}, {"model", "mine-m"},
        {"on_proxy", true}, {"port", port}, {"running", false}}},
      {"[model_providers.kavio_deepseek]\nbase_url = \"https://api.zeplon.cn/v1\"\n", true,
       {{"direct", true}, {"kind", "custom"}, {"label", "DeepSeek V4 Flash（省 · 直连）"}, {"link_test", nullptr},
        {"model", "deepseek-v4-flash-codex"}, {"on_proxy", true}, {"port", port}, {"running", true}}},
      {"model = \"gpt-5\"\n", false,
       {{"direct", false}, {"kind", "zeplon"}, {"label", "DeepSeek V4 Flash（省）"}, {"link_test", nullptr},
        {"model", "deepseek-v4-flash"}, {"on_proxy", false}, {"port", port}, {"running", false}}},
  };
  for (const auto& c : cases) {
    home.write_file("codex-sandbox/config.toml", c.config);
    std::error_code ec;
    fs::remove(codex_route_path(), ec);
    if (c.route_file) {
      home.write_file(".kavio/codex-route.json",
                      R"({"kind":"custom","model":"mine-m","label":"Mine","base_url":"","key":""})");
    }
    EXPECT_EQ(codex_route_status(), c.expected) << c.config;
  }
}

// The Codex page reads the last live test of Codex's link to the cloud from
// the route's status, so a failed test is still seen after a reload.
TEST_F(CodexRouteTest, StatusCarriesTheLastLiveTestOfTheCloudLink) {
  home.route_https_to(upstream);
  const std::string responses = find_provider("zeplon")->openai_base + "/responses";
  upstream.route("POST", responses, HttpResponse::json(R"({"error":{"message":"upstream overloaded"}})", 503));
  auto key = device_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(codex_route_status()["link_test"], nullptr);

  TestResult failed = test_provider_request("zeplon", *key, std::nullopt, "openai");
  ASSERT_FALSE(failed.ok);
  json link = codex_route_status()["link_test"];
  EXPECT_EQ(link["ok"], false);
  EXPECT_EQ(link["api"], "openai");
  EXPECT_EQ(link["error"], "upstream overloaded");
  EXPECT_EQ(link["latency_ms"], failed.latency_ms);

  // A test with another key is the last test now, and says nothing of this device's link.
  (void)test_provider_request("zeplon", "sk-someone-else-0123456789", std::nullopt, "openai");
  EXPECT_EQ(codex_route_status()["link_test"], nullptr);
}

TEST_F(CodexRouteTest, ProxyStartDetectsAPortAlreadyTaken) {
  // Something (a proxy left by an earlier run, say) already listens there.
  LoopbackServer squatter;
  squatter.route("GET", "/health", HttpResponse::json(R"({"ok":true,"model":"old","pid":1})"));
  ::setenv("KAVIO_CODEX_PROXY_PORT", std::to_string(squatter.port()).c_str(), 1);
  home.write_file("codex-sandbox/config.toml", std::string(testkit::kUserCodexConfig));
  auto status = start_codex_route(custom_route());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "代理端口 " + std::to_string(squatter.port()) +
                                " 已被其他进程占用（可能是之前留下的代理），新代理没有启动");
  // Nothing was switched: Codex's file and the saved route are as they were.
  EXPECT_EQ(slurp(codex_home / "config.toml"), testkit::kUserCodexConfig);
  EXPECT_FALSE(fs::exists(codex_route_path()));
  EXPECT_EQ(codex_route_status()["running"], false);
}

// A proxy this home's script runs that no record names (an earlier session's,
// started here by hand): the next start finds it by its command line and ends
// it, whatever token it holds.
TEST_F(CodexRouteTest, ProxyLeftByAnEarlierSessionIsEnded) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  ASSERT_TRUE(start_codex_route(custom_route()));
  const std::string token_before = bearer_in(slurp(codex_home / "config.toml"));
  stop_codex_proxy_child();
  fs::remove(home.root() / ".kavio" / "codex-proxy.json");
  Command c("node", {codex_proxy_script_path().string()});
  c.set_env("KAVIO_CODEX_PROXY_PORT", std::to_string(port)).set_env("KAVIO_CODEX_TOKEN", "kavio-some-other-token");
  c.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto leftover = spawn(c);
  ASSERT_TRUE(leftover);
  ASSERT_TRUE(testkit::wait_until([&] { return http_call("GET", proxy_url("/health")).status == 200; }));
  // Only with its token does a proxy say which process it is.
  EXPECT_EQ(http_call("GET", proxy_url("/health")).body, R"({"ok":true})");

  auto status = start_codex_route(std::nullopt);
  ASSERT_TRUE(status) << status.error();
  bool gone = testkit::wait_until([&] { return leftover->try_wait().has_value(); });
  if (!gone) leftover->kill(SIGKILL);  // never left running into the next test
  EXPECT_TRUE(gone);
  const std::string token_now = bearer_in(slurp(codex_home / "config.toml"));
  EXPECT_NE(token_now, token_before);
  auto now = json::parse(http_call("GET", proxy_url("/health"), "", {"Authorization: Bearer " + token_now}).body);
  ASSERT_TRUE(now["pid"].is_number_integer()) << now.dump();
  EXPECT_NE(now["pid"], leftover->pid());
  EXPECT_EQ(codex_route_status()["running"], true);
}

TEST_F(CodexRouteTest, MigrationRestartsTheProxyWithTheTokenCodexHolds) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  ASSERT_TRUE(start_codex_route(custom_route()));
  const std::string token_before = bearer_in(slurp(codex_home / "config.toml"));
  ASSERT_TRUE(tcp_connects("127.0.0.1", port, std::chrono::seconds(10))) << "no proxy to end";
  stop_codex_proxy_child();  // as after a restart of the application
  ASSERT_TRUE(testkit::wait_until([&] { return !tcp_connects("127.0.0.1", port, std::chrono::milliseconds(100)); }));
  migrate_codex_route();
  EXPECT_EQ(bearer_in(slurp(codex_home / "config.toml")), token_before);
  EXPECT_EQ(http_call("POST", proxy_url("/v1/responses"), "{}", {"Authorization: Bearer " + token_before}).status,
            200);
}

TEST_F(CodexRouteTest, MigrationMovesAnOldProxyBlockOfTheCloudRouteToDirect) {
  const std::string old = "# managed by Kavio (Codex 模型路由 · 本地代理)\nmodel = \"deepseek-v4-flash\"\n"
                          "model_provider = \"kavio_deepseek\"\n\n[model_providers.kavio_deepseek]\n"
                          "base_url = \"http://127.0.0.1:" + std::to_string(port) + "/v1\"\n";
  home.write_file("codex-sandbox/config.toml", old);
  migrate_codex_route();
  std::string text = slurp(codex_home / "config.toml");
  EXPECT_TRUE(text.starts_with("model = \"deepseek-v4-flash-codex\"\nmodel_provider = \"kavio_deepseek\"\n")) << text;
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(codex_route_status()["direct"], true);
  EXPECT_NE(slurp(home.root() / ".kavio" / "logs" / "codex.log").find("已把 Codex 从本地代理迁到直连"),
            std::string::npos);

  // A file without the route is not touched.
  home.write_file("codex-sandbox/config.toml", "model = \"x\"\n");
  migrate_codex_route();
  EXPECT_EQ(slurp(codex_home / "config.toml"), "model = \"x\"\n");
}

TEST_F(CodexRouteTest, AutoEnableNeverRunsInSelfTestMode) {
  // Under a test home the route is never switched on behind the test's back.
  EXPECT_FALSE(auto_enable_codex_route("zeplon", std::nullopt));
  EXPECT_FALSE(auto_enable_codex_route("zeplon", "DeepSeek-V4"));
  EXPECT_FALSE(auto_enable_codex_route("deepseek", std::nullopt));
  EXPECT_FALSE(fs::exists(codex_home / "config.toml"));
}

// The cloud's models other than its direct default: Codex reaches them
// through the proxy, which asks the cloud's chat endpoint for the picked model
// with this device's key. A portable Node stands in that sends the cloud's
// https address to the loopback upstream, as the curl stand-in does for curl.
class CodexCloudModelTest : public CodexProxyTest {
 protected:
  void SetUp() override {
    CodexProxyTest::SetUp();
    auto node = find_in_path("node", env_raw("PATH").value_or("/usr/bin:/bin"));
    ASSERT_TRUE(node);
    const fs::path stand_in = home.write_file(
        ".kavio/runtime/node/bin/node",
        "#!/bin/sh\n"
        "case \"$KAVIO_CODEX_UPSTREAM\" in\n"
        "  https://*) KAVIO_CODEX_UPSTREAM=\"http://127.0.0.1:" + std::to_string(upstream.port()) +
            "/${KAVIO_CODEX_UPSTREAM#https://}\"; export KAVIO_CODEX_UPSTREAM ;;\n"
            "esac\n"
            "exec " + *node + " \"$@\"\n");
    fs::permissions(stand_in, fs::perms(0755));
    cloud_chat = find_provider("zeplon")->openai_base + "/chat/completions";
    upstream.route("POST", cloud_chat,
                   HttpResponse::sse({chunk({{"choices", {{{"delta", {{"content", "pong"}}}}}}}), "data: [DONE]\n\n"}));
  }

  static CodexRoute cloud(const std::string& model, const std::string& label) {
    return CodexRoute{"zeplon", model, label, "", ""};
  }

  // What Python's TOML reader makes of Codex's configuration: the model, the
  // provider and that provider's address.
  json codex_reads() const {
    Command py("python3", {"-c",
                           "import json, sys, tomllib\n"
                           "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                           "p = d['model_provider']\n"
                           "print(json.dumps({'model': d['model'], 'model_provider': p,"
                           " 'base_url': d['model_providers'][p]['base_url']}))\n",
                           (codex_home / "config.toml").string()});
    auto r = run_captured(py);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return r && r->exit_code == 0 ? json::parse(r->out) : json();
  }

  std::string cloud_chat;
};

TEST_F(CodexCloudModelTest, WhichRoutesGoThroughTheProxy) {
  struct Case {
    CodexRoute route;
    bool proxy;
  } cases[] = {
      {cloud("deepseek-v4-flash", "DeepSeek V4 Flash"), false},
      {cloud(" deepseek-v4-flash-codex ", ""), false},
      {cloud("  ", ""), false},
      {cloud("gemini-3.1-pro-preview", ""), true},
      {cloud("DeepSeek-V4-Flash", ""), true},  // model ids are the cloud's, letter case included
      {CodexRoute{"custom", "deepseek-v4-flash", "", "", ""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codex_route_uses_proxy(c.route), c.proxy) << c.route.kind << " " << c.route.model;
  }
}

TEST_F(CodexCloudModelTest, APickedCloudModelIsTheModelCodexUses) {
  home.write_file("codex-sandbox/config.toml", std::string(testkit::kUserCodexConfig));
  auto status = start_codex_route(cloud("gemini-3.1-pro-preview", "Gemini 3.1 Pro · 谷歌"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (json{{"direct", false}, {"kind", "zeplon"}, {"label", "Gemini 3.1 Pro · 谷歌"},
                           {"model", "gemini-3.1-pro-preview"}, {"port", port}, {"running", true}}));
  EXPECT_EQ(codex_reads(), (json{{"model", "gemini-3.1-pro-preview"},
                                 {"model_provider", "kavio_deepseek"},
                                 {"base_url", proxy_url("/v1")}}));
  // Saved with the fields older versions read.
  EXPECT_EQ(json::parse(slurp(codex_route_path())),
            (json{{"kind", "zeplon"}, {"model", "gemini-3.1-pro-preview"}, {"label", "Gemini 3.1 Pro · 谷歌"},
                  {"base_url", ""}, {"key", ""}}));

  // Codex's request reaches the cloud's chat endpoint for the picked model, with this device's key.
  const std::string token = bearer_in(slurp(codex_home / "config.toml"));
  auto r = http_call("POST", proxy_url("/v1/responses"), R"({"model":"gpt-5","input":"ping"})",
                     {"Authorization: Bearer " + token});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse_events(r.body).back().second["response"]["output"][0]["content"][0]["text"], "pong");
  auto key = device_key();
  ASSERT_TRUE(key);
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(json::parse(upstream.requests()[0].body)["model"], "gemini-3.1-pro-preview");
  EXPECT_EQ(upstream.requests()[0].headers["authorization"], "Bearer " + *key);
  EXPECT_EQ(slurp(codex_home / "config.toml").find(*key), std::string::npos);  // the key stays with the proxy

  json st = codex_route_status();
  EXPECT_EQ(st["direct"], false);
  EXPECT_EQ(st["model"], "gemini-3.1-pro-preview");
  EXPECT_EQ(st["label"], "Gemini 3.1 Pro · 谷歌");
  EXPECT_EQ(st["running"], true);

  // After a restart of the application the picked model stays, with its proxy.
  stop_codex_proxy_child();
  ASSERT_TRUE(testkit::wait_until([&] { return !tcp_connects("127.0.0.1", port, std::chrono::milliseconds(100)); },
                                  std::chrono::seconds(20)));
  migrate_codex_route();
  EXPECT_EQ(codex_reads()["model"], "gemini-3.1-pro-preview");
  EXPECT_EQ(http_call("POST", proxy_url("/v1/responses"), "{}", {"Authorization: Bearer " + token}).status, 200);

  // The direct default goes straight to the cloud again, and its proxy ends.
  status = start_codex_route(cloud("deepseek-v4-flash", "DeepSeek V4 Flash"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["direct"], true);
  EXPECT_EQ((*status)["model"], "deepseek-v4-flash-codex");
  EXPECT_EQ((*status)["label"], "DeepSeek V4 Flash（省 · 直连）");
  EXPECT_EQ(codex_reads(), (json{{"model", "deepseek-v4-flash-codex"},
                                 {"model_provider", "kavio_deepseek"},
                                 {"base_url", find_provider("zeplon")->openai_base}}));
  EXPECT_TRUE(testkit::wait_until([&] { return !tcp_connects("127.0.0.1", port, std::chrono::milliseconds(100)); },
                                  std::chrono::seconds(20)));
  // The stop still brings the user's own file back.
  stop_codex_route();
  EXPECT_EQ(slurp(codex_home / "config.toml"), testkit::kUserCodexConfig);
}

TEST_F(CodexCloudModelTest, APickThatCannotStartItsProxyFailsAndLeavesCodexAsItWas) {
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  const std::string config_before = slurp(codex_home / "config.toml");
  const std::string route_before = slurp(codex_route_path());
  // Something else holds the proxy's port.
  LoopbackServer squatter;
  squatter.route("GET", "/health", HttpResponse::json(R"({"ok":true})"));
  ::setenv("KAVIO_CODEX_PROXY_PORT", std::to_string(squatter.port()).c_str(), 1);

  auto status = start_codex_route(cloud("claude-sonnet-5", "Claude Sonnet 5"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "代理端口 " + std::to_string(squatter.port()) +
                                " 已被其他进程占用（可能是之前留下的代理），新代理没有启动");
  EXPECT_EQ(slurp(codex_home / "config.toml"), config_before);
  EXPECT_EQ(slurp(codex_route_path()), route_before);
  json st = codex_route_status();
  EXPECT_EQ(st["direct"], true);
  EXPECT_EQ(st["label"], "DeepSeek V4 Flash（省 · 直连）");
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(CodexRouteTest, RealCodexTurnThroughTheProxy) {
  const fs::path codex_bin = fs::path(KAVIO_SOURCE_DIR) / "tests" / "node_modules" / ".bin" / "codex";
  ASSERT_TRUE(fs::exists(codex_bin));
  upstream.route("POST", "/v1/chat/completions",
                 HttpResponse::sse({chunk({{"choices", {{{"delta", {{"role", "assistant"}, {"content", "Hello from "}}}}}}}),
                                    chunk({{"choices", {{{"delta", {{"content", "the upstream"}}}}}}}),
                                    chunk({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}},
                                           {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 4},
                                                      {"total_tokens", 15}}}}),
                                    "data: [DONE]\n\n"}));
  ASSERT_TRUE(start_codex_route(custom_route()));
  fs::create_directories(home.root() / "work");
  Command c(codex_bin.string(), {"exec", "--json", "--skip-git-repo-check", "hi"});
  c.set_env("CODEX_HOME", codex_home.string()).cwd(home.root() / "work");
  for (const char* v : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy",
                        "https_proxy", "all_proxy"}) {
    c.remove_env(v);
  }
  auto r = run_captured(c, std::chrono::seconds(90));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0) << r->out << "\n" << r->err;
  EXPECT_NE(r->out.find("\"input_tokens\":11"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("Hello from the upstream"), std::string::npos) << r->out << "\n" << r->err;
  EXPECT_NE(r->out.find("\"turn.completed\""), std::string::npos) << r->out;
  auto reqs = upstream.requests();
  ASSERT_FALSE(reqs.empty());
  auto sent = json::parse(reqs.back().body);
  EXPECT_EQ(sent["model"], "up-model");
  EXPECT_EQ(reqs.back().headers["authorization"], "Bearer sk-upstream");
}

}  // namespace
}  // namespace kavio
