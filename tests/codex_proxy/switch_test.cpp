// The driver switch and the Codex route on one Codex home: a chat-completions
// provider reaches the real Codex through the local proxy, and the official
// restore and the route's stop never lose the user's configuration.
#include <signal.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex_proxy/fixture.hpp"
#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "platform/process_tree.hpp"
#include "platform/tcp_probe.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "providers/user_providers.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::chunk;
using testkit::http_call;
using testkit::HttpResponse;
using testkit::slurp;
namespace fs = std::filesystem;


using CodexSwitch = testkit::CodexSwitchTest;

TEST_F(CodexSwitch, AChatProviderCompletesARealCodexTurnThroughTheProxy) {
  upstream.route("POST", "/v1/chat/completions",
                 HttpResponse::sse({chunk({{"choices", {{{"delta", {{"role", "assistant"}, {"content", "Hi from "}}}}}}}),
                                    chunk({{"choices", {{{"delta", {{"content", "my provider"}}}}}}}),
                                    chunk({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}),
                                    "data: [DONE]\n\n"}));
  const ProviderPreset saved = save_my_upstream();
  EXPECT_TRUE(saved.codex_wire_api.empty() || saved.codex_wire_api == "chat");

  auto r = apply_provider_to_tools(saved.id, "sk-upstream", std::nullopt, {"codex"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r->codex, "已切到 My Upstream（up-model） · 经本地代理转换（Codex 已不支持 chat 接口）");
  EXPECT_EQ(slurp(config()).find("wire_api = \"chat\""), std::string::npos);
  EXPECT_EQ(slurp(config()).find("sk-upstream"), std::string::npos) << "the key stays with the proxy";

  auto turn = codex({"exec", "--json", "--skip-git-repo-check", "hi"});
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(turn->exit_code, 0) << turn->out << "\n" << turn->err;
  EXPECT_NE(turn->out.find("Hi from my provider"), std::string::npos) << turn->out << "\n" << turn->err;
  EXPECT_NE(turn->out.find("\"turn.completed\""), std::string::npos) << turn->out;
  auto reqs = upstream.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(json::parse(reqs.back().body)["model"], "up-model");
  EXPECT_EQ(reqs.back().headers["authorization"], "Bearer sk-upstream");
}

// Route on, official restore, route stop: the user's file comes back and
// stays; a later route start and stop never brings back the earlier driver
// configuration or its key.
TEST_F(CodexSwitch, RestoreAndRouteStopKeepTheUsersFile) {
  home.write_file(".codex/config.toml", std::string(testkit::kUserCodexConfig));
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-cloud-old", std::nullopt, {"codex"}));
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  EXPECT_EQ(slurp(config()).find("sk-cloud-old"), std::string::npos) << "the route's write takes the switch's back";

  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"codex"}));
  EXPECT_EQ(slurp(config()), testkit::kUserCodexConfig);
  stop_codex_route();
  EXPECT_EQ(slurp(config()), testkit::kUserCodexConfig);

  ASSERT_TRUE(start_codex_route(default_codex_route()));
  stop_codex_route();
  EXPECT_EQ(slurp(config()), testkit::kUserCodexConfig);
  EXPECT_FALSE(fs::exists(codex_route_backup_path()));
}

// The way back of the route is the record of this system's writes, as the
// switch's is: a file deleted while the route was on stays deleted (its
// original stays in the record), and a file the user rewrote keeps what the
// user wrote; neither brings back an earlier route's copy.
TEST_F(CodexSwitch, RouteStopKeepsWhatTheUserDidMeanwhile) {
  home.write_file(".codex/config.toml", std::string(testkit::kUserCodexConfig));
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  fs::remove(config());
  stop_codex_route();
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_FALSE(fs::exists(codex_route_backup_path()));

  home.write_file(".codex/config.toml", std::string(testkit::kUserCodexConfig));
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  home.write_file(".codex/config.toml", "model = \"mine\"\n");
  stop_codex_route();
  EXPECT_EQ(slurp(config()), "model = \"mine\"\n");
  ASSERT_TRUE(start_codex_route(default_codex_route()));
  stop_codex_route();
  EXPECT_EQ(slurp(config()), "model = \"mine\"\n");
  for (const auto& e : fs::directory_iterator(codex_home)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("config.toml.kavio-codexproxy-bak")) << e.path();
  }
}

// A proxy left running by an earlier process (its slot is empty here) is ended
// by the stop, also when Codex's file no longer names its token; the next
// start then finds the port free.
TEST_F(CodexSwitch, StopEndsAProxyLeftByAnEarlierProcess) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  ASSERT_TRUE(start_codex_route(custom_route()));
  const std::string routed = slurp(config());
  const std::string token = routed.substr(routed.find("kavio-", routed.find("experimental_bearer_token")), 54);
  ASSERT_TRUE(tcp_connects("127.0.0.1", port, std::chrono::seconds(10))) << "no proxy to end";
  stop_codex_proxy_child();  // as after a restart: this process holds no proxy
  ASSERT_TRUE(testkit::wait_until([&] { return !tcp_connects("127.0.0.1", port, std::chrono::milliseconds(100)); }));
  Command c("node", {codex_proxy_script_path().string()});
  c.set_env("KAVIO_CODEX_PROXY_PORT", std::to_string(port)).set_env("KAVIO_CODEX_TOKEN", token);
  c.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto leftover = spawn(c);
  ASSERT_TRUE(leftover);
  ASSERT_TRUE(testkit::wait_until([&] { return http_call("GET", proxy_url("/health")).status == 200; }));
  home.write_file(".codex/config.toml", std::string(testkit::kUserCodexConfig));  // the token is gone from Codex's file

  EXPECT_EQ(stop_codex_route(), (json{{"running", false}}));
  bool gone = testkit::wait_until([&] { return leftover->try_wait().has_value(); });
  if (!gone) leftover->kill(SIGKILL);
  EXPECT_TRUE(gone);
  auto again = start_codex_route(custom_route());
  EXPECT_TRUE(again) << again.error();
}

// A switch process killed while the proxy it started was still coming up:
// whatever it left, every later switch ends up with exactly one proxy (the one
// it recorded) and "official" with none. Before that, a proxy started by one
// process shows as running to another.
TEST_F(CodexSwitch, AfterAKillDuringASwitchEverySwitchHasOneProxyAndOfficialNone) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  const ProviderPreset saved = save_my_upstream();
  const fs::path record = home.root() / ".kavio" / "codex-proxy.json";
  auto recorded = [&]() -> std::pair<pid_t, std::string> {
    auto doc = parse_json_strict(slurp(record));
    if (!doc || !doc->is_object()) return {0, ""};
    return {static_cast<pid_t>(doc->value("pid", 0)), doc->value("token", std::string())};
  };
  auto switch_in_a_process = [&](const std::vector<std::pair<std::string, std::string>>& env) {
    json input = {{"provider_id", saved.id}, {"api_key", "sk-upstream"}, {"targets", {"codex"}}};
    Command cli(KAVIO_MINI_BIN, {"action", "run", "runtime.driver.apply", "--yes", "--input", json_compact(input)});
    for (const auto& [name, value] : env) cli.set_env(name, value);
    cli.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
    return spawn(cli);
  };
  // The proxy answers as the recorded process, with the recorded token.
  auto answers_as_recorded = [&] {
    auto [pid, token] = recorded();
    auto health = http_call("GET", proxy_url("/health"), "", {"Authorization: Bearer " + token});
    auto doc = parse_json_strict(health.body);
    return pid > 0 && doc && doc->is_object() && doc->value("pid", 0) == pid;
  };

  auto first = switch_in_a_process({});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->wait(), 0);
  EXPECT_TRUE(answers_as_recorded());
  EXPECT_EQ(codex_route_status()["running"], true) << "the other process's proxy, found through its record";

  // Node waits 1.5 s before the proxy listens: the switch sits in its health
  // wait when it is killed.
  const fs::path slow = home.write_file("slow-start.cjs", "Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1500);\n");
  const pid_t before = recorded().first;
  auto killed = switch_in_a_process({{"NODE_OPTIONS", "--require " + slow.string()}});
  ASSERT_TRUE(killed) << killed.error();
  pid_t orphan = 0;
  ASSERT_TRUE(testkit::wait_until([&] {
    orphan = recorded().first;
    return orphan > 0 && orphan != before;
  }, std::chrono::seconds(30)));
  killed->kill(SIGKILL);
  killed->wait();
  ASSERT_TRUE(process_running(orphan)) << "the proxy of the killed switch runs on, unknown to Codex";
  EXPECT_FALSE(process_running(before));

  pid_t previous = orphan;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("switch " + std::to_string(i));
    auto r = apply_provider_to_tools(saved.id, "sk-upstream", std::nullopt, {"codex"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(answers_as_recorded());
    EXPECT_TRUE(testkit::wait_until([&] { return !process_running(previous); })) << "one proxy at a time";
    previous = recorded().first;
    ASSERT_TRUE(process_running(previous)) << "the recorded proxy runs";
  }

  auto official = apply_provider_to_tools("official", "-", std::nullopt, {"codex"});
  ASSERT_TRUE(official) << official.error();
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(previous); }));
  EXPECT_FALSE(tcp_connects("127.0.0.1", port, std::chrono::milliseconds(200)));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(codex_route_status()["running"], false);
}

// A switch of several tools whose Codex part needs the proxy: with the port
// held by another program nothing is written and the user is told what to
// free; with a later tool failing, the proxy the switch started goes again
// with the files it wrote.
TEST_F(CodexSwitch, ASwitchThatCannotRouteCodexChangesNoTool) {
  const ProviderPreset saved = save_my_upstream(true);
  const fs::path settings = home.root() / ".claude" / "settings.json";
  {
    // Another program listens on the proxy's port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The port may still hold connections of an earlier proxy in TIME_WAIT.
    const int on = 1;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd, 4), 0);
    auto r = apply_provider_to_tools(saved.id, "sk-upstream", std::nullopt, {"claude", "codex"});
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("代理端口 {} 已被其他进程占用（可能是之前留下的代理），新代理没有启动", port));
    EXPECT_EQ(classify_action_error(r.error()).blame, "user");
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(config()));
  }

  // Hermes's change stops before its first write, as a kill would: no check
  // foresees that.
  set_config_commit_hook([&](std::size_t done) { return done != 0 || !fs::exists(home.root() / ".hermes"); });
  // Each Node program notes its number as it starts: the proxy the switch
  // starts is seen, then its end.
  const fs::path noted = home.root() / "node-pids";
  const fs::path note = home.write_file(
      "note-pid.cjs", fmt::format("require('fs').appendFileSync({}, process.pid + '\\n');\n", json(noted.string()).dump()));
  auto r = [&] {
    testkit::ScopedEnv noting("NODE_OPTIONS", "--require " + note.string());
    return apply_provider_to_tools(saved.id, "sk-upstream", std::nullopt, {"claude", "codex", "hermes"});
  }();
  set_config_commit_hook({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("；已撤回本次对 Claude Code、Codex 的改动，没有工具被切换")) << r.error();
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_FALSE(fs::exists(codex_route_path()));
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "codex-proxy.json"));
  std::vector<pid_t> started;
  std::ifstream in(noted);
  for (pid_t pid; in >> pid;) started.push_back(pid);
  ASSERT_FALSE(started.empty()) << "the switch started no proxy";
  for (pid_t pid : started) {
    EXPECT_TRUE(testkit::wait_until([&] { return !process_running(pid); })) << "the proxy the switch started runs on";
  }
  EXPECT_TRUE(testkit::wait_until([&] { return !tcp_connects("127.0.0.1", port, std::chrono::milliseconds(100)); }))
      << "the proxy the switch started is gone again";
}

// MCP servers the user added with `codex mcp add` while switched survive the
// official restore, and the user's own file comes back around them.
TEST_F(CodexSwitch, OfficialRestoreKeepsServersAddedWhileSwitched) {
  home.write_file(".codex/config.toml", std::string(testkit::kUserCodexConfig));
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-cloud", std::nullopt, {"codex"}));
  auto added = codex({"mcp", "add", "notes", "--", "notes-server"});
  ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error());
  EXPECT_EQ(codex_mcp_names(), (std::vector<std::string>{"files", "notes"}));

  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"codex"}));
  EXPECT_EQ(codex_mcp_names(), (std::vector<std::string>{"files", "notes"}));
  // Codex rewrote the file when it added the server (dropping the user's
  // comment as it does): the restore keeps what Codex wrote and gives back
  // what this system set there.
  const std::string text = slurp(config());
  EXPECT_TRUE(text.starts_with("model = \"gpt-5\"\n")) << text;
  EXPECT_NE(text.find("[projects.\"/work\"]\ntrust_level = \"trusted\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("model_provider"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-cloud"), std::string::npos);
  EXPECT_EQ(text.find("managed by Kavio"), std::string::npos);
}

}  // namespace
}  // namespace kavio
