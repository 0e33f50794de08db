#pragma once
// Which provider and model each managed AI tool uses right now, read from the
// tools' own files without changing anything.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

struct DriverStatus {
  std::optional<std::string> claude_base;
  std::optional<std::string> claude_model;
  std::optional<std::string> codex_provider;
  std::optional<std::string> codex_model;
  std::optional<std::string> clawx_model;
  bool clawx_installed = false;
  std::optional<std::string> hermes_model;
  bool hermes_installed = false;
  std::map<std::string, std::string> active;  // tool id -> provider id
  bool claude_own_key = false;
  bool codex_own_key = false;
};

struct CodexStatus {
  bool app_installed = false;
  std::optional<std::string> app_version;
  bool driver_managed = false;
};

// Members in declared order, absent ones as null.
nlohmann::ordered_json driver_status_json(const DriverStatus& status);
nlohmann::ordered_json codex_status_json(const CodexStatus& status);

// Never fails: a file that is missing or does not parse counts as absent.
DriverStatus read_driver_status();
// state_version_of the compact JSON of read_driver_status().
std::string driver_state_version();

CodexStatus read_codex_status();
bool codex_app_installed();
bool clawx_app_installed();

// zeplon, deepseek, glm or kimi by a piece of the address; nothing otherwise.
std::optional<std::string> preset_id_for_base_url(std::string_view url);

// runtime.driver.inspect and runtime.codex.inspect.
void bind_driver_status_actions();

}  // namespace kavio
