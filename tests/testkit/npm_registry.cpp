/*
 * Runs npm to ask for its registry and strips every trailing CR and LF, so callers can use the
 * address as is.
 */
#include "testkit/npm_registry.hpp"

#include "platform/process.hpp"

namespace kavio::testkit {

std::string configured_npm_registry() {
  auto out = run_captured(Command("npm", {"config", "get", "registry"}), std::chrono::seconds(60));
  if (!out || out->exit_code != 0) return {};
  std::string v = out->out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

}  // namespace kavio::testkit
