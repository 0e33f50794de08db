#pragma once
// The classifier's verdicts by name, for readable test failures, and the one
// table check of lines and the verdicts they must get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

namespace verdicts {

struct Case {
  std::string line;
  CommandClass kind;
};

inline void expect_all(CommandSite site, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const CommandVerdict v = classify_command(c.line, site);
    EXPECT_EQ(verdict_name(v.kind), verdict_name(c.kind)) << c.line << "  (reason: " << v.reason << ")";
  }
}

inline constexpr auto D = CommandClass::Dangerous;
inline constexpr auto Y = CommandClass::NeedsYes;
inline constexpr auto R = CommandClass::ReadOnly;
inline constexpr auto U = CommandClass::Unjudged;

}  // namespace verdicts

}  // namespace kavio
