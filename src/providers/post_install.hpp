#pragma once
// After an AI tool was installed (or repaired) and verified: point OpenClaw,
// Hermes and Codex at the maker's cloud preset with this device's key, so the
// tool works without further setting. Outcomes go out as progress lines only;
// nothing here stops an installation.
#include <expected>
#include <functional>
#include <string>

namespace kavio {

// (kind, text): kind "out" for information and failures, "done" for success.
using InstallEmit = std::function<void(const std::string& kind, const std::string& text)>;

struct PostInstallServices {
  std::function<std::expected<std::string, std::string>()> device_key;
  // Removes a stale package that would hide Hermes' own module; the error text
  // when it could not. Empty: counted as done.
  std::function<std::expected<void, std::string>()> patch_hermes_utils_shadow;
};

// The real device key; the Hermes repair as set by set_hermes_patch.
PostInstallServices default_post_install_services();
// The installer module puts its Hermes repair here.
void set_hermes_patch(std::function<std::expected<void, std::string>()> patch);

// Handles "openclaw", "hermes", "codex" and "codex-app"; any other id returns
// at once without output.
void configure_installed_tool(const std::string& tool_id, const InstallEmit& emit);
void configure_installed_tool(const std::string& tool_id, const InstallEmit& emit,
                              const PostInstallServices& services);

}  // namespace kavio
