#pragma once
// The classifier's verdicts by name, for readable test failures.
#include <string>

#include "safety/command_safety.hpp"

namespace kavio {

inline std::string verdict_name(CommandClass k) {
  switch (k) {
    case CommandClass::ReadOnly: return "read-only";
    case CommandClass::NeedsYes: return "needs-yes";
    case CommandClass::Dangerous: return "dangerous";
    case CommandClass::Unjudged: return "unjudged";
  }
  return "?";
}

}  // namespace kavio
