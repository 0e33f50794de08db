#pragma once
// Session logs shaped as Claude Code and Codex write them, for the local usage
// tests: one record per line, written under a test home.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "usage/usage_local.hpp"

namespace kavio::usage_local_corpus {

// One assistant reply line of Claude Code.
struct Reply {
  std::string stamp = "2025-03-10T09:00:00.000Z";
  std::string model = "claude-sonnet-4-5-20250929";
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::string cwd = "/home/dev/app";
  std::optional<std::string> message_id;
  std::optional<std::string> request_id;
  std::string type = "assistant";
};

inline std::string claude_line(const Reply& r) {
  nlohmann::json message = {{"role", "assistant"},
                            {"model", r.model},
                            {"content", {{{"type", "text"}, {"text", "好的，我来看一下。"}}}},
                            {"usage",
                             {{"input_tokens", r.input},
                              {"output_tokens", r.output},
                              {"cache_read_input_tokens", r.cache_read},
                              {"cache_creation_input_tokens", r.cache_write},
                              {"service_tier", "standard"}}}};
  if (r.message_id) message["id"] = *r.message_id;
  nlohmann::json line = {{"parentUuid", nullptr}, {"isSidechain", false}, {"userType", "external"},
                         {"cwd", r.cwd},          {"sessionId", "5d1c"},  {"version", "2.0.37"},
                         {"type", r.type},        {"message", message},   {"timestamp", r.stamp}};
  if (r.request_id) line["requestId"] = *r.request_id;
  return line.dump();
}

// A user line whose tool output quotes log text: it passes the word test.
inline std::string quoting_user_line(const std::string& stamp) {
  nlohmann::json line = {
      {"type", "user"},
      {"cwd", "/home/dev/app"},
      {"timestamp", stamp},
      {"message",
       {{"role", "user"},
        {"content", R"({"type":"assistant","message":{"model":"claude-opus-4-1","usage":{"input_tokens":999}}})"}}}};
  return line.dump();
}

// Codex's first line of a session, its turn context and its token counts.
inline std::string codex_meta_line(const std::string& stamp, const std::string& cwd) {
  return nlohmann::json{{"timestamp", stamp},
                        {"type", "session_meta"},
                        {"payload", {{"id", "0199"}, {"cwd", cwd}, {"originator", "codex_cli_rs"}}}}
      .dump();
}
inline std::string codex_turn_line(const std::string& stamp, const std::string& model, const std::string& cwd) {
  return nlohmann::json{{"timestamp", stamp},
                        {"type", "turn_context"},
                        {"payload", {{"cwd", cwd}, {"approval_policy", "on-request"}, {"model", model}}}}
      .dump();
}
inline std::string codex_tokens_line(const std::string& stamp, std::uint64_t input, std::uint64_t cached,
                                     std::uint64_t output, std::uint64_t reasoning) {
  nlohmann::json last = {{"input_tokens", input},
                         {"cached_input_tokens", cached},
                         {"output_tokens", output},
                         {"reasoning_output_tokens", reasoning},
                         {"total_tokens", input + output}};
  return nlohmann::json{{"timestamp", stamp},
                        {"type", "event_msg"},
                        {"payload",
                         {{"type", "token_count"},
                          {"info", {{"total_token_usage", last}, {"last_token_usage", last}}},
                          {"rate_limits", nullptr}}}}
      .dump();
}

// The lines joined, each ended by "\n".
inline std::string lines(const std::vector<std::string>& each) {
  std::string out;
  for (const auto& line : each) out += line + "\n";
  return out;
}

// 2025-03-10 12:00:00 UTC, with the given zone offset.
inline UsageClock fixed_clock(std::int64_t utc_offset = 0) {
  return UsageClock{1741608000000, utc_offset};
}

// The counters of one bucket of a scan (all zero when it is not there).
inline UsageCounters bucket(const UsageScan& scan, const std::string& date, const std::string& tool,
                            const std::string& model, const std::string& project) {
  auto it = scan.buckets.find(UsageKey{date, tool, model, project});
  return it == scan.buckets.end() ? UsageCounters{} : it->second;
}

// Sets a file's modification time (seconds since the epoch).
inline void set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds) {
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{unix_seconds}}));
}

}  // namespace kavio::usage_local_corpus
