#include "app/app_context.hpp"

#include <cmath>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/version.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {


// The framework's plugin commands a page of those windows may call.
std::vector<std::string> capability_commands() {
  struct Plugin {
    const char* name;
    std::vector<const char*> commands;
  };
  const std::vector<Plugin> plugins = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title", "close", "hide",
        "show", "set_focus", "start_dragging"}},
  };
  std::vector<std::string> out;
  for (const auto& p : plugins) {
    for (const char* c : p.commands) out.push_back(fmt::format("plugin:{}|{}", p.name, c));
  }
  return out;
}

// A round badge in the brand's blue with a soft edge.
RgbaImage default_window_icon() {
  RgbaImage icon;
  icon.width = 32;
  icon.height = 32;
  icon.pixels.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double d = std::sqrt(dx * dx + dy * dy);
      double alpha = std::clamp(15.0 - d, 0.0, 1.0);
      bool ring = d > 9.5 && d < 12.0;
      auto* px = &icon.pixels[(y * 32 + x) * 4];
      px[0] = ring ? 255 : 37;
      px[1] = ring ? 255 : 99;
      px[2] = ring ? 255 : 235;
      px[3] = static_cast<std::uint8_t>(alpha * 255);
    }
  }
  return icon;
}

}  // namespace

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Kavio";
  c.version = kAppVersion;
  c.identifier = "org.kavio.mini";

  c.main_window.label = "main";
  c.main_window.url = "index.html";
  c.main_window.title = "Kavio AI 管家";
  c.main_window.width = 1120;
  c.main_window.height = 720;
  c.main_window.min_width = 900;
  c.main_window.min_height = 600;
  c.main_window.center = true;
  c.main_window.visible = false;
  c.main_window.host_bridge = true;

  c.asset_scope = {"$HOME/.kavio/video/*"};
  for (const char* w : kCapabilityWindows) c.capability.windows.emplace_back(w);
  c.capability.commands = capability_commands();

  c.package = {"Kavio", kAppVersion, "kavio-mini",
               "Kavio 简化版 (U 盘版) — 个人 AI 操作系统管家，原生托盘 + 一键装到本地 + 右键菜单"};
  c.icon = default_window_icon();
  c.dev_url = "http://localhost:1430";
  c.frontend_dist = "../dist";
  c.assets = frontend_assets();
  return c;
}

AppContext build_app_context_on_large_stack() {
  AppContext context;
  JoinableThread builder("kavio-context", [&] { context = build_app_context(); }, kLargeThreadStack);
  builder.join();
  return context;
}

DesktopConfig desktop_config(const AppContext& context) {
  DesktopConfig config;
  config.identifier = context.identifier;
  config.product_name = context.product_name;
  config.version = context.version;
  config.windows = {context.main_window};
  config.capability = context.capability;
  const std::string home = home_dir().string();
  for (std::string pattern : context.asset_scope) {
    if (pattern.starts_with("$HOME")) pattern = home + pattern.substr(5);
    config.asset_scope.push_back(std::move(pattern));
  }
  config.assets = [](std::string_view path) { return load_frontend_asset(path); };
  config.icon = context.icon;
  return config;
}

}  // namespace kavio
