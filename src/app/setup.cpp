#include "app/setup.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/desktop_app.hpp"
#include "app/miniapp_scheme.hpp"
#include "app/tray.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;

std::string_view miniapp_spike_page();  // embedded resources/app/spike.html

namespace {

// The slots in the order they run. A slot with a thread name runs on a thread
// of its own; one without runs inline on the UI thread (it only sets a cell).
struct SlotRun {
  std::string_view slot;
  const char* thread;  // nullptr: inline
};
constexpr SlotRun kBackgroundSlots[] = {
    {startup_slot::kDetectTools, "kavio-clawx-detect"},
    {startup_slot::kPrefetchDeviceKey, "kavio-cloud-prefetch"},
    {startup_slot::kEndOrphanedTurns, "kavio-orphan-turns"},
    {startup_slot::kAutomationDoneNotifier, nullptr},
    {startup_slot::kAutomationScheduler, nullptr},
    {startup_slot::kMigrateCodexRoute, "kavio-codex-route"},
    {startup_slot::kPruneMetrics, "kavio-metrics-prune"},
    {startup_slot::kInstallBuiltinMiniapps, "kavio-miniapps"},
    {startup_slot::kInstallBuiltinSkills, "kavio-skills"},
    {startup_slot::kReportToolboxInstalls, "kavio-toolbox-left"},
};

using Spawn = std::function<void(const std::string&, std::function<void()>)>;

Spawn spawner(const SetupOptions& options) {
  if (options.spawn) return options.spawn;
  return [](const std::string& name, std::function<void()> body) { spawn_detached_thread(name, std::move(body)); };
}

template <class T>
std::string debug_result(const std::expected<T, std::string>& r, auto&& show) {
  if (!r) return fmt::format("Err(\"{}\")", r.error());
  return fmt::format("Ok({})", show(*r));
}

// ---- the spike check: one test window on the kavio:// scheme

constexpr std::string_view kSpikeLabel = "miniapp-spike";
constexpr std::string_view kSpikePage = "kavio://localhost/app/spike/index.html";
// Where the spike page sends what it found; its answer ends the check.
constexpr std::string_view kSpikeReport = "kavio://localhost/rpc/spike/report";

fs::path spike_result_path() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base / "kavio-miniapp-spike.json";
}

// The spike window's page and its report, answered here rather than by the
// mini-app host: no mini-app named "spike" is installed, and none is needed.
// The page's bridge script still comes from the host, so the check covers the
// scheme, the page, the host's bridge and a POST back.
bool serve_spike(const SchemeRequest& request, const SchemeResponder& responder) {
  if (request.label != kSpikeLabel) return false;
  if (request.method == "GET" && request.url == kSpikePage) {
    SchemeResponse page;
    page.content_type = "text/html; charset=utf-8";
    page.headers.emplace_back("cache-control", "no-store");
    page.body = std::string(miniapp_spike_page());
    responder.respond(std::move(page));
    return true;
  }
  if (request.method != "POST" || request.url != kSpikeReport) return false;
  auto parsed = parse_json(request.body);
  json report = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
  const bool bridge = report.contains("bridge") && report["bridge"] == true;
  report["requests"] = miniapp_request_count();
  (void)write_file_atomic(spike_result_path(), json_pretty(report) + "\n");
  SchemeResponse answer;
  answer.content_type = "application/json; charset=utf-8";
  answer.body = R"({"ok":true})";
  responder.respond(std::move(answer));
  if (bridge) {
    std::fprintf(stderr, "[spike] ✓ 页面回报了：kavio:// 页面、桥脚本和回报都通（请求 %llu 次）\n",
                 static_cast<unsigned long long>(miniapp_request_count()));
    exit_process_now(0);
  }
  std::fputs("[spike] ✗ 页面回报了，但桥脚本没有加载\n", stderr);
  exit_process_now(1);
}

std::expected<void, std::string> run_spike_check(const AppHandle& app, const Spawn& spawn) {
  std::error_code ec;
  fs::remove(spike_result_path(), ec);
  set_own_page_server(serve_spike);
  WindowSpec spec;
  spec.label = std::string(kSpikeLabel);
  spec.url = std::string(kSpikePage);
  spec.title = "kavio:// spike";
  spec.width = 720;
  spec.height = 560;
  if (auto made = open_app_window(app, spec); !made) return made;
  spawn("kavio-spike-watchdog", spike_watchdog);
  return {};
}

// ---- the open check: one installed mini-app in its window

void run_open_check(const AppHandle& app, const Spawn& spawn) {
  const std::string wanted = app.switch_value("--miniapp-open").value_or("");
  const MiniappOpenCheck check = miniapp_open_check();
  std::vector<MiniAppSummary> apps;
  if (check.list_installed) apps = check.list_installed();
  const MiniAppSummary* chosen = nullptr;
  for (const auto& a : apps) {
    if (a.id == wanted || a.slug == wanted) {
      chosen = &a;
      break;
    }
  }
  if (!chosen && !apps.empty()) chosen = &apps.front();
  if (!chosen) {
    std::fputs("[miniapp-open] 本机一个小程序都没装\n", stderr);
    exit_process_now(2);
  }
  std::fprintf(stderr, "[miniapp-open] 打开 %s (%s)\n", chosen->name.c_str(), chosen->id.c_str());
  if (check.open) {
    worker_pool().post([app, id = chosen->id, open = check.open] { open(app, id); });
  }
  spawn("kavio-open-watchdog", miniapp_open_watchdog);
  log_main_window_state(app);
}

}  // namespace

void spike_watchdog() {
  std::this_thread::sleep_for(std::chrono::seconds(15));
  std::fputs("[spike] 超时：页面没有回报\n", stderr);
  exit_process_now(3);
}

// The check ends 8 s after the window opens. A caller that knows what the
// page's last step leaves behind names that file in KAVIO_OPEN_CHECK_UNTIL:
// the check then ends once the file is there (a slow machine gets up to a
// minute), so a page that is merely late is not taken for one that stopped.
void miniapp_open_watchdog() {
  const auto until = env_raw("KAVIO_OPEN_CHECK_UNTIL");
  if (until && !until->empty()) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!fs::exists(*until, ec) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(8));
  }
  const std::uint64_t served = miniapp_request_count();
  if (served == 0) {
    std::fputs("[miniapp-open] ✗ 协议一次都没被请求到 —— 窗口是空的（0.9.72 的病）\n", stderr);
    exit_process_now(1);
  }
  std::fprintf(stderr, "[miniapp-open] ✓ 协议被请求 %llu 次，页面真的加载了\n",
               static_cast<unsigned long long>(served));
  exit_process_now(0);
}

void log_main_window_state(const AppHandle& app) {
  Desktop& d = app.desktop();
  if (!d.has_window("main")) {
    std::fputs("[kavio] main window NOT FOUND at setup\n", stderr);
    return;
  }
  (void)d.show_window("main");
  (void)d.focus_window("main");
  auto visible = debug_result(d.window_visible("main"), [](bool v) { return v ? "true" : "false"; });
  auto size = debug_result(d.window_inner_size("main"), [](const WindowSize& s) {
    return fmt::format("Size {{ width: {}, height: {} }}", s.width, s.height);
  });
  auto pos = debug_result(d.window_outer_position("main"), [](const WindowPosition& p) {
    return fmt::format("Position {{ x: {}, y: {} }}", p.x, p.y);
  });
  std::fprintf(stderr, "[kavio] main window: visible=%s size=%s pos=%s\n", visible.c_str(), size.c_str(),
               pos.c_str());
}

std::expected<void, std::string> app_setup(const AppHandle& app, const SetupOptions& options) {
  const Spawn spawn = spawner(options);

  // In every mode the AI-facing manual is regenerated first; nothing waits for it.
  if (auto manual = startup_job(startup_slot::kRefreshAiManual)) spawn("kavio-manual", [app, manual] { manual(app); });

  if (app.has_switch("--miniapp-spike")) return run_spike_check(app, spawn);
  if (app.has_switch("--miniapp-open")) {
    run_open_check(app, spawn);
    return {};
  }

  log_main_window_state(app);

  if (auto tray = create_tray_icon(app); !tray) return tray;

  if (app.has_switch("--crash-test")) spawn("kavio-crash-test", [app] { crash_test_check(app); });

  // The previous run's leftover session file, the new one and its heartbeat.
  start_session(options.session);

  for (const auto& run : kBackgroundSlots) {
    auto job = startup_job(run.slot);
    if (!job) continue;
    if (run.thread) {
      spawn(run.thread, [app, job] { job(app); });
    } else {
      job(app);
    }
  }

  // A regular application with a Dock icon and a menu bar is what every window
  // here already is; there is no separate activation policy to set.
  log_main_window_state(app);
  return {};
}

}  // namespace kavio
