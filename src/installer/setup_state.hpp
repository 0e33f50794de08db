#pragma once
// Where a new user stands in the setup wizard: is an AI command-line tool
// installed, is it pointed at a model provider, does this device's cloud key
// have a balance, and the one next step to offer with its hint. Reads only.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "providers/device_key.hpp"

namespace kavio {

struct SetupState {
  bool has_tool = false;            // Claude Code or Codex answers its version probe
  bool has_driver = false;          // Claude Code or Codex is configured with a provider
  bool charged = false;             // the device key has a balance
  bool clawx_needs_zeplon = false;  // ClawX installed without the cloud provider as default
  std::string next_step;            // "install_tool", "config_driver", "recharge", "done"; "none" when failed
  std::string hint;
};
// The members in declared order.
nlohmann::ordered_json setup_state_json(const SetupState& state);

// The next step and its hint for the three facts that decide it.
struct NextStep {
  std::string step;
  std::string hint;
};
NextStep next_setup_step(bool has_tool, bool has_driver, CloudBalance balance);

// Gathers the four facts (tool probe, driver status, device-key balance, the
// ClawX default provider), always all four, and decides. Blocks: starts child
// processes and asks the cloud. Never fails.
SetupState setup_state();

// The reply when the work could not be done at all: every fact false, next
// step "none", empty hint.
SetupState failed_setup_state();

}  // namespace kavio
