#pragma once
// The Codex route: Codex's config.toml points at provider kCodexRouteProvider,
// either straight at the maker cloud's Responses endpoint with the cloud's own
// Codex model (direct), or at a local Node proxy on 127.0.0.1 that translates
// Responses into streaming Chat Completions (proxy): for a provider of the
// user's (kind "custom"), and for any other cloud model the user picks, which
// the proxy asks of the cloud's chat endpoint with the device key.
//
// The proxy only serves requests that carry the token made for its start; the
// route writes that token into Codex's provider table, so Codex is the only
// other party that knows it.
//
// The route finds config.toml by codex_config_path() (CODEX_HOME
// first); the file's text is codex_config.hpp's. Its stop also works on every
// Codex folder this system's record names (codex_homes_to_give_back): a route
// started under another CODEX_HOME is taken out where it was written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "providers/driver_switch.hpp"

namespace kavio {

struct CodexRoute {
  std::string kind = "zeplon";  // "custom": the user's provider; else the cloud
  std::string model;
  std::string label;
  std::string base_url;
  std::string key;
};

inline constexpr std::uint16_t kCodexProxyDefaultPort = 15722;

// The proxy program as shipped inside the executable.
std::string_view codex_proxy_script();

// 15722, or KAVIO_CODEX_PROXY_PORT when it names a port.
std::uint16_t codex_proxy_port();

CodexRoute default_codex_route();
std::string zeplon_codex_model();
// Whether Codex reaches the route's model through the local proxy: a custom
// route, or a cloud route whose model is not the cloud's direct default (the
// default route's model or zeplon_codex_model(); a blank model is the default
// too). Only the direct default goes straight to the cloud.
bool codex_route_uses_proxy(const CodexRoute& route);
// Missing, unreadable or invalid (no `model`, a wrong type, not JSON): nothing.
std::optional<CodexRoute> load_codex_route();
// A route given by a caller: an object (unknown members ignored) or an array
// in field order; `model` is required. The error says what is wrong.
std::expected<CodexRoute, std::string> codex_route_from_json(const nlohmann::json& value);
nlohmann::ordered_json codex_route_json(const CodexRoute& route);

std::filesystem::path codex_route_backup_path();  // config.toml.kavio-codexproxy-bak beside it
std::filesystem::path codex_route_path();         // ~/.kavio/codex-route.json
std::filesystem::path codex_proxy_script_path();  // ~/.kavio/codex-deepseek-proxy.mjs

// The chat-completions address the proxy forwards to for this route.
std::string codex_proxy_upstream(const CodexRoute& route);

// Starts (or switches) the route; the reply is the route status object of the
// start: running, port, direct, model, kind, label.
std::expected<nlohmann::json, std::string> start_codex_route(const std::optional<CodexRoute>& route);
// Starts the proxy for the route with `token` and waits until it answers its
// health check as the process just started. Every proxy of this home is ended
// first, whoever started it (this process, another, one whose starter was
// killed) and whether or not it listens yet; the port still held after that is
// held by something else, and the start fails with the port-busy text. The
// proxy is recorded in ~/.kavio/codex-proxy.json (pid, start time, port, home,
// token and route; mode 0600) before it may listen, and it outlives this
// process.
//
// Starts, stops and settles of the route take one lock, in this process and
// across processes (codex-route.json.lock); each waits for its turn.
std::expected<void, std::string> start_codex_proxy(const CodexRoute& route, const std::string& token);
// Ends this process's proxy child only (tests; the route's own work ends every
// proxy of this home, wherever it was started).
void stop_codex_proxy_child();
// Whether start_codex_proxy could start a proxy now: node is there, and the
// port is free or a proxy of this home runs (which the start ends first).
// Waits for a start or stop in progress.
std::expected<void, std::string> check_codex_proxy_can_start();
// Makes the proxy match Codex's configuration again (after a switch that was
// undone, failed or killed): the proxy whose token it names runs (kept when it
// answers, else started for that token's route) and every other proxy of this
// home ends. The error is that of a start that failed.
std::expected<void, std::string> settle_codex_proxy();
// `token` is the proxy's token (proxy mode); direct mode uses the device key.
std::expected<void, std::string> write_codex_route_config(const CodexRoute& route,
                                                          const std::string& token);
// {"running": false} (with "note", what could not be given back as the user
// had it, when something could not). Puts the user's configuration back
// first, as official does (the record, else the first backup or this
// system's entries taken out), then ends every proxy of this home; never
// deletes the only copy of the user's configuration. Fails, naming what is
// left, when a read-back still finds the route in config.toml: the proxy it
// names then keeps running.
std::expected<nlohmann::json, std::string> stop_codex_route();
// Ends every proxy of this home; the error names one that would not end.
std::expected<void, std::string> stop_codex_proxy_everywhere();
// The driver switch's way to Codex for a chat-completions provider: the
// route of kind "custom" with the provider's endpoint, key and model.
std::expected<void, std::string> route_codex_chat_provider(const CodexChatProvider& provider);
std::optional<std::string> auto_enable_codex_route(const std::string& provider_id,
                                                   const std::optional<std::string>& model);
// direct, kind, label, link_test, model, on_proxy, port, running; `running`
// also when the proxy another process started answers as the one recorded.
// `link_test` is the kept result of the last live test of Codex's link to the
// cloud (the cloud provider, OpenAI style, this device's key), null when no
// such test was made with the key and cloud as they are now.
nlohmann::json codex_route_status();
// Start-up: moves an old proxy configuration of a direct route to direct,
// brings back the proxy Codex's configuration names (also the old one of a
// switch that was killed half-way) and ends every other proxy of this home.
void migrate_codex_route();
// The `--codex-route-test` switch: its exit status.
int run_codex_route_self_test();

}  // namespace kavio
