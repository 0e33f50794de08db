// Mini-app windows: one per app, its label "miniapp-<id>", its pages from kavio://.
#include <fmt/format.h>

#include "lib/try.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {

std::expected<void, std::string> open_miniapp_window(const AppHandle& app, std::string_view id) {
  MiniAppInfo info = KAVIO_TRY(miniapp_info_by_id(id));
  const std::string label = miniapp_window_label(info.id);
  Desktop& desktop = app.desktop();
  if (desktop.has_window(label)) {
    (void)desktop.show_window(label);
    (void)desktop.focus_window(label);
    return {};
  }
  WindowSpec spec;
  spec.label = label;
  spec.url = miniapp_page_address(info.id);
  // The window shows the app's own pages and nothing else: any page it showed
  // would make its calls from the app's window.
  spec.confined_to = spec.url;
  spec.title = fmt::format("{} · Kavio 小程序", info.name);
  spec.width = 1100;
  spec.height = 760;
  spec.host_bridge = false;  // mini-app pages reach the host only through kavio://
  // Every app's page has the one origin kavio://localhost (the address apps
  // are written against), so the browser would let all of them share their
  // local storage, IndexedDB and cookies: each app's window keeps them in a
  // store of its own, beside the app's other data.
  spec.web_data_dir = (app_data_dir(info.id) / "webview").string();
  if (auto made = open_app_window(app, spec); !made) return std::unexpected(fmt::format("打开失败: {}", made.error()));
  return {};
}

}  // namespace kavio
