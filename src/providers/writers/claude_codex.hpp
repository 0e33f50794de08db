#pragma once
// Pointing Claude Code and Codex at a model provider, and taking this system's
// entries out again for the provider `official`.
//
// Claude Code: five variables in the `env` object of ~/.claude/settings.json.
// Codex: ~/.codex/config.toml gets this system's head (model, model_provider)
// and its provider table; every other line of the user's file (MCP servers,
// projects, profiles, comments, other providers) is carried over as it was
// (the file's text is codex_config.hpp's). For chat-wire providers the key
// goes into ~/.codex/auth.json.
#include <expected>
#include <optional>
#include <string>

// The file's text and where it lives: callers of the writer read it there.
#include "providers/codex_config.hpp"
#include "providers/presets.hpp"

namespace kavio {

// `model` is the requested model as the caller got it; the writers apply
// effective_model / codex_effective_model themselves.
std::expected<void, std::string> write_claude_settings(const ProviderPreset& preset,
                                                       const std::string& api_key,
                                                       const std::optional<std::string>& model);
std::expected<void, std::string> write_codex_config(const ProviderPreset& preset,
                                                    const std::string& api_key,
                                                    const std::optional<std::string>& model);

std::expected<void, std::string> restore_claude_official();
std::expected<void, std::string> restore_codex_official();

}  // namespace kavio
