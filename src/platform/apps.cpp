/*
 * Finds application bundles and tells whether a named process runs. Two process-wide hooks come
 * first: a folder or probe set there replaces the built-in folder or the pgrep run until it is set
 * again.
 */
#include "platform/apps.hpp"

#include "platform/environment.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {
// Empty until set, and emptied again by setting nullopt; applications_root then falls back to its
// default.
HookCell<std::optional<fs::path>> root_override;
HookCell<std::function<std::optional<bool>(const std::string&)>> probe_override;

}  // namespace

fs::path applications_root() { return root_override.get().value_or(fs::path("/Applications")); }

void set_applications_root(std::optional<fs::path> root) { root_override.set(std::move(root)); }

std::optional<fs::path> find_app_bundle(const std::string& name) {
  fs::path system_wide = applications_root() / (name + ".app");
  if (exists_quietly(system_wide)) return system_wide;
  // The system-wide bundle has already won if it exists. Without HOME there is no second place to
  // look.
  if (auto home = env_raw("HOME")) {
    fs::path own = fs::path(*home) / "Applications" / (name + ".app");
    if (exists_quietly(own)) return own;
  }
  return std::nullopt;
}

std::string plist_buddy_program() {
  const char* fixed = "/usr/libexec/PlistBuddy";
  if (exists_quietly(fixed)) return fixed;
  return "PlistBuddy";
}

void set_process_probe(std::function<std::optional<bool>(const std::string&)> probe) {
  probe_override.set(std::move(probe));
}

std::optional<bool> process_running_exact(const std::string& name) {
  // An empty function tests false, so pgrep is asked. A probe's answer is passed on unchanged,
  // including nothing for "unknown".
  if (auto probe = probe_override.get()) return probe(name);
  Command cmd("pgrep", {"-x", name});
  auto out = run_captured(std::move(cmd));
  if (!out) return std::nullopt;
  // pgrep answers 0 with ids, 1 with none; anything else is a failure to look.
  if (out->exit_code == 0) return !out->out.empty();
  if (out->exit_code == 1) return false;
  return std::nullopt;
}

}  // namespace kavio
