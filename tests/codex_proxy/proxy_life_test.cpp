// One owner of the proxy's life, with real switch processes and real kills: a
// proxy whose switch was killed while Node was still starting is found and
// ended by the next switch, a switch killed at any point leaves a route that
// works (at once, or after the next start put the old one back), switches at
// the same time take turns, and only a proxy of this home is ever ended.
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex_proxy/fixture.hpp"
#include "platform/fd.hpp"
#include "platform/tcp_probe.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::HttpResponse;
using testkit::slurp;
namespace fs = std::filesystem;

using CodexProxyLife = testkit::CodexSwitchTest;

// A Node preload that keeps the proxy from listening for `ms` milliseconds, as
// on a machine where Node takes that long to start.
fs::path slow_node_start(const testkit::TempHome& home, int ms) {
  return home.write_file(fmt::format("slow-start-{}.cjs", ms),
                         fmt::format("Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, {});\n", ms));
}

bool port_free(int port) { return !tcp_connects("127.0.0.1", static_cast<std::uint16_t>(port), std::chrono::milliseconds(200)); }

// Node takes 4 s to listen and the switch is killed 0.2 s after it started the
// proxy. The next switch (Node as slow) ends that proxy, whether it is still
// starting or already listens, and its own proxy is the one on the port;
// "official" then leaves no proxy of this home and a free port.
TEST_F(CodexProxyLife, AProxyWhoseSwitchWasKilledWhileNodeStartedIsEndedByTheNextSwitch) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  const ProviderPreset saved = save_my_upstream();
  const std::string slow = "--require " + slow_node_start(home, 4000).string();
  const fs::path record = home.root() / ".kavio" / "codex-proxy.json";

  for (bool next_after_it_listens : {false, true}) {
    SCOPED_TRACE(next_after_it_listens ? "next switch once the orphan listens" : "next switch while it starts");
    const auto before = home_proxies();
    auto killed = switch_in_a_process(saved.id, {{"NODE_OPTIONS", slow}});
    ASSERT_TRUE(killed) << killed.error();
    std::optional<ProcessStamp> orphan;
    ASSERT_TRUE(testkit::wait_until([&] {
      for (const auto& p : home_proxies()) {
        if (std::find(before.begin(), before.end(), p) == before.end()) orphan = p;
      }
      return orphan.has_value();
    }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    killed->kill(SIGKILL);
    killed->wait();
    if (next_after_it_listens) {
      // It listens once its 4 s are over (or, if its starter was killed before
      // recording it, ends by itself).
      EXPECT_TRUE(testkit::wait_until([&] { return !port_free(port) || !stamped_process_running(*orphan); },
                                      std::chrono::seconds(30)));
    }

    testkit::ScopedEnv slow_node("NODE_OPTIONS", slow);
    auto r = apply_provider_to_tools(saved.id, "sk-upstream", std::nullopt, {"codex"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(stamped_process_running(*orphan));
    expect_working_route();
    auto doc = parse_json_strict(slurp(record));
    ASSERT_TRUE(doc && doc->is_object()) << slurp(record);
    EXPECT_EQ((*doc)["pid"], home_proxies().at(0).pid);
    EXPECT_EQ((*doc)["start_time"], home_proxies().at(0).start_time);
    EXPECT_EQ((*doc)["port"], port);
    EXPECT_EQ((*doc)["home"], (home.root() / ".kavio").string());
    EXPECT_EQ(testkit::file_mode(record), 0600u);
  }

  // A proxy of this home that nothing recorded (its record lost): "official"
  // still ends it before it answers.
  fs::remove(record);
  auto official = apply_provider_to_tools("official", "-", std::nullopt, {"codex"});
  ASSERT_TRUE(official) << official.error();
  EXPECT_TRUE(home_proxies().empty());
  EXPECT_TRUE(port_free(port));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(codex_route_status()["running"], false);
}

// A re-switch from provider A to provider B killed at each named point: Codex's
// configuration names A or B, never a mix, and after the next start of the
// desktop (its start-up settle) that route's proxy runs and answers as the one
// and only proxy of this home. Past the health check of B's proxy, B works at
// once. The official switch killed after it ended the proxy leaves A's route,
// which the next start brings back.
TEST_F(CodexProxyLife, ASwitchKilledAtAnyPointLeavesTheOldRouteOrTheNew) {
  upstream.route("POST", "/a/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  upstream.route("POST", "/b/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  const ProviderPreset a = save_chat_provider("Route A", "model-a", "/a");
  const ProviderPreset b = save_chat_provider("Route B", "model-b", "/b");
  struct Case {
    const char* point;
    const char* provider;  // the switch that is killed
    const char* left;      // the model Codex's configuration names afterwards
    bool works_at_once;
  };
  const Case cases[] = {
      {"old-proxy-ended", "b", "model-a", false}, {"proxy-spawned", "b", "model-a", false},
      {"proxy-recorded", "b", "model-a", false},  {"proxy-healthy", "b", "model-a", false},
      {"config-written", "b", "model-b", true},   {"proxies-ended", "official", "model-a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    auto on_a = apply_provider_to_tools(a.id, "sk-upstream", std::nullopt, {"codex"});
    ASSERT_TRUE(on_a) << on_a.error();
    const std::string token_a = configured_token();
    const std::string provider = std::string(c.provider) == "b" ? b.id : "official";

    const fs::path marker = home.root() / fmt::format("paused-at-{}", c.point);
    auto killed = switch_in_a_process(provider, {{"KAVIO_TEST_PAUSE_AT", c.point}});
    ASSERT_TRUE(killed) << killed.error();
    const bool paused = testkit::wait_until([&] { return fs::exists(marker); }, std::chrono::seconds(60));
    killed->kill(SIGKILL);
    killed->wait();
    ASSERT_TRUE(paused);
    fs::remove(marker);

    const std::string text = slurp(config());
    EXPECT_NE(text.find(fmt::format("model = \"{}\"\n", c.left)), std::string::npos) << text;
    if (std::string(c.left) == "model-a") {
      EXPECT_EQ(configured_token(), token_a);
    }
    if (c.works_at_once) expect_working_route();
    migrate_codex_route();  // the next start of the desktop
    expect_working_route();
    EXPECT_EQ(load_codex_route().value_or(CodexRoute{}).model, c.left);
  }
  auto again = apply_provider_to_tools(b.id, "sk-upstream", std::nullopt, {"codex"});
  ASSERT_TRUE(again) << again.error();
  expect_working_route();
  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"codex"}));
  EXPECT_TRUE(home_proxies().empty());
  EXPECT_TRUE(port_free(port));
}

// Eight switches at once, from eight processes, between two providers: each
// waits for its turn and succeeds, and what they leave is one proxy serving
// the route Codex's configuration names.
TEST_F(CodexProxyLife, EightSwitchesAtOnceTakeTurns) {
  upstream.route("POST", "/a/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  upstream.route("POST", "/b/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  const ProviderPreset a = save_chat_provider("Route A", "model-a", "/a");
  const ProviderPreset b = save_chat_provider("Route B", "model-b", "/b");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each in a thread of its own, so that a switch that fails says why.
    std::vector<std::expected<Captured, std::string>> outcomes(8);
    std::vector<std::thread> switches;
    for (int i = 0; i < 8; ++i) {
      switches.emplace_back([&, i] {
        outcomes[i] = run_captured(switch_command(i % 2 ? b.id : a.id), std::chrono::minutes(4));
      });
    }
    for (auto& t : switches) t.join();
    for (const auto& outcome : outcomes) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->exit_code, 0) << outcome->err;
    }
    expect_working_route();
  }
}

// Something on the port that is no proxy of this home (a program's own
// socket, the proxy program of another home) makes a switch answer that the
// port is busy and write nothing; "official" succeeds and leaves it running.
TEST_F(CodexProxyLife, APortHeldByAnythingElseIsBusyAndLeftAlone) {
  const ProviderPreset saved = save_my_upstream();
  const std::string busy =
      fmt::format("代理端口 {} 已被其他进程占用（可能是之前留下的代理），新代理没有启动", port);
  auto expect_busy_and_untouched = [&](const std::function<bool()>& holder_alive) {
    auto r = apply_provider_to_tools(saved.id, "sk-upstream", std::nullopt, {"codex"});
    EXPECT_FALSE(r);
    EXPECT_EQ(r ? std::string() : r.error(), busy);
    EXPECT_FALSE(fs::exists(config()));
    auto official = apply_provider_to_tools("official", "-", std::nullopt, {"codex"});
    EXPECT_TRUE(official) << official.error();
    EXPECT_TRUE(holder_alive());
    EXPECT_FALSE(port_free(port));
    EXPECT_TRUE(home_proxies().empty());
  };

  {
    SCOPED_TRACE("a program's own socket");
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const int on = 1;
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd.get(), 4), 0);
    expect_busy_and_untouched([] { return true; });
  }

  SCOPED_TRACE("another home's proxy");
  const fs::path other = home.write_file("other-home/.kavio/codex-deepseek-proxy.mjs", std::string(codex_proxy_script()));
  Command c("node", {other.string()});
  c.set_env("KAVIO_CODEX_PROXY_PORT", std::to_string(port)).set_env("KAVIO_CODEX_TOKEN", "kavio-other-home-token");
  c.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto foreign = spawn(c);
  ASSERT_TRUE(foreign) << foreign.error();
  struct EndAtExit {
    Child& child;
    ~EndAtExit() {
      child.kill(SIGKILL);
      child.wait();
    }
  } end_at_exit{*foreign};
  ASSERT_TRUE(testkit::wait_until([&] { return !port_free(port); }));
  expect_busy_and_untouched([&] { return !foreign->try_wait().has_value(); });
}

}  // namespace
}  // namespace kavio
