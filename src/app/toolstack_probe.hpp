#pragma once
// The tool-stack probe (`--toolstack-probe [tool] [out.json] [--sandbox]`):
// one real headless turn of every installed AI command-line tool with a prompt
// that asks for a marker word, a progress line per tool on standard error, a
// JSON summary on standard output, one metrics event per tool run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

inline constexpr const char* kProbePrompt = "Reply with exactly: KVPROBE7X";
inline constexpr const char* kProbeMarker = "KVPROBE7X";

struct ProbeResult {
  std::string tool;
  bool installed = false;
  bool probed = false;  // a turn was attempted (also when it could not start)
  bool ok = false;      // the turn ran and the marker came back
  std::uint64_t ms = 0;
  std::string note;  // empty on success, else the reason
};

struct ProbeOptions {
  std::optional<std::string> filter;         // only the row of this tool
  std::optional<std::filesystem::path> home;  // the sandbox home of every turn
  std::uint64_t turn_limit_secs = 150;
  std::uint64_t poll_ms = 120;
};

// Reads a pipe to its end and closes it; invalid UTF-8 is replaced. A read
// error gives what was read so far; -1 gives "".
std::string read_pipe_to_string(int fd);

// Walks the probe table, printing a progress line per row to `progress`.
std::vector<ProbeResult> probe_tool_table(const ProbeOptions& options, std::FILE* progress);

// broken, installed, ok, probed, results, unprobeable (in this order).
nlohmann::ordered_json toolstack_summary(const std::vector<ProbeResult>& results);

// The switch's body; the exit status (2 when the sandbox cannot be prepared,
// 1 when a tool that ran failed).
int run_toolstack_probe(const std::vector<std::string>& args);

}  // namespace kavio
