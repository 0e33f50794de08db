#pragma once
// Which pieces of the AI coding tool chain this computer has right now: the
// versions of node, npm, claude, codex and git, the Claude and Codex desktop
// apps, the portable Node.js runtime and the HTTPS proxy the desktop is set to.
// Built afresh on every call; nothing is cached or stored.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// One command asked for its version.
struct CmdProbe {
  bool found = false;                  // it started and exited with 0
  std::optional<std::string> version;  // its first output line, trimmed; none when not found
};
// {found, version (null when none)} in that order.
nlohmann::ordered_json cmd_probe_json(const CmdProbe& probe);
// How long one version probe may take. A tool that never answers "--version"
// (a hung update check, say) counts as not found rather than holding the
// whole detection, and the page waiting on it, up for ever.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{10000};
// "<name> --version" through the shell with the child environment, the
// portable Node.js folder first on PATH; found when it exits with 0 within
// `limit` (the tool's whole process group is ended when it does not).
CmdProbe probe_command(const std::string& name, std::chrono::milliseconds limit = kVersionProbeLimit);

struct StackDetect {
  CmdProbe node;
  CmdProbe npm;
  CmdProbe claude;
  CmdProbe codex;
  CmdProbe git;
  bool claude_desktop = false;
  bool codex_app = false;
  bool portable_node = false;
  std::optional<std::string> system_proxy;  // "host:port" of the HTTPS proxy
};
// The members in declared order, system_proxy null when absent.
nlohmann::ordered_json stack_detect_json(const StackDetect& stack);

// Blocks: starts the probes one after another. Never fails; a probe that
// cannot run reports its command as not found or its value as absent.
StackDetect probe_tool_stack();

// The value of `key` in a proxy report of "key : value" lines: the first line
// that, without its leading white space, begins with `key` decides; its text
// between the first and the second ":" (or the line end), trimmed. Nothing
// when no line begins with `key` or the deciding line has no ":".
std::optional<std::string> scutil_value(std::string_view text, std::string_view key);
// "host:port" from a proxy report whose HTTPSEnable is exactly "1" and which
// names both HTTPSProxy and HTTPSPort; nothing otherwise.
std::optional<std::string> https_proxy_from_report(std::string_view report);
// "host:port" of the HTTPS proxy the desktop is set to use (or this process's
// https_proxy), as the stack record reports it; nothing when none is set.
std::optional<std::string> system_https_proxy();

// The run function of runtime.stack.inspect: the whole record (system_proxy
// included) as a JSON object.
std::expected<nlohmann::json, std::string> inspect_tool_stack(const nlohmann::json& input);

}  // namespace kavio
