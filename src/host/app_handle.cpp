/*
 * Implements the handle that ties the desktop layer to the process arguments, plus a process-wide
 * slot holding the current one. Start-up fills the slot through set_current_app; emit_event reads
 * it back and sends to that desktop, or does nothing when there is none.
 */
#include "host/app_handle.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/hook_cell.hpp"


namespace kavio {

// Copies of the handle share one immutable argument list.
AppHandle::AppHandle(std::shared_ptr<Desktop> desktop, std::vector<std::string> args)
    : desktop_(std::move(desktop)), args_(std::make_shared<const std::vector<std::string>>(std::move(args))) {}

// A default-constructed handle has no argument list and reports every switch as absent.
bool AppHandle::has_switch(std::string_view name) const { return args_ && kavio::has_switch(*args_, name); }

std::optional<std::string> AppHandle::switch_value(std::string_view name) const {
  if (!args_) return std::nullopt;
  return kavio::switch_value(*args_, name);
}

bool is_capability_window(std::string_view label) {
  for (const char* w : kCapabilityWindows) {
    if (label == w) return true;
  }
  return false;
}

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args) {
    if (a == name) return true;
  }
  return false;
}

std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      // The next argument is taken as it stands, even if it looks like a switch: in "--a --b", the
      // value of "--a" is "--b".
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {

HookCell<AppHandle> g_current_app;

}  // namespace

void set_current_app(const AppHandle& app) { g_current_app.set(app); }

std::optional<AppHandle> current_app() {
  AppHandle app = g_current_app.get();
  // A handle stored without a desktop also counts as none, so callers may use desktop() on the
  // result.
  if (!app) return std::nullopt;
  return app;
}

void emit_event(const std::string& name, const json& payload) {
  if (auto app = current_app()) app->desktop().emit_event(name, payload);
}

std::expected<void, std::string> open_app_window(const AppHandle& app, WindowSpec spec) {
  spec.host_bridge = is_capability_window(spec.label);
  return app.desktop().create_window(spec);
}

void exit_process_now(int status) {
  // Must precede _Exit, which skips exit handlers and static destructors and need not flush
  // buffered output.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kavio
