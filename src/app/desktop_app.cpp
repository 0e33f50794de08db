#include "app/desktop_app.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "actions/actions.hpp"
#include "app/app_context.hpp"
#include "app/wiring.hpp"
#include "host/commands.hpp"
#include "host/weak_app_handle.hpp"
#include "app/desktop_probe.hpp"
#include "app/miniapp_scheme.hpp"
#include "app/setup.hpp"
#include "app/single_instance.hpp"
#include "app/tray.hpp"
#include "crashlog/crashlog.hpp"
#include "journal/journal.hpp"
#include "lib/home.hpp"
#include "miniapp/commands.hpp"
#include "platform/desktop_gtk.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

// How long a later start waits for the running application to answer: it
// may still be starting on a loaded machine.
constexpr std::chrono::seconds kHandOverWait{60};

}  // namespace

int run_desktop_app(const std::vector<std::string>& args) {
  // A second start on a home where the application runs hands over to it
  // before anything of its own starts.
  if (keeps_to_one_per_home(args)) {
    if (auto handed_over = take_home_or_hand_over(kavio_home_dir(), kHandOverWait)) return *handed_over;
  }
  // Every crash from here on is recorded before the process dies.
  install_panic_hook();
  install_action_log_sink(action_log_sink);
  install_journal_hook(journal_action_hook);
  set_surface("gui");
  return run_desktop_app_with(make_gtk_desktop(), args);
}

int run_desktop_app_with(std::shared_ptr<Desktop> desktop, const std::vector<std::string>& args,
                         SetupOptions options) {
  wire_modules();
  AppHandle app(desktop, args);
  set_current_app(app);

  // The opener, shell and dialog command sets come with the layer, under the
  // capability of the configuration.
  desktop->register_uri_scheme("kavio", miniapp_scheme_handler(WeakAppHandle(desktop, args)));
  // The desktop keeps its handlers, so they hold the handle weakly.
  const WeakAppHandle weak(desktop, args);
  desktop->set_window_event_listener([weak](WindowEvent& event) {
    if (auto app = weak.lock()) hide_main_on_close(*app, event);
    if (event.kind == WindowEventKind::Destroyed) release_miniapp_window_images(event.label);
  });
  desktop->set_command_handler(host_command_handler(weak));
  desktop->set_menu_event_handler([weak](const std::string& id) {
    if (auto app = weak.lock()) handle_tray_menu_event(*app, id);
  });
  desktop->set_tray_icon_event_handler([weak](const TrayIconEvent& event) {
    if (auto app = weak.lock()) handle_tray_icon_event(*app, event);
  });

  AppContext context = build_app_context_on_large_stack();
  if (auto built = desktop->build(desktop_config(context)); !built) {
    // Started where there is no display (a remote shell, a service): say so
    // and end; that is no crash to record.
    if (built.error() == kNoDisplayError) {
      std::fprintf(stderr, "启动 Kavio 失败: %s\n", built.error().c_str());
      return 1;
    }
    panic(fmt::format("启动 Kavio 失败: {}", built.error()));
  }
  start_desktop_probe_if_asked(app);

  return desktop->run(
      [app, weak, options = std::move(options)] {
        answer_later_starts(weak);
        if (auto setup = app_setup(app, options); !setup) panic("Failed to setup app: " + setup.error());
      },
      [app](int code) { handle_run_event(app, code); });
}

void hide_main_on_close(const AppHandle& app, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested || event.label != "main") return;
  event.prevent_close = true;
  (void)app.desktop().hide_window("main");
}

bool session_marker_exists() {
  std::error_code ec;
  return std::filesystem::exists(session_file_path(), ec);
}

void handle_run_event(const AppHandle& app, int) {
  mark_clean_exit();
  if (!app.has_switch("--crash-test")) return;
  if (!session_marker_exists()) {
    std::fputs("[crash-test] ✓ 正常退出已销账，标记已清\n", stderr);
    exit_process_now(0);
  }
  std::fputs("[crash-test] ✗ 正常退出后标记还在 —— 下次启动会误报一次崩溃\n", stderr);
  exit_process_now(1);
}

void crash_test_check(const AppHandle& app) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const bool present = session_marker_exists();
  std::fprintf(stderr, "[crash-test] 会话标记已落盘: %s\n", present ? "true" : "false");
  if (present) {
    exit_app(app);
    return;
  }
  std::fputs("[crash-test] ✗ 起了 GUI 却没写会话标记 —— 异常退出检测等于没有\n", stderr);
  exit_process_now(1);
}

void exit_app(const AppHandle& app) {
  if (!app.desktop().request_exit(0)) exit_process_now(0);
}

}  // namespace kavio
