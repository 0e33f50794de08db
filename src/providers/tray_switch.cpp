/*
 * Builds a tray menu section that lists the model providers and carries out the switch when one is
 * clicked. make_tray_drivers fills a table of hooks with the real operations, and
 * driver_tray_entry captures that table both for drawing the menu and for handling clicks. A click
 * starts a thread running apply_tray_driver, which finds the key, applies the provider to a fixed
 * set of tools, emits one message for success or failure and then rebuilds the menu. Hooks may be
 * empty, so each is tested before it is called.
 */
#include "providers/tray_switch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/thread.hpp"
#include "providers/clawx_apply.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/provider_prefs.hpp"
#include "providers/user_providers.hpp"

namespace kavio {
namespace {

// "clawx" is not in this list, so a tray switch never asks for it; apply_tray_driver adds a hint
// when it is installed but absent from the result.
constexpr const char* kSwitchedTools[] = {"claude", "codex", "hermes"};
constexpr const char* kDriversMissingText = "模型驱动功能还没有装进当前版本";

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
      // Listed without looking at its api_key, because apply_tray_driver takes the key for this id
      // from device_key.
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


// The members the switch handled, without the null ones: the tray reads
// "has an entry" as "is present".
json handled_members(const ApplyResult& r) {
  json all = apply_result_json(r);
  json out = json::object();
  for (auto& [k, v] : all.items()) {
    if (!v.is_null()) out[k] = v;
  }
  return out;
}

MenuItem menu_item(std::string id, std::string text, MenuItemKind kind = MenuItemKind::Item, bool enabled = true,
                   bool checked = false) {
  return MenuItem{kind, std::move(id), std::move(text), enabled, checked};
}

}  // namespace

TrayDrivers make_tray_drivers(std::function<std::expected<std::string, std::string>()> key_source) {
  TrayDrivers d;
  d.list_providers = [] { return list_providers(); };
  d.current_claude_driver = [] {
    auto status = read_driver_status();
    auto it = status.active.find("claude");
    return it == status.active.end() ? std::string() : it->second;
  };
  d.clawx_installed = [] { return clawx_app_installed(); };
  d.device_key = key_source;
  d.apply_provider_to_tools = [key_source](const std::string& provider_id, const std::string& key,
                                           const std::optional<std::string>& model,
                                           const std::vector<std::string>& tools) -> std::expected<json, std::string> {
    std::string used = key;
    // The tray hands an empty key over when it could not read the device key;
    // writing that into every tool would break them all while announcing
    // success, so the cloud switch asks again and fails with the reason.
    if (provider_id == "zeplon" && trim_unicode(used).empty()) {
      // Calling an empty std::function would throw, so a missing key_source is turned into an
      // ordinary error that leaves before anything is applied.
      auto fresh = key_source ? key_source() : std::expected<std::string, std::string>(std::unexpected(std::string("设备 Key 功能还没有装进当前版本")));
      KAVIO_TRY_CHECK(fresh);
      used = std::move(*fresh);
    }
    auto applied = apply_provider_to_tools(provider_id, used, model, tools);
    KAVIO_TRY_CHECK(applied);
    return handled_members(*applied);
  };
  d.auto_enable_codex_route = [](const std::string& provider_id, const std::optional<std::string>& model) {
    return start_codex_route_if_wanted(provider_id, model);
  };
  return d;
}

TrayEntry driver_tray_entry(TrayDrivers drivers) {
  TrayEntry entry;
  entry.id = "drivers";
  entry.item_prefix = "drv:";
  // The provider list and the current driver are read anew on each call, so a rebuilt menu shows
  // changes made since the last one.
  entry.items = [drivers](const AppHandle&) {
    std::vector<MenuItem> items;
    const std::string current = drivers.current_claude_driver ? drivers.current_claude_driver() : std::string();
    items.push_back(menu_item("drv-title", "AI 驱动（Claude/Codex/Hermes）", MenuItemKind::Item, false));
    for (const auto& entry : driver_entries(drivers)) {
      items.push_back(menu_item("drv:" + entry.id, entry.label, MenuItemKind::Check, true, entry.id == current));
    }
    items.push_back(menu_item("manage", "换驱动 / 用自己的 Key…"));
    return items;
  };
  entry.select = [drivers](const AppHandle& app, const std::string& item_id) {
    // Cuts the four characters of "drv:", so "drv:official" gives "official"; substr throws if the
    // id is shorter than that.
    std::string provider = item_id.substr(4);
    // The thread is detached and may outlive this call, so it holds its own copies of the app
    // handle, the hooks and the id.
    spawn_detached_thread("kavio-tray-driver",
                          [app, drivers, provider] { apply_tray_driver(app, drivers, provider); });
  };
  return entry;
}


void apply_tray_driver(const AppHandle& app, const TrayDrivers& d, const std::string& provider_id) {
  // Stays empty when the device key cannot be read or the id is not listed. The reason is dropped
  // here; for the cloud preset, the hook from make_tray_drivers asks for the key again and returns
  // the error.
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
  // Starts out as the error, so an empty hook reports this text through the same failure branch as
  // a failed switch.
  std::expected<json, std::string> applied = std::unexpected(std::string(kDriversMissingText));
  if (d.apply_provider_to_tools) applied = d.apply_provider_to_tools(provider_id, key, std::nullopt, tools);

  std::string message;
  if (!applied) {
    message = "切换失败：" + applied.error();
  } else {
    // The id serves as the name when the list does not hold the provider.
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
    // The order of the tests matters: the hook switches the route on as a side effect, so it may
    // run only once codex is known to be handled. Its text is not shown, only whether there is
    // one.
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
  refresh_tray_menu(app);
}

}  // namespace kavio
