#pragma once
// The application's built-in configuration: identity, the main window, the one
// capability (which windows may use the framework's plugin commands, and which
// commands), the asset-protocol scope, package information, the default window
// icon and the embedded front end. Nothing of it is read from disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frontend_assets.hpp"
#include "host/app_handle.hpp"
#include "platform/desktop.hpp"

namespace kavio {

struct PackageInfo {
  std::string name;          // "Kavio"
  std::string version;       // kAppVersion
  std::string package_name;  // "kavio-mini", also the executable's name
  std::string description;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSpec main_window;
  std::optional<std::string> content_security_policy;  // none
  // Patterns; "$HOME" stands for the user's home folder.
  std::vector<std::string> asset_scope;
  Capability capability;
  PackageInfo package;
  RgbaImage icon;  // 32 × 32
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // relative to the configuration
  FrontendAssets assets;
};

// Pure: every call builds the same value.
AppContext build_app_context();
// The same, built on a thread of its own with an 8 MiB stack and joined: the
// generated value is deep, and the main thread's stack is not ours to size.
AppContext build_app_context_on_large_stack();

// The layer's configuration from the context, with "$HOME" expanded.
DesktopConfig desktop_config(const AppContext& context);

}  // namespace kavio
