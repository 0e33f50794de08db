#pragma once
// Machine-readable descriptions of the action runtime for its consumers (other
// AIs, support staff, the AI-facing manual): the action registry document and
// the recipes. Both are built from the live catalog on every call.
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using json = nlohmann::json;

struct RecipeStep {
  const char* action;  // an action id
  const char* note;
};

struct Recipe {
  const char* id;
  const char* title;
  const char* when;
  std::vector<const char*> preconditions;
  std::vector<RecipeStep> steps;
  const char* verify;
};

// The fixed playbooks, in their published order.
std::span<const Recipe> action_recipes();

// The recipes as JSON; each step carries "known": whether its action is in the
// live catalog.
json recipes_json();

// The versioned registry document ("spec_version" "0.6.0") of the live catalog.
json export_action_registry();

}  // namespace kavio
