#pragma once
// The Codex zone's commands (codex_proxy_start, codex_proxy_stop,
// codex_proxy_status) and the OpenClaw home commands (prepare_openclaw_home,
// openclaw_webui_url).
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

void register_codex_route_commands();

// The gateway's home under ~/.kavio and its fixed token.
std::filesystem::path openclaw_gateway_home();
std::expected<void, std::string> prepare_openclaw_home();
std::string openclaw_webui_url();

}  // namespace kavio
