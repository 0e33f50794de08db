#include "app/tray.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/desktop_app.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

constexpr const char* kSwitchedTools[] = {"claude", "codex", "hermes"};
constexpr const char* kDriversMissingText = "模型驱动功能还没有装进当前版本";

std::mutex& drivers_mutex() {
  static std::mutex m;
  return m;
}

TrayDrivers& drivers_cell() {
  static TrayDrivers d;
  return d;
}

TrayDrivers drivers() {
  std::lock_guard lock(drivers_mutex());
  return drivers_cell();
}

struct DriverEntry {
  std::string id;
  std::string label;
};

// The cloud preset with its built-in key, each user provider that holds a key,
// then the official restore.
std::vector<DriverEntry> driver_entries(const TrayDrivers& d) {
  std::vector<DriverEntry> out;
  if (d.list_providers) {
    for (const auto& p : d.list_providers()) {
      if (p.id == "zeplon") {
        out.push_back({p.id, fmt::format("{}（内置 Key）", p.name)});
      } else if (!p.builtin && !p.api_key.empty()) {
        out.push_back({p.id, p.name});
      }
    }
  }
  out.push_back({"official", "官方还原（用自己的登录）"});
  return out;
}

MenuItem item(std::string id, std::string text, bool enabled = true) {
  return MenuItem{MenuItemKind::Item, std::move(id), std::move(text), enabled, false};
}

MenuItem separator() { return MenuItem{MenuItemKind::Separator, "", "", true, false}; }

}  // namespace

void set_tray_drivers(TrayDrivers d) {
  std::lock_guard lock(drivers_mutex());
  drivers_cell() = std::move(d);
}

std::expected<void, std::string> TrayIconRef::set_tooltip(const std::string& text) const {
  return app.desktop().set_tray_tooltip(id, text);
}

std::expected<void, std::string> TrayIconRef::set_menu(const Menu& menu) const {
  return app.desktop().set_tray_menu(id, menu);
}

std::optional<TrayIconRef> find_tray_icon(const AppHandle& app) {
  if (!app.desktop().has_tray(kTrayId)) return std::nullopt;
  return TrayIconRef{app, kTrayId};
}

std::expected<Menu, std::string> build_tray_menu(const AppHandle&) {
  const TrayDrivers d = drivers();
  Menu menu;
  menu.push_back(item("show", "打开管理界面"));
  menu.push_back(item("hide", "隐藏到托盘"));
  menu.push_back(separator());
  const std::string current = d.current_claude_driver ? d.current_claude_driver() : std::string();
  menu.push_back(item("drv-title", "AI 驱动（Claude/Codex/Hermes）", false));
  for (const auto& entry : driver_entries(d)) {
    menu.push_back(MenuItem{MenuItemKind::Check, "drv:" + entry.id, entry.label, true, entry.id == current});
  }
  menu.push_back(item("manage", "换驱动 / 用自己的 Key…"));
  menu.push_back(separator());
  menu.push_back(item("install", "一键装到本地"));
  menu.push_back(separator());
  menu.push_back(item("about", "关于 Kavio"));
  menu.push_back(item("quit", "退出"));
  return menu;
}

std::expected<void, std::string> create_tray_icon(const AppHandle& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  spec.icon = build_app_context().icon;
  if (spec.icon.pixels.empty()) spec.icon = RgbaImage{1, 1, {0, 0, 0, 0}};
  spec.menu = std::move(*menu);
  spec.menu_on_left_click = false;
  return app.desktop().create_tray(spec);
}

void show_main_window(const AppHandle& app) {
  Desktop& d = app.desktop();
  if (!d.has_window("main")) return;
  (void)d.show_window("main");
  (void)d.unminimize_window("main");
  (void)d.focus_window("main");
}

void emit_tray_action(const AppHandle& app, const std::string& item_id) {
  app.desktop().emit_event("kavio:tray_action", json(item_id));
}

void handle_tray_menu_event(const AppHandle& app, const std::string& item_id) {
  if (item_id.starts_with("drv:")) {
    std::string provider = item_id.substr(4);
    spawn_detached_thread("kavio-tray-driver", [app, provider] { tray_driver_worker(app, provider); });
    return;
  }
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "hide") {
    if (app.desktop().has_window("main")) (void)app.desktop().hide_window("main");
  } else if (item_id == "install" || item_id == "manage" || item_id == "about") {
    show_main_window(app);
    emit_tray_action(app, item_id);
  } else if (item_id == "quit") {
    exit_app(app);
  }
}

void handle_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == MouseButtonState::Up) {
    show_main_window(app);
  }
}

void tray_driver_worker(const AppHandle& app, const std::string& provider_id) { apply_tray_driver(app, provider_id); }

void apply_tray_driver(const AppHandle& app, const std::string& provider_id) {
  const TrayDrivers d = drivers();

  std::string key;
  if (provider_id == "zeplon") {
    if (d.device_key) {
      if (auto k = d.device_key()) key = std::move(*k);
    }
  } else if (provider_id == "official") {
    key = "-";
  } else if (d.list_providers) {
    for (const auto& p : d.list_providers()) {
      if (p.id == provider_id) {
        key = p.api_key;
        break;
      }
    }
  }

  std::vector<std::string> tools(std::begin(kSwitchedTools), std::end(kSwitchedTools));
  std::expected<json, std::string> applied = std::unexpected(std::string(kDriversMissingText));
  if (d.apply_provider_to_tools) applied = d.apply_provider_to_tools(provider_id, key, std::nullopt, tools);

  std::string message;
  if (!applied) {
    message = "切换失败：" + applied.error();
  } else {
    std::string name = provider_id;
    if (d.list_providers) {
      for (const auto& p : d.list_providers()) {
        if (p.id == provider_id) {
          name = p.name;
          break;
        }
      }
    }
    const bool handled_codex = applied->is_object() && applied->contains("codex");
    const bool handled_clawx = applied->is_object() && applied->contains("clawx");
    std::string codex_note;
    if (handled_codex && d.auto_enable_codex_route && d.auto_enable_codex_route(provider_id, std::nullopt)) {
      codex_note = " · Codex 走省钱路由";
    }
    std::string clawx_note;
    if (!handled_clawx && d.clawx_installed && d.clawx_installed()) {
      clawx_note = "（ClawX 在「AI 设置」→ ClawX 页一键切，自动重启生效）";
    }
    message = fmt::format("已切到 {} · Claude/Codex/Hermes 生效{}{}", name, codex_note, clawx_note);
  }

  app.desktop().emit_event("kavio:tray_driver_result", json(message));

  // The check mark follows whatever the tools now say.
  if (auto icon = find_tray_icon(app)) {
    if (auto menu = build_tray_menu(app)) (void)icon->set_menu(*menu);
  }
}

}  // namespace kavio
