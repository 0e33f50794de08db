#pragma once
// Points every AI tool installed on this machine at one provider (by default
// the maker's cloud with this device's key), skipping what is missing or
// belongs to the user, and reporting per tool.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/driver_switch.hpp"

namespace kavio {

struct ApplyAllResult {
  std::vector<std::string> configured;
  std::vector<std::string> skipped;
  bool clawx_needs_restart = false;
  std::vector<std::string> configured_ids;
  std::vector<std::string> skipped_ids;
};

// `targets` absent: every tool. Fails only on an unknown provider, a blank key
// or an empty target list.
std::expected<ApplyAllResult, std::string> apply_to_installed_tools(
    const std::string& provider_id, const std::string& api_key, const std::optional<std::string>& model,
    const std::optional<std::vector<std::string>>& targets);

// Where each tool's outcome is counted; the metrics module puts its recorder
// here. Nothing is recorded until then.
using ToolApplyRecorder = std::function<void(const std::string& tool, bool ok, const std::string& note)>;
void set_tool_apply_recorder(ToolApplyRecorder recorder);

// The run function of runtime.driver.apply_everywhere, with the source of the
// device key used when the input has no key.
std::expected<nlohmann::json, std::string> apply_everywhere_action(const nlohmann::json& input,
                                                                   const DeviceKeySource& device_key_source);

// Binds runtime.driver.apply_everywhere (with driver_state_version).
void bind_apply_everywhere_action();

}  // namespace kavio
