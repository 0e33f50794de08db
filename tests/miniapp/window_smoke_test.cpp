// A real mini-app window (WebKitGTK under a virtual X display): the notes app
// opens through --miniapp-open, loads its page, the bridge script and its
// files from kavio://, calls bridge verbs, and tries to read another app's
// storage through that app's address. Skipped only when xvfb-run is missing.
#include <gtest/gtest.h>

#include <chrono>

#include "miniapp/fixtures.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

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
  // The watchdog ends the process 8 s after the window opens: on a busy
  // machine the page may not have asked for anything yet (status 1) or still
  // be at its script then. Such a run is opened again; the page's last step
  // (the artifact) shows it finished. An empty window stays empty.
  std::expected<Captured, std::string> r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = open_window_and_photograph(kNotes, shot, root(), home.root() / "inbox-home");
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
      r = open_window(id, root(), home.root() / "inbox-home");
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

}  // namespace
}  // namespace kavio
