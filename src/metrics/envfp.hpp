#pragma once
// The machine's fingerprint: one flat record of what the AI tools care about
// (system and version, processor, memory, the root volume, node/npm/git
// versions, traits of the home folder path, proxy variables, locale). Probing
// runs a few child processes, so a copy is cached for a day in env.json of the
// metrics folder. Nothing here ever fails: a probe that cannot answer leaves
// its field empty or 0.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/json.hpp"

namespace kavio {

inline constexpr std::uint32_t kEnvFingerprintVersion = 1;
// A cached fingerprint older than this many seconds is probed again.
inline constexpr std::uint64_t kEnvCacheMaxAge = 86399;

struct EnvFingerprint {
  std::uint32_t v = kEnvFingerprintVersion;
  std::string app;
  std::string os;
  std::string os_ver;
  std::string arch;
  std::string cpu_model;
  std::uint32_t cpu_cores = 0;
  std::uint64_t ram_mb = 0;
  std::string gpu_vendor = "unknown";
  std::uint64_t sys_disk_free_mb = 0;
  std::uint64_t sys_disk_total_mb = 0;
  std::string node_ver;
  std::string npm_ver;
  std::string git_ver;
  std::uint32_t pwsh_major = 0;
  bool path_nonascii = false;
  bool path_space = false;
  bool home_onedrive = false;
  bool long_paths = true;
  bool defender_rt = false;
  bool proxy = false;
  std::string locale;
  std::uint64_t cached_at = 0;
  friend bool operator==(const EnvFingerprint&, const EnvFingerprint&) = default;
};

// The record with its members in declared order (env.json, metrics_env).
ordered_json env_fingerprint_record(const EnvFingerprint& fp);
// The same members as a generic object (keys sorted), as other records embed it.
json env_fingerprint_to_json(const EnvFingerprint& fp);
// Members 1 to 22 required with their types, cached_at optional (0); other
// members ignored. Nothing when the value is not such a record.
std::optional<EnvFingerprint> env_fingerprint_from_json(const json& value);
// Pretty, two-space indentation, declared order.
std::string print_env_fingerprint_json(const EnvFingerprint& fp);

std::filesystem::path env_json_path();

// A program's standard output (invalid UTF-8 replaced), untrimmed; nothing when
// it cannot start or prints only white space. Its exit status is not looked at.
std::optional<std::string> run_probe_command(const std::string& program, const std::vector<std::string>& args);
// The dotted number of the first line of a "--version" output: leading "v"
// stripped, the first word that starts with a digit and holds a "." wins, cut
// after its leading all-digit pieces ("git version 2.39.3 (x)" gives 2.39.3);
// "" when no word qualifies.
std::string version_from_output(const std::string& output);
std::string probe_tool_version(const std::string& tool);

// The values read from the process's environment and home folder.
struct EnvTraits {
  bool path_nonascii = false;
  bool path_space = false;
  bool home_onedrive = false;
  bool proxy = false;
  std::string locale;
};
EnvTraits probe_env_traits();

EnvFingerprint probe_env_fingerprint();
// The cached record when it is fresh (at most a day old, version 1), else a
// new probe that replaces the cache.
EnvFingerprint load_env_fingerprint();

}  // namespace kavio
