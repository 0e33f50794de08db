#include "app/desktop_probe.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/desktop_app.hpp"
#include "app/miniapp_scheme.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

json parse_or_text(const std::expected<std::string, std::string>& r) {
  if (!r) return json{{"probe_error", r.error()}};
  auto v = parse_json(*r);
  return v ? std::move(*v) : json(*r);
}

std::string percent_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool wait_for_page(Desktop& d, const std::string& label, const std::string& condition, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    auto r = d.eval_async(label, "return String(" + condition + ");", 2000);
    if (r && *r == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

constexpr const char* kMainPageProbe = R"JS(
const out = { href: location.href, title: document.title };
const probeFetch = async (url) => {
  try {
    const r = await fetch(url);
    return { status: r.status, body: (await r.text()).slice(0, 200) };
  } catch (e) {
    return { error: String(e) };
  }
};
const k = window.__KAVIO__;
const call = async (name, args) => {
  try { return { ok: true, value: await k.invoke(name, args) }; }
  catch (e) { return { ok: false, error: e }; }
};
out.get_env = await call("get_env");
out.driver_status = await call("get_driver_status");
out.not_found = await call("no_such_command");
out.forbidden_plugin = await call("plugin:opener|open_path", { path: "/" });
out.app_version = await call("plugin:app|version");
try {
  const r = await fetch("kavio://localhost/app/probe/index.html");
  out.kavio = { status: r.status, type: r.headers.get("content-type"), body: (await r.text()).slice(0, 400) };
} catch (e) {
  out.kavio = { error: String(e) };
}
out.asset_in_scope = await probeFetch(k.convertFileSrc(ASSET_IN));
out.asset_out_of_scope = await probeFetch(k.convertFileSrc(ASSET_OUT));
window.__kavio_probe_events = [];
window.__kavio_probe_channel = [];
const channel = new k.Channel((m) => window.__kavio_probe_channel.push(m instanceof Uint8Array ? Array.from(m) : m));
out.channel_arg = JSON.parse(JSON.stringify({ onEvent: channel }));
out.channel_id = channel.id;
await k.listen("kavio:probe", (e) => window.__kavio_probe_events.push(e.payload));
// A real WebGL context that draws: cleared to one colour and read back.
out.webgl = (() => {
  const gl = document.createElement("canvas").getContext("webgl");
  if (!gl) return { context: false };
  gl.clearColor(0.2, 0.4, 0.6, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  const pixel = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  return { context: true, pixel: Array.from(pixel), error: gl.getError() };
})();
out.active_view = (document.querySelector("[data-active-view]") || { dataset: {} }).dataset.activeView || null;
const paint = performance.getEntriesByType("paint");
const fcp = performance.getEntriesByName("first-contentful-paint")[0];
const nav = performance.getEntriesByType("navigation")[0];
out.time_origin = performance.timeOrigin;
out.paint_entries = paint.map((p) => p.name);
out.first_paint_epoch_ms = paint.length ? performance.timeOrigin + paint[0].startTime : null;
out.first_contentful_paint_ms = fcp ? fcp.startTime : null;
out.first_contentful_paint_epoch_ms = fcp ? performance.timeOrigin + fcp.startTime : null;
out.load_end_epoch_ms = nav ? performance.timeOrigin + nav.loadEventEnd : null;
return JSON.stringify(out);
)JS";

constexpr const char* kBridgeAbsentProbe = R"JS(
const out = {
  kavio: typeof window.__KAVIO__,
  host: typeof window.__KAVIO_HOST__,
  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavio),
};
const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavio;
try {
  const r = await fetch("kavio://localhost/app/probe/index.html");
  out.kavio_status = r.status;
} catch (e) {
  out.kavio_status = "blocked";
}
try {
  const r = await fetch(ASSET_IN);
  out.asset_status = r.status;
} catch (e) {
  out.asset_status = "blocked";
}
if (port) {
  try {
    out.forged = await port.postMessage(JSON.stringify({ token: "guess", cmd: "get_env", args: "{}" }));
  } catch (e) {
    out.forged = "threw: " + e;
  }
}
return JSON.stringify(out);
)JS";

void run_probe(AppHandle app, fs::path dir) {
  Desktop& d = app.desktop();
  json result;
  const auto start = Clock::now();
  auto mark = [&](const char* step) {
    result["timings_ms"][step] =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  result["main_ready"] = wait_for_page(d, "main", "document.readyState === 'complete' && !!window.__KAVIO__", 30);
  mark("main_ready");
  // The front end's shell marks its main area once it has mounted; everything
  // below (the screenshot included) looks at the mounted application.
  result["shell_mounted"] = result["main_ready"] == true &&
                            wait_for_page(d, "main", "!!document.querySelector('[data-active-view]')", 20);
  mark("shell_mounted");
  // A benchmark's own page script (KAVIO_DESKTOP_PROBE_SCRIPT, the body of an
  // async function that returns JSON text) takes the place of the checks below.
  if (auto script_path = env_raw("KAVIO_DESKTOP_PROBE_SCRIPT"); script_path && !script_path->empty()) {
    auto script = read_file(*script_path);
    result["script"] = script ? parse_or_text(d.eval_async("main", *script, 30 * 60 * 1000))
                              : json{{"probe_error", script.error()}};
    mark("script");
    std::ofstream out(dir / "probe.json", std::ios::binary | std::ios::trunc);
    out << result.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    out.close();
    exit_app(app);
    return;
  }
  // A file inside the asset scope and one outside it.
  const fs::path video = kavio_home_dir() / "video";
  std::error_code ec;
  fs::create_directories(video, ec);
  std::ofstream(video / "probe.txt") << "in scope";
  std::ofstream(dir / "outside.txt") << "out of scope";
  auto with_paths = [&](std::string script) {
    auto put = [&](const std::string& key, const std::string& value) {
      for (auto at = script.find(key); at != std::string::npos; at = script.find(key)) {
        script.replace(at, key.size(), json(value).dump());
      }
    };
    put("ASSET_IN", (video / "probe.txt").string());
    put("ASSET_OUT", (dir / "outside.txt").string());
    return script;
  };
  const std::uint64_t served_before = miniapp_request_count();
  result["main"] = parse_or_text(d.eval_async("main", with_paths(kMainPageProbe), 15000));
  result["kavio_served_for_main"] = miniapp_request_count() - served_before;
  const json& main_page = result["main"];
  result["first_contentful_paint_ms"] =
      main_page.is_object() ? main_page.value("first_contentful_paint_ms", json()) : json();
  mark("main_probe");

  d.emit_event("kavio:probe", json{{"n", 1}});
  // A channel's messages as a streaming command sends them: JSON, then bytes
  // with an empty chunk that ends the stream.
  if (result["main"].contains("channel_id") && result["main"]["channel_id"].is_number_unsigned()) {
    const auto id = result["main"]["channel_id"].get<std::uint64_t>();
    ChannelMessage text;
    text.value = std::make_shared<const json>(json{{"kind", "delta"}, {"text", "你好"}});
    ChannelMessage bytes;
    bytes.is_bytes = true;
    bytes.bytes = std::string("\x00\xffok", 4);
    ChannelMessage end;
    end.is_bytes = true;
    for (const auto& m : {text, bytes, end}) (void)d.eval_script("main", bridge_channel_script(id, m));
  }
  result["events"] = parse_or_text(d.eval_async(
      "main", "await new Promise((r) => setTimeout(r, 300)); return JSON.stringify(window.__kavio_probe_events);",
      5000));
  result["channel"] = parse_or_text(d.eval_async("main", "return JSON.stringify(window.__kavio_probe_channel);", 5000));

  mark("events");
  // Outside pages: a browser window, and a capability window showing a page
  // that is not the front end.
  const std::string outside = "data:text/html,<title>outside</title><p>outside</p>";
  for (const char* label : {"browser-probe", "recharge"}) {
    WindowSpec spec;
    spec.label = label;
    spec.url = outside;
    spec.title = label;
    spec.width = 400;
    spec.height = 300;
    spec.visible = false;
    if (auto made = open_app_window(app, spec); !made) {
      result[label] = json{{"probe_error", made.error()}};
      continue;
    }
    wait_for_page(d, label, "document.readyState === 'complete'", 10);
    const std::uint64_t before = miniapp_request_count();
    // From an outside page the asset address must not work even when known.
    std::string script = kBridgeAbsentProbe;
    const std::string in = "asset://localhost/" + percent_encode((video / "probe.txt").string());
    script.replace(script.find("ASSET_IN"), 8, json(in).dump());
    result[label] = parse_or_text(d.eval_async(label, script, 5000));
    result[label]["kavio_served"] = miniapp_request_count() - before;
  }

  mark("outside_pages");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto shot = d.snapshot_window("main", (dir / "main-window.png").string());
  result["snapshot"] = shot ? json("ok") : json(shot.error());

  result["visible_before_close"] = d.window_visible("main").value_or(false);
  auto closed = d.close_window("main");
  result["close"] = closed ? json("ok") : json(closed.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto visible = d.window_visible("main");
  result["visible_after_close"] = visible ? json(*visible) : json(visible.error());
  result["exists_after_close"] = d.has_window("main");
  mark("done");

  {
    std::ofstream out(dir / "probe.json", std::ios::binary | std::ios::trunc);
    out << result.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  }
  exit_app(app);
}

}  // namespace

void start_desktop_probe_if_asked(const AppHandle& app) {
  auto dir = env_raw("KAVIO_DESKTOP_PROBE");
  if (!dir || dir->empty()) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  spawn_detached_thread("kavio-probe", [app, path = fs::path(*dir)] { run_probe(app, path); });
}

}  // namespace kavio
