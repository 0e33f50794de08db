#pragma once
// A test home with CODEX_HOME in it, a port of its own for the proxy, a
// loopback upstream, and plain HTTP calls through the real curl.
#include <algorithm>
#include <array>
#include <random>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex_proxy/codex_route.hpp"
#include "lib/json.hpp"
#include "platform/process.hpp"
#include "platform/process_scan.hpp"
#include "providers/driver_switch.hpp"
#include "providers/user_providers.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testkit {

// A user's own config.toml: a model, a comment, an MCP server and a project.
inline constexpr std::string_view kUserCodexConfig =
    "model = \"gpt-5\"\n"
    "# my own notes\n"
    "\n"
    "[mcp_servers.files]\n"
    "command = \"npx\"\n"
    "args = [\"-y\", \"files-server\"]\n"
    "\n"
    "[projects.\"/work\"]\n"
    "trust_level = \"trusted\"\n";

// A port for the proxy that nothing else of this machine's tests is handed:
// below the kernel's range for ephemeral ports, which every loopback server
// (bound to port 0) and every client connection draws from, so another test
// running at the same time cannot take it between this check and the proxy's
// start.
// Nor a port whose number holds an HTTP status the error classifier looks for
// (its digit rows are plain substrings): a "port busy" text with port 45029 in
// it would read as a 502 from upstream.
inline int free_port() {
  static std::atomic<unsigned> calls{0};
  std::minstd_rand pick(static_cast<unsigned>(::getpid()) * 7919u + calls++);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = 20000 + static_cast<int>(pick() % 12000);
    const std::string digits = std::to_string(port);
    if (std::ranges::any_of(std::array{"429", "502", "503", "504"},
                            [&](const char* status) { return digits.find(status) != std::string::npos; }))
      continue;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

struct HttpResult {
  int status = 0;
  std::string body;
};

// One request through curl; `headers` as "Name: value".
inline HttpResult http_call(const std::string& method, const std::string& url, const std::string& body = "",
                            const std::vector<std::string>& headers = {}) {
  Command c("curl", {"-s", "--noproxy", "*", "-m", "20", "-X", method, "-w", "\n%{http_code}"});
  for (const auto& h : headers) c.arg("-H").arg(h);
  if (method == "POST") c.arg("--data-binary").arg("@-");
  c.arg(url);
  auto r = run_captured(c, std::nullopt, body);
  HttpResult out;
  if (!r) return out;
  auto nl = r->out.rfind('\n');
  out.body = r->out.substr(0, nl);
  out.status = std::atoi(r->out.substr(nl + 1).c_str());
  return out;
}

// The events of a Responses stream, as (name, data) pairs.
inline std::vector<std::pair<std::string, nlohmann::json>> parse_events(const std::string& text) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  size_t pos = 0;
  std::string name;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.starts_with("event: ")) name = line.substr(7);
    else if (line.starts_with("data: ")) out.emplace_back(name, nlohmann::json::parse(line.substr(6)));
  }
  return out;
}

inline std::string chunk(const nlohmann::json& j) { return "data: " + j.dump() + "\n\n"; }

class CodexProxyTest : public HomeTest {
 protected:
  void SetUp() override {
    port = free_port();
    ::setenv("KAVIO_CODEX_PROXY_PORT", std::to_string(port).c_str(), 1);
    codex_home = home.root() / "codex-sandbox";
    ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  }
  void TearDown() override {
    stop_codex_proxy_child();
    ::unsetenv("KAVIO_CODEX_PROXY_PORT");
    ::unsetenv("CODEX_HOME");
  }
  std::string proxy_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  CodexRoute custom_route() const {
    return CodexRoute{"custom", "up-model", "Up Provider", upstream.url("/v1"), "sk-upstream"};
  }
  // Starts the proxy with a known token, pointed at the loopback upstream.
  void start_proxy() {
    auto ok = start_codex_proxy(custom_route(), token);
    ASSERT_TRUE(ok) << ok.error();
  }
  HttpResult post_responses(const nlohmann::json& body, std::vector<std::string> extra = {}) {
    extra.push_back("Authorization: Bearer " + token);
    extra.push_back("Content-Type: application/json");
    return http_call("POST", proxy_url("/v1/responses"), body.dump(), extra);
  }

  int port = 0;
  std::filesystem::path codex_home;
  LoopbackServer upstream;
  std::string token = "kavio-test-token-0123456789abcdef0123456789";
};

// The driver switch and the route on one Codex home: the switch writes
// ~/.codex, the route follows CODEX_HOME; here both are one folder.
class CodexSwitchTest : public CodexProxyTest {
 protected:
  void SetUp() override {
    CodexProxyTest::SetUp();
    codex_home = home.root() / ".codex";
    ::setenv("CODEX_HOME", codex_home.c_str(), 1);
    set_codex_chat_router(route_codex_chat_provider);
    set_codex_proxy_stopper(stop_codex_proxy_everywhere);
    set_codex_route_checker(check_codex_proxy_can_start);
    set_codex_proxy_settler(settle_codex_proxy);
  }
  void TearDown() override {
    set_codex_chat_router({});
    set_codex_proxy_stopper({});
    set_codex_route_checker({});
    set_codex_proxy_settler({});
    (void)stop_codex_proxy_everywhere();
    CodexProxyTest::TearDown();
  }
  std::filesystem::path config() const { return codex_home / "config.toml"; }

  // A chat-completions provider at the loopback upstream (under `path`, with
  // an Anthropic address too when asked), saved among the user's providers.
  ProviderPreset save_chat_provider(const std::string& name, const std::string& model, const std::string& path,
                                    bool with_anthropic = false) const {
    ProviderPreset mine;
    mine.name = name;
    mine.openai_base = upstream.url(path + "/v1");
    if (with_anthropic) mine.anthropic_base = upstream.url(path + "/anthropic");
    mine.model = model;
    auto saved = save_provider(mine);
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(mine);
  }
  // "My Upstream", at the upstream's root.
  ProviderPreset save_my_upstream(bool with_anthropic = false) const {
    return save_chat_provider("My Upstream", "up-model", "", with_anthropic);
  }

  // A switch of `targets` to `provider_id` in a process of its own, the
  // command line's (the environment given added to this test's).
  std::expected<Child, std::string> switch_in_a_process(
      const std::string& provider_id, const std::vector<std::pair<std::string, std::string>>& env = {},
      const std::vector<std::string>& targets = {"codex"}) const {
    Command cli = switch_command(provider_id, env, targets);
    cli.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
    return spawn(cli);
  }
  // The command line of such a switch.
  static Command switch_command(const std::string& provider_id,
                                const std::vector<std::pair<std::string, std::string>>& env = {},
                                const std::vector<std::string>& targets = {"codex"}) {
    nlohmann::json input = {{"provider_id", provider_id}, {"api_key", provider_id == "official" ? "-" : "sk-upstream"},
                            {"targets", targets}};
    Command cli(KAVIO_MINI_BIN, {"action", "run", "runtime.driver.apply", "--yes", "--input", json_compact(input)});
    for (const auto& [name, value] : env) cli.set_env(name, value);
    return cli;
  }

  // The running proxies of this home, whoever started them.
  static std::vector<ProcessStamp> home_proxies() {
    return user_processes_with_argument(codex_proxy_script_path().string());
  }

  // The token Codex's configuration holds for the proxy ("" when none).
  std::string configured_token() const {
    const std::string text = slurp(config());
    constexpr std::string_view key = "experimental_bearer_token = \"";
    auto at = text.find(key);
    if (at == std::string::npos) return "";
    auto start = at + key.size();
    return text.substr(start, text.find('"', start) - start);
  }

  // What the proxy at the port says to `token` ({} when nothing answers it).
  nlohmann::json health(const std::string& token) const {
    auto r = http_call("GET", proxy_url("/health"), "", {"Authorization: Bearer " + token});
    auto doc = parse_json(r.body);
    return doc && doc->is_object() ? *doc : nlohmann::json::object();
  }

  // The route Codex's configuration names works: the one proxy of this home
  // answers its token, for the model the configuration names.
  void expect_working_route() const {
    const std::string token = configured_token();
    ASSERT_FALSE(token.empty()) << slurp(config());
    const nlohmann::json h = health(token);
    const auto proxies = home_proxies();
    ASSERT_EQ(proxies.size(), 1u) << h.dump();
    EXPECT_EQ(h.value("pid", 0), proxies.front().pid) << h.dump();
    const std::string text = slurp(config());
    EXPECT_NE(text.find("model = \"" + h.value("model", std::string("?")) + "\"\n"), std::string::npos)
        << h.dump() << "\n" << text;
  }

  // The real Codex, with this test's Codex home and nothing of the caller's.
  std::expected<Captured, std::string> codex(std::vector<std::string> args) const {
    const std::filesystem::path bin = std::filesystem::path(KAVIO_SOURCE_DIR) / "tests" / "node_modules" / ".bin" / "codex";
    Command c(bin.string(), std::move(args));
    c.set_env("CODEX_HOME", codex_home.string()).cwd(home.root() / "work");
    for (const char* v : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                          "http_proxy", "https_proxy", "all_proxy"}) {
      c.remove_env(v);
    }
    std::filesystem::create_directories(home.root() / "work");
    return run_captured(c, std::chrono::seconds(90));
  }
  std::vector<std::string> codex_mcp_names() const {
    auto r = codex({"mcp", "list", "--json"});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    std::vector<std::string> names;
    if (!r) return names;
    auto listed = parse_json_strict(r->out);
    if (!listed) return names;
    for (const auto& s : *listed) names.push_back(s["name"]);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace kavio::testkit
