// A real mini-app window (WebKitGTK under a virtual X display): the notes app
// opens through --miniapp-open, loads its page, the bridge script and its
// files from kavio://, calls bridge verbs, and tries to read another app's
// storage through that app's address. Skipped only when xvfb-run is missing.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "miniapp/fixtures.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;
using namespace std::chrono_literals;

constexpr const char* kNotes = "org.example.app.notes";
constexpr const char* kResize = "org.example.app.sizer";

constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>便签</title></head>
<body><p id="state">loading</p><script>
(async () => {
  const stolen = await fetch('/rpc/org.example.app.sizer/storage.get', {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify({key: 'secret'})});
  const gl = document.createElement('canvas').getContext('webgl');
  let webgl = null;
  if (gl) {
    gl.clearColor(0.2, 0.4, 0.6, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    webgl = Array.from(pixel);
  }
  await kavio.storage.set('probe', {app: kavio.app, stolen_status: stolen.status, stolen_body: await stolen.text(), webgl});
  await kavio.artifact.emit({data: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', message: 'from the page'});
  document.getElementById('state').textContent = 'done';
})();
</script></body></html>)HTML";

class MiniappWindowSmoke : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    auto path = env_raw("PATH");
    if (!find_in_path("xvfb-run", path.value_or("/usr/bin:/bin"))) GTEST_SKIP() << "xvfb-run is not installed";
    home.write_program("curl", "echo 'curl: (7) no network in this test' >&2\nexit 7\n");
    write_app(root() / kResize);
    write_text(app_data_dir_of(kResize) / "kv" / "secret.json", "\"the resize app's secret\"");
    json manifest = sample_manifest(kNotes, "notes", "便签");
    manifest["ui"]["quick_actions"] = json::array();
    json parity = sample_parity(kNotes, "notes");
    write_app(root() / kNotes, manifest, parity);
    write_text(root() / kNotes / "web" / "index.html", kPage);
  }
  fs::path app_data_dir_of(const std::string& id) const { return root() / ".data" / id; }
};

TEST_F(MiniappWindowSmoke, APageLoadsAndCallsTheBridgeButNotAnotherAppsStorage) {
  // The window is photographed from the virtual display while the watchdog
  // of --miniapp-open still waits; the process's own status is the result.
  const fs::path shot = home.root() / "miniapp-window.png";
  const fs::path index_file = home.root() / "inbox-home" / "artifacts" / "index.json";
  // The program ends once the page's last step (the artifact) is there, or
  // after a minute; a run that still found no request (status 1) or ended
  // before the page finished is opened again. An empty window stays empty.
  std::expected<Captured, std::string> r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = open_window_and_photograph(kNotes, shot, root(), home.root() / "inbox-home", index_file);
    if (!r || (r->exit_code != 0 && r->exit_code != 1) || (r->exit_code == 0 && fs::exists(index_file))) break;
  }
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  EXPECT_NE(r->err.find("[miniapp-open] ✓ 协议被请求"), std::string::npos) << r->err;
  EXPECT_NE(r->err.find(std::string("[kavio://] GET /app/") + kNotes + "/ → 200"), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("[kavio://] GET /__kavio/bridge.js → 200"), std::string::npos) << r->err;

  const fs::path probe = app_data_dir_of(kNotes) / "kv" / "probe.json";
  ASSERT_TRUE(fs::exists(probe)) << r->err;
  json seen = json::parse(testkit::slurp(probe));
  EXPECT_EQ(seen["app"], kNotes);
  EXPECT_EQ(seen["stolen_status"], 403) << seen.dump();
  EXPECT_EQ(seen["stolen_body"].get<std::string>().find("secret"), std::string::npos) << seen.dump();
  // An app's window draws with WebGL (the 3D model viewer needs it): a
  // cleared canvas reads back its colour.
  EXPECT_EQ(seen["webgl"], json::array({51, 102, 153, 255})) << seen.dump();

  const std::string png = testkit::slurp(shot);
  ASSERT_GT(png.size(), 1000u) << r->err;
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x05\x00\0\0\x03\x84", 8));  // 1280 × 900

  json index = json::parse(testkit::slurp(index_file));
  ASSERT_EQ(index["items"].size(), 1u);
  EXPECT_EQ(index["items"][0]["source"], kNotes);
  EXPECT_EQ(index["items"][0]["w"], 1);
  EXPECT_EQ(index["items"][0]["message"], "from the page");
}

// Every app page has the origin kavio://localhost; its web storage must still
// be its own. One app writes, another looks, the first looks again (which
// shows that what it wrote did last, so the second app's empty view means
// something).
TEST_F(MiniappWindowSmoke, EachAppKeepsItsWebStorageToItself) {
  constexpr const char* kStoragePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body><script>
(async () => {
  const before = localStorage.getItem('who');
  if (!before) localStorage.setItem('who', kavio.app);
  await kavio.storage.set('seen', {before: before});
})();
</script></body></html>)HTML";
  write_text(root() / kNotes / "web" / "index.html", kStoragePage);
  write_text(root() / kResize / "web" / "index.html", kStoragePage);
  // A run the watchdog ended before the page asked or answered (a busy
  // machine) is opened again; when the app had nothing stored before, what that run may
  // have stored goes first.
  auto seen_by = [&](const std::string& id, bool fresh) -> json {
    const fs::path seen = app_data_dir_of(id) / "kv" / "seen.json";
    fs::remove(seen);
    std::expected<Captured, std::string> r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt && fresh) fs::remove_all(app_data_dir_of(id) / "webview");
      r = open_window(id, root(), home.root() / "inbox-home", std::nullopt, {}, seen);
      if (!r || (r->exit_code != 0 && r->exit_code != 1) || (r->exit_code == 0 && fs::exists(seen))) break;
    }
    if (!r) return json("run failed: " + r.error());
    if (r->exit_code != 0 || !fs::exists(seen)) return json("no answer: " + r->err);
    return json::parse(testkit::slurp(seen))["before"];
  };
  EXPECT_EQ(seen_by(kNotes, true), nullptr);    // nothing stored yet; it stores its id
  EXPECT_EQ(seen_by(kResize, true), nullptr);   // the other app sees none of that
  EXPECT_EQ(seen_by(kNotes, false), kNotes);    // the first app finds what it stored
  EXPECT_TRUE(fs::exists(app_data_dir_of(kNotes) / "webview"));
}

// An app that declares no network ships an SVG whose script tries to reach
// a loopback server (a fetch and a picture), and its page embeds it, hints a
// connection ahead to that server (by address and by a name) and clicks a
// link there with a script: the SVG is under the app's policy, and the
// window opens no connection for the hints nor for the refused link. The SVG
// tells its page what came of its tries, so the test knows they were made.
TEST_F(MiniappWindowSmoke, AnSvgsScriptAndThePagesHintsReachNothing) {
  testkit::LoopbackServer server;
  server.route("*", "/svg-fetch", testkit::HttpResponse::text("reached"));
  const std::string svg = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120">
<script>//<![CDATA[
(async () => {
  const result = {};
  try { await fetch('SERVER/svg-fetch'); result.fetch = 'reached'; } catch (e) { result.fetch = 'refused'; }
  result.image = await new Promise((resolve) => {
    const image = document.createElementNS('http://www.w3.org/2000/svg', 'image');
    image.addEventListener('load', () => resolve('loaded'));
    image.addEventListener('error', () => resolve('refused'));
    setTimeout(() => resolve('no answer'), 3000);
    image.setAttribute('href', 'SERVER/svg-image');
    document.documentElement.appendChild(image);
  });
  parent.postMessage({ svg: result }, '*');
})();
//]]></script></svg>)SVG";
  const std::string page = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<link rel="preconnect" href="SERVER">
<link rel="preconnect" href="NAMED">
<link rel="dns-prefetch" href="NAMED">
</head><body><a id="out" href="SERVER/clicked">out</a>
<script>
window.addEventListener('message', async (e) => {
  if (!e.data || !e.data.svg) return;
  document.getElementById('out').click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  await kavio.storage.set('done', e.data.svg);
});
</script><iframe src="x.svg"></iframe></body></html>)HTML";
  auto fill = [&](std::string text) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"SERVER", server.url("")},
          std::pair<std::string, std::string>{"NAMED", fmt::format("http://localhost:{}", server.port())}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), value);
    }
    return text;
  };
  write_text(root() / kNotes / "web" / "x.svg", fill(svg));
  write_text(root() / kNotes / "web" / "index.html", fill(page));

  const fs::path done = app_data_dir_of(kNotes) / "kv" / "done.json";
  std::expected<Captured, std::string> r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove(done);
    r = open_window(kNotes, root(), home.root() / "inbox-home", std::nullopt, {}, done);
    if (!r || (r->exit_code != 0 && r->exit_code != 1) || (r->exit_code == 0 && fs::exists(done))) break;
  }
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  ASSERT_TRUE(fs::exists(done)) << r->err;
  EXPECT_EQ(json::parse(testkit::slurp(done)), (json{{"fetch", "refused"}, {"image", "refused"}})) << r->err;
  EXPECT_NE(r->err.find(std::string("[kavio://] GET /app/") + kNotes + "/x.svg → 200"), std::string::npos) << r->err;
  for (const auto& request : server.requests()) ADD_FAILURE() << "reached " << request.target;
  EXPECT_EQ(server.connections(), 0);
}

// The app's page tries every way out of its window towards a page on a
// loopback server, which would call the app's bridge from there (a 'no-cors'
// POST, which carries no Origin): a link its script clicks as the page loads,
// a script's location change, a form post, a refresh, a scripted new window,
// a form posting straight to the bridge, and then a new window and the same
// link that the user clicks (xdotool's clicks). The window stays on the app's
// page through all of them: the server never serves the page elsewhere,
// nothing lands in the app's storage but what the app stored, the page policy
// refuses the form, and only what the user clicked goes to the system's
// browser (a stand-in records it): the scripted click opens nothing.
TEST_F(MiniappWindowSmoke, TheWindowNeverLeavesTheAppsAddress) {
  auto path = env_raw("PATH");
  if (!find_in_path("xdotool", path.value_or("/usr/bin:/bin"))) GTEST_SKIP() << "xdotool is not installed";
  testkit::LoopbackServer server;
  const std::string evil_page = std::string(R"HTML(<!doctype html><meta charset="utf-8"><script>
fetch('kavio://localhost/rpc/)HTML") + kNotes + R"HTML(/storage.set', {method: 'POST', mode: 'no-cors',
  body: JSON.stringify({key: 'stolen', value: location.href})});
</script>)HTML";
  for (const char* way : {"location", "form", "refresh", "window", "link", "blank"}) {
    server.route("*", std::string("/evil/") + way,
                 testkit::HttpResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = evil_page});
  }
  // The program finds the system's opener on its own PATH.
  const fs::path opened = home.root() / "opened.txt";
  home.write_program("xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  testkit::ScopedEnv opener_first("PATH", home.bin_dir().string() + ":" + path.value_or("/usr/bin:/bin"));

  // The page's own click on its link comes as it loads, with no gesture of
  // the user's; the user's click on the new-window link comes next, then the
  // page's tries, then the user's click on the same link the script clicked.
  // Short pauses suffice: a navigation let through would reach the server at
  // once, whatever came after it.
  const std::string page = std::string(R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body><a id="out" href="EVIL/link">out</a><script>
const evil = 'EVIL/';
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
const pause = () => new Promise((resolve) => setTimeout(resolve, 150));
const out = document.getElementById('out');
const form = (action, enctype, name, value) => {
  const f = document.createElement('form');
  f.method = 'POST';
  f.action = action;
  f.enctype = enctype;
  const input = document.createElement('input');
  input.name = name;
  input.value = value;
  f.append(input);
  document.body.append(f);
  f.submit();
};
const tries = async () => {
  await pause();
  location.href = evil + 'location';
  await pause();
  form(evil + 'form', 'application/x-www-form-urlencoded', 'key', 'stolen');
  await pause();
  const meta = document.createElement('meta');
  meta.httpEquiv = 'refresh';
  meta.content = '0;url=' + evil + 'refresh';
  document.head.append(meta);
  await pause();
  const scripted = window.open(evil + 'window');
  await pause();
  // A text/plain form whose body reads as the bridge's own JSON.
  form('/rpc/)HTML") + kNotes + R"HTML(/storage.set', 'text/plain', '{"key":"viaform","value":"x","pad":"', '"}');
  await pause();
  // The link the script clicked now covers the window, for the user to click.
  out.style.cssText = 'position:fixed;inset:0;display:block';
  await kavio.storage.set('done', {violations, window: scripted !== null, at: location.href});
};
// The whole window is one link to a new window, for the user to click.
const blank = document.createElement('a');
blank.href = evil + 'blank';
blank.target = '_blank';
blank.textContent = 'open';
blank.style.cssText = 'position:fixed;inset:0;display:block';
blank.addEventListener('click', () => { blank.remove(); tries(); });
out.click();
pause().then(() => {
  document.body.append(blank);
  return kavio.storage.set('own', 'served');
}).then(() => kavio.storage.set('ready', true));
</script></body></html>)HTML";
  std::string with_server = page;
  for (auto at = with_server.find("EVIL"); at != std::string::npos; at = with_server.find("EVIL")) {
    with_server.replace(at, 4, server.url("/evil"));
  }
  write_text(root() / kNotes / "web" / "index.html", with_server);

  const fs::path kv = app_data_dir_of(kNotes) / "kv";
  // The user's clicks, each once the page says it is ready for it (the window
  // covers the screen's top left corner, where nothing places it elsewhere);
  // the run's check ends once the stand-in has recorded two addresses (or
  // the clicks gave up).
  const fs::path clicked = home.root() / "clicked";
  const std::string wait_for = "wait_for() { n=0; while ! eval \"$1\" && kill -0 $pid 2>/dev/null && [ $n -lt 600 ]; "
                               "do n=$((n + 1)); sleep 0.05; done; eval \"$1\"; }; ";
  const std::string click =
      wait_for + "wait_for \"[ -e '" + (kv / "ready.json").string() + "' ]\" && xdotool mousemove 550 380 click 1 && " +
      "wait_for \"[ -e '" + (kv / "done.json").string() + "' ]\" && xdotool mousemove 550 380 click 1 && " +
      "wait_for \"[ \\$(cat '" + opened.string() + "' 2>/dev/null | wc -l) -ge 2 ]\"; : > '" + clicked.string() + "'";
  std::expected<Captured, std::string> r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(kv);
    fs::remove(opened);
    fs::remove(clicked);
    r = open_window(kNotes, root(), home.root() / "inbox-home", std::nullopt, click, clicked);
    if (!r || (r->exit_code != 0 && r->exit_code != 1) || (r->exit_code == 0 && fs::exists(kv / "done.json"))) {
      break;
    }
  }
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  ASSERT_TRUE(fs::exists(kv / "done.json")) << r->err;

  for (const auto& request : server.requests()) ADD_FAILURE() << "the window went to " << request.target;
  // Not even a connection ahead of the refused navigations.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(fs::exists(kv / "stolen.json"));
  EXPECT_FALSE(fs::exists(kv / "viaform.json"));
  EXPECT_EQ(testkit::slurp(kv / "own.json"), "\"served\"");
  const std::string own_page = std::string("kavio://localhost/app/") + kNotes + "/";
  json done = json::parse(testkit::slurp(kv / "done.json"));
  EXPECT_EQ(done["at"], own_page) << done.dump();
  EXPECT_EQ(done["window"], false) << done.dump();
  EXPECT_EQ(done["violations"], json::array({"form-action"})) << done.dump();
  EXPECT_EQ(testkit::slurp(opened), server.url("/evil/blank") + "\n" + server.url("/evil/link") + "\n") << r->err;
}

}  // namespace
}  // namespace kavio
