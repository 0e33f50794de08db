#include "app/app_handle.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/run_app.hpp"

namespace kavio {

AppHandle::AppHandle(std::shared_ptr<Desktop> desktop, std::vector<std::string> args)
    : desktop_(std::move(desktop)), args_(std::make_shared<const std::vector<std::string>>(std::move(args))) {}

bool AppHandle::has_switch(std::string_view name) const { return args_ && kavio::has_switch(*args_, name); }

std::optional<std::string> AppHandle::switch_value(std::string_view name) const {
  if (!args_) return std::nullopt;
  return kavio::switch_value(*args_, name);
}

namespace {

std::mutex& app_mutex() {
  static std::mutex m;
  return m;
}

std::optional<AppHandle>& app_cell() {
  static std::optional<AppHandle> app;
  return app;
}

}  // namespace

void set_current_app(const AppHandle& app) {
  std::lock_guard lock(app_mutex());
  app_cell() = app;
}

std::optional<AppHandle> current_app() {
  std::lock_guard lock(app_mutex());
  return app_cell();
}

void emit_event(const std::string& name, const json& payload) {
  if (auto app = current_app()) app->desktop().emit_event(name, payload);
}

std::expected<void, std::string> open_app_window(const AppHandle& app, WindowSpec spec) {
  spec.host_bridge = is_capability_window(spec.label);
  return app.desktop().create_window(spec);
}

void exit_process_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kavio
