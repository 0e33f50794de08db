#pragma once
// Self-examinations of the action runtime that must not change the machine:
// the probe that runs one read action against its declared time limit, and the
// conformance report over the whole catalog.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"

namespace kavio {

using json = nlohmann::json;

// True for a spec without input_schema, or whose input_schema has a non-empty
// "required" array: such an action cannot be run with an empty input.
bool has_required_input(const ActionSpec& spec);

enum class ProbeOutcome { Output, Error, Timeout };
struct ActionProbe {
  ProbeOutcome outcome = ProbeOutcome::Timeout;
  json value;          // the output (Output)
  std::string error;   // the error text (Error)
  std::uint64_t ms = 0;
};
// Runs the action with an empty object on a thread of its own and waits at most
// the spec's timeout_ms. A thread that misses the deadline keeps running; its
// result is dropped.
ActionProbe probe_action(const ActionSpec& spec);

// The conformance report; `only` keeps the ids starting with that text (and
// then leaves the recipes out).
json run_conformance(const std::optional<std::string>& only);

}  // namespace kavio
