#pragma once
// The local OpenClaw gateway's own home under ~/.kavio/openclaw: its
// openclaw.json with the gateway section and the fixed token the web UI opens
// with. Keys the user set elsewhere in that file are kept.
#include <expected>
#include <filesystem>
#include <string>

namespace kavio {

std::filesystem::path openclaw_gateway_home();
// Creates the home and sets gateway.mode (when absent) and gateway.auth.token;
// an unparsable file is copied aside before a fresh one replaces it.
std::expected<void, std::string> prepare_openclaw_home();
// The web UI's address with the token the file holds (the fixed one when none).
std::string openclaw_webui_url();

}  // namespace kavio
