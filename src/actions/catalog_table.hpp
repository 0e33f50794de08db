#pragma once
// The fixed rows of the built-in catalog (internal to the actions module). The
// catalog turns each row into an entry with the constructors of actions.hpp and
// attaches the functions that subsystems bound.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio::detail {

using json = nlohmann::json;

enum class Effect { read, write, destructive };

struct BuiltinActionRow {
  const char* id;
  const char* title;
  const char* description;
  Effect effect;
  std::uint64_t timeout_ms;
  bool progress_events;
  json properties;                    // null: the action takes no input
  std::vector<std::string> required;  // callers' required inputs, in order
  std::vector<std::string> output_keys;
  bool state_version;  // whether the entry offers expected_state_version
};

// The rows in catalog order; built once, never changed.
const std::vector<BuiltinActionRow>& builtin_action_rows();

}  // namespace kavio::detail
