// kavio:// requests of mini-app pages: the bridge script, the apps' own files
// (bridge tag, page policy, caching, safe paths), the RPC route with the
// calling window's label, and artifacts.
#include <gtest/gtest.h>

#include "host/fake_page.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

constexpr const char* kSizerApp = "org.example.app.sizer";
constexpr const char* kNotesApp = "org.example.app.notes";
// The policy of the resize app's files, whose manifest allows two https
// origins (each written with trailing slashes) and a websocket origin.
constexpr const char* kSizerPolicy =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; style-src 'self' "
    "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src 'self' https://api.example.com "
    "https://cdn.example.com; object-src 'none'; base-uri 'none'; frame-ancestors 'self'; form-action 'self'";

std::string header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "(none)";
}

class KavioScheme : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    ::setenv("KAVIO_ARTIFACTS_ROOT", (home.root() / "inbox-home").c_str(), 1);
    json manifest = sample_manifest();
    manifest["permissions"]["net"] = {{"allow", {"https://api.example.com/", "https://cdn.example.com//", "wss://x"}}};
    write_app(root() / kSizerApp, manifest);
    write_text(root() / kSizerApp / "web" / "index.html", "<HTML lang=zh><body>hi</body></HTML>");
    write_text(root() / kSizerApp / "web" / "sub" / "x.js", "let x = 1;");
    write_text(root() / kSizerApp / "web" / "my photo 图.png", "png!");
    write_app(root() / ".dev" / kNotesApp, sample_manifest(kNotesApp, "notes", "便签"), sample_parity(kNotesApp, "notes"));
  }
  void TearDown() override {
    ::unsetenv("KAVIO_ARTIFACTS_ROOT");
    AppsRootTest::TearDown();
  }
  // A GET from the window `label` (the resize app's own unless said).
  SchemeResponse get(const std::string& path, const std::string& label = miniapp_window_label(kSizerApp)) {
    SchemeRequest r;
    r.method = "GET";
    r.url = "kavio://localhost/" + path;
    r.label = label;
    return serve_miniapp_request(page.app, r);
  }
  // A call as the bridge of the page in window `label` makes it: that window
  // shows the page of the app the label names, and the call names that page
  // as its Referer (and no Origin, as the engine sends it).
  static SchemeRequest rpc_request(const std::string& app, const std::string& verb, const json& body,
                                   const std::string& label) {
    SchemeRequest r;
    r.method = "POST";
    r.url = "kavio://localhost/rpc/" + app + "/" + verb;
    r.body = body.dump();
    r.label = label;
    if (label.starts_with("miniapp-")) r.page_url = miniapp_page_address(label.substr(8));
    if (!r.page_url.empty()) r.headers.emplace_back("Referer", r.page_url);
    return r;
  }
  SchemeResponse rpc(const std::string& app, const std::string& verb, const json& body, const std::string& label) {
    return serve_miniapp_request(page.app, rpc_request(app, verb, body, label));
  }
  testkit::FakePage page;
};

TEST_F(KavioScheme, ServesTheBridgeScriptAndUnknownRoutes) {
  SchemeResponse bridge = get("__kavio/bridge.js");
  EXPECT_EQ(bridge.status, 200);
  EXPECT_EQ(bridge.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(header(bridge, "cache-control"), "no-store");
  EXPECT_EQ(bridge.body, miniapp_bridge_script());
  EXPECT_NE(bridge.body.find("window.kavio"), std::string::npos);

  SchemeResponse other = get("elsewhere/x");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, R"({"error":"not_found","ok":false})");
}

TEST_F(KavioScheme, ServesAppFilesWithTheBridgeTagAndPolicy) {
  const std::string tag = std::string("<script src=\"/__kavio/bridge.js\" data-app=\"") + kSizerApp + "\"></script>";
  for (const std::string& path : {std::string("app/") + kSizerApp, std::string("app/") + kSizerApp + "/"}) {
    SchemeResponse page_response = get(path);
    EXPECT_EQ(page_response.status, 200) << path;
    EXPECT_EQ(page_response.body, "<HTML lang=zh>" + tag + "<body>hi</body></HTML>") << path;
    EXPECT_EQ(header(page_response, "cache-control"), "max-age=60");
    EXPECT_EQ(header(page_response, "content-security-policy"), kSizerPolicy);
  }
  SchemeResponse script = get(std::string("app/") + kSizerApp + "/sub/x.js");
  EXPECT_EQ(script.body, "let x = 1;");
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");

  // A developer app is never cached.
  EXPECT_EQ(header(get(std::string("app/") + kNotesApp + "/", miniapp_window_label(kNotesApp)), "cache-control"), "no-store");
}

TEST_F(KavioScheme, FileNamesArePercentDecodedAndStillJoinedSafely) {
  struct Case {
    std::string file;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"my%20photo%20%E5%9B%BE.png", 200, "png!"},
      {"sub%2Fx.js", 200, "let x = 1;"},
      {"..%2F..%2Fkavio-app.json", 403, ""},
      {"%2E%2E/action-parity.json", 403, ""},
      {"nothing%20here.js", 404, ""},
      {"bad%00.js", 403, ""},
  };
  for (const Case& c : cases) {
    SchemeResponse r = get(std::string("app/") + kSizerApp + "/" + c.file);
    EXPECT_EQ(r.status, c.status) << c.file;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.file;
    }
  }
  EXPECT_NE(get(std::string("app/") + kSizerApp + "/nothing%20here.js").body.find("找不到 nothing here.js"),
            std::string::npos);
}

TEST_F(KavioScheme, ErrorPagesAndIcons) {
  SchemeResponse missing = get("app/org.example.none/", miniapp_window_label("org.example.none"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(header(missing, "cache-control"), "no-store");
  EXPECT_EQ(header(missing, "content-security-policy"), "default-src 'self'; form-action 'self'");
  EXPECT_TRUE(missing.body.starts_with("<script src=\"/__kavio/bridge.js\" data-app=\"org.example.none\"></script>"));
  EXPECT_NE(missing.body.find("没装这个小程序: org.example.none"), std::string::npos);

  SchemeResponse icon = get(std::string("app/") + kSizerApp + "/__icon");
  EXPECT_EQ(icon.status, 404);
  EXPECT_NE(icon.body.find("该小程序使用内置图标"), std::string::npos);

  EXPECT_EQ(miniapp_error_page(500, "a <b> c").body.find("a &lt;b> c") != std::string::npos, true);
}

// Whatever a frame may be shown, it is under a policy: the app's files of
// every type (an SVG, an XML or XHTML document and an XSL sheet run script
// as a page does) and the app's error pages under the app's own; the bridge
// script, artifacts, the RPC route's answers and every other error under one
// that lets nothing run or load.
TEST_F(KavioScheme, EveryAnswerIsUnderAPolicy) {
  const std::string script = "<script>fetch('http://127.0.0.1:9/')</script>";
  const std::string files[] = {"x.svg", "d.xml", "d.xhtml", "t.xsl", "n.txt", "n.md", "d.json", "s.css", "f.woff2",
                               "x.bin"};
  for (const std::string& file : files) write_text(root() / kSizerApp / "web" / file, script);
  auto added = add_artifact(std::string("\x89PNG\r\n\x1a\nrest", 12), "image", kSizerApp, {}, {});
  ASSERT_TRUE(added);
  const std::string own = miniapp_window_label(kSizerApp);
  const std::string app = std::string("app/") + kSizerApp + "/";
  const std::string locked(kMiniappLockedPolicy);
  struct Case {
    std::string what;
    SchemeRequest request;
    int status;
    std::string type, policy;
  };
  auto from_own = [&](const std::string& path, const std::string& method = "GET") {
    SchemeRequest r = rpc_request(kSizerApp, "x", json::object(), own);
    r.method = method;
    r.url = "kavio://localhost/" + path;
    return r;
  };
  const Case cases[] = {
      {"html", from_own(app), 200, "text/html; charset=utf-8", kSizerPolicy},
      {"svg", from_own(app + "x.svg"), 200, "image/svg+xml", kSizerPolicy},
      {"xml", from_own(app + "d.xml"), 200, "application/octet-stream", kSizerPolicy},
      {"xhtml", from_own(app + "d.xhtml"), 200, "application/octet-stream", kSizerPolicy},
      {"xsl", from_own(app + "t.xsl"), 200, "application/octet-stream", kSizerPolicy},
      {"plain text", from_own(app + "n.txt"), 200, "text/plain; charset=utf-8", kSizerPolicy},
      {"markdown", from_own(app + "n.md"), 200, "text/plain; charset=utf-8", kSizerPolicy},
      {"json", from_own(app + "d.json"), 200, "application/json; charset=utf-8", kSizerPolicy},
      {"js", from_own(app + "sub/x.js"), 200, "text/javascript; charset=utf-8", kSizerPolicy},
      {"css", from_own(app + "s.css"), 200, "text/css; charset=utf-8", kSizerPolicy},
      {"image", from_own(app + "my%20photo%20%E5%9B%BE.png"), 200, "image/png", kSizerPolicy},
      {"font", from_own(app + "f.woff2"), 200, "font/woff2", kSizerPolicy},
      {"unknown type", from_own(app + "x.bin"), 200, "application/octet-stream", kSizerPolicy},
      {"missing file", from_own(app + "none.svg"), 404, "text/html; charset=utf-8", kSizerPolicy},
      {"path refused", from_own(app + "..%2Fkavio-app.json"), 403, "text/html; charset=utf-8", kSizerPolicy},
      {"built-in icon", from_own(app + "__icon"), 404, "text/html; charset=utf-8", kSizerPolicy},
      {"another app's file", from_own("app/org.example.none/x.svg"), 403, "text/html; charset=utf-8",
       "default-src 'self'; form-action 'self'"},
      {"bridge script", from_own("__kavio/bridge.js"), 200, "text/javascript; charset=utf-8", locked},
      {"artifact", from_own("artifact/" + added->id), 200, "image/png", locked},
      {"artifact not found", from_own("artifact/nothing"), 404, "application/json; charset=utf-8", locked},
      {"rpc answer", from_own("rpc/" + std::string(kSizerApp) + "/storage.get", "POST"), 200,
       "application/json; charset=utf-8", locked},
      {"rpc by GET", from_own("rpc/" + std::string(kSizerApp) + "/storage.get"), 405, "application/json; charset=utf-8",
       locked},
      {"rpc refused", rpc_request(kSizerApp, "storage.get", json::object(), "main"), 403,
       "application/json; charset=utf-8", locked},
      {"unknown route", from_own("elsewhere/x.svg"), 404, "application/json; charset=utf-8", locked},
  };
  for (const Case& c : cases) {
    SchemeResponse r = serve_miniapp_request(page.app, c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.content_type, c.type) << c.what;
    EXPECT_EQ(header(r, "content-security-policy"), c.policy) << c.what;
  }
  // The locked policy lets a document run nothing, load nothing, send no
  // form and go nowhere.
  EXPECT_TRUE(locked.starts_with("default-src 'none';")) << locked;
  for (const char* part : {"base-uri 'none'", "form-action 'none'", "sandbox"}) {
    EXPECT_NE(locked.find(part), std::string::npos) << part;
  }
}

// Only entries that are origins reach the policy: any other text would add
// sources or directives of its own (an app on disk may still carry such an
// entry; an install refuses it).
TEST_F(KavioScheme, ThePolicyNamesOnlyOrigins) {
  const std::string policy = miniapp_csp({"https://a.example; frame-src *", "https://b.example script-src *",
                                          "https://c.example\r\nx-other: 1", "https://u@d.example", "https://e.example/x",
                                          "https://ok.example:8443/", "http://plain.example"});
  EXPECT_NE(policy.find("connect-src 'self' https://ok.example:8443; "), std::string::npos) << policy;
  for (const char* stray : {"frame-src", "*", "\r", "\n", "u@", "e.example", "plain.example"}) {
    EXPECT_EQ(policy.find(stray), std::string::npos) << stray << " in " << policy;
  }
}

TEST_F(KavioScheme, BridgeTagPlacement) {
  const std::string tag = R"(<script src="/__kavio/bridge.js" data-app="ab"></script>)";
  struct Case {
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"<html><HEAD><title>t</title>", "<html><HEAD>" + tag + "<title>t</title>"},
      {"<HTML class=\"x\"><body>", "<HTML class=\"x\">" + tag + "<body>"},
      {"<p>bare</p>", tag + "<p>bare</p>"},
      {"<html", tag + "<html"},
  };
  for (const Case& c : cases) EXPECT_EQ(inject_bridge_script(c.html, "a\"b"), c.expected) << c.html;
}

TEST_F(KavioScheme, TheRpcRouteAnswersOnlyTheAppsOwnWindow) {
  const std::string own = miniapp_window_label(kSizerApp);
  SchemeRequest get_rpc = rpc_request(kSizerApp, "storage.get", json::object(), own);
  get_rpc.method = "GET";
  SchemeResponse refused = serve_miniapp_request(page.app, get_rpc);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.body, R"({"error":"method_not_allowed","ok":false})");

  SchemeResponse set = rpc(kSizerApp, "storage.set", {{"key", "draft"}, {"value", {{"w", 3}}}}, own);
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, R"({"data":{"ok":true},"ok":true})");
  EXPECT_EQ(rpc(kSizerApp, "storage.get", {{"key", "draft"}}, own).body, R"({"data":{"w":3},"ok":true})");

  // The notes app's page names the resize app in the address: its window's
  // label gives it away, so it reads and writes nothing of the other app.
  const std::string notes = miniapp_window_label(kNotesApp);
  for (const std::string& label : {notes, std::string("main"), std::string()}) {
    SchemeResponse stolen = rpc(kSizerApp, "storage.get", {{"key", "draft"}}, label);
    EXPECT_EQ(stolen.status, 403) << label;
    EXPECT_EQ(stolen.body.find("\"w\""), std::string::npos) << label;
    EXPECT_EQ(rpc(kSizerApp, "storage.set", {{"key", "draft"}, {"value", 0}}, label).status, 403);
  }
  EXPECT_EQ(rpc(kSizerApp, "storage.get", {{"key", "draft"}}, own).body, R"({"data":{"w":3},"ok":true})");
  EXPECT_EQ(rpc(kNotesApp, "storage.get", {{"key", "draft"}}, notes).body, R"({"data":null,"ok":true})");

  // An address with no app id cannot match any window either.
  EXPECT_EQ(rpc("", "storage.get", {{"key", "k"}}, "miniapp-").status, 403);

  SchemeRequest not_json = rpc_request(kSizerApp, "storage.get", json::object(), own);
  not_json.body = "{nope";
  EXPECT_EQ(serve_miniapp_request(page.app, not_json).body,
            R"({"error":"invalid_input: 非法的 storage key","ok":false})");

  EXPECT_EQ(rpc("org.example.none", "storage.get", {}, miniapp_window_label("org.example.none")).body,
            R"({"error":"unknown_app: org.example.none","ok":false})");
  // The app's own action runs headless under node, started from its page.
  SchemeResponse own_action =
      rpc(kSizerApp, "action", {{"id", "app.sizer.image.fit"}, {"input", {{"image", "a"}, {"max_w", 1}, {"max_h", 1}}}},
          own);
  EXPECT_EQ(own_action.body,
            R"({"error":"动作模块里没有 app.sizer.image.fit 的实现（default 导出的表里找不到这个 key）","ok":false})");
  EXPECT_EQ(rpc(kSizerApp, "action", {{"id", "app.notes.image.fit"}}, own).body,
            R"({"error":"permission_denied: 不能调用别的小程序的动作","ok":false})");
}

// Every app's page has the one origin kavio://localhost, and the address of a
// call names an app but proves nothing: only a call from the app's own page
// in the app's own window is served, as the engine tells the window and the
// page it shows. A page elsewhere that the window went to (a loopback http
// page posting with mode 'no-cors' sends no Origin, as the app's own page
// sends none), another app's page, or a call whose Origin or Referer names
// another page acts with none of the app's rights.
TEST_F(KavioScheme, TheRpcRouteAnswersOnlyTheAppsOwnPage) {
  const std::string own = miniapp_window_label(kSizerApp);
  const std::string own_page = miniapp_page_address(kSizerApp);
  struct Case {
    std::string what, label, page_url;
    std::optional<std::string> origin, referer;
    int status;
  };
  const std::string outside = "http://127.0.0.1:8000/evil.html";
  const Case cases[] = {
      // The engine sends no Origin with a page's calls to its own origin.
      {"the app's page", own, own_page, std::nullopt, own_page, 200},
      {"the app's page naming its origin", own, own_page, "kavio://localhost", own_page, 200},
      {"a page of the app deeper down", own, own_page + "sub/x.html?q=1", "kavio://localhost", own_page + "sub/x.html",
       200},
      {"the app's address without its slash", own, "kavio://localhost/app/org.example.app.sizer", "kavio://localhost",
       std::nullopt, 200},
      {"a page whose Referer is held back", own, own_page, "kavio://localhost", std::nullopt, 200},
      {"an http page in the window, no Origin", own, outside, std::nullopt, std::nullopt, 403},
      {"an http page in the window, its Origin", own, outside, "http://127.0.0.1:8000", outside, 403},
      {"an http page in the window, Origin null", own, outside, "null", std::nullopt, 403},
      {"the app's page, another Origin", own, own_page, "kavio://localhost.evil", own_page, 403},
      {"the app's page, a Referer elsewhere", own, own_page, "kavio://localhost", outside, 403},
      {"another app's page in this window", own, miniapp_page_address(kNotesApp), "kavio://localhost",
       miniapp_page_address(kNotesApp), 403},
      {"a longer id that begins with this one", own, "kavio://localhost/app/org.example.app.sizerx/",
       "kavio://localhost", std::nullopt, 403},
      {"the rpc address itself as the page", own, "kavio://localhost/rpc/org.example.app.sizer/", "kavio://localhost",
       std::nullopt, 403},
      {"an empty page", own, "about:blank", "kavio://localhost", std::nullopt, 403},
      {"a page nobody can place", own, "", "kavio://localhost", std::nullopt, 403},
      {"another app's window showing this app's page", miniapp_window_label(kNotesApp), own_page, "kavio://localhost",
       own_page, 403},
      {"the main window", "main", "kavio-app://localhost/index.html", "kavio-app://localhost", std::nullopt, 403},
      {"another app's page through a climb", own, own_page + "../org.example.app.notes/", "kavio://localhost",
       std::nullopt, 403},
      {"the app's page, a Referer that climbs out", own, own_page, "kavio://localhost",
       own_page + "%2e%2e/org.example.app.notes/", 403},
  };
  for (const Case& c : cases) {
    SchemeRequest r = rpc_request(kSizerApp, "storage.set", {{"key", "who"}, {"value", c.what}}, c.label);
    r.headers.clear();
    if (c.origin) r.headers.emplace_back("Origin", *c.origin);
    if (c.referer) r.headers.emplace_back("Referer", *c.referer);
    r.page_url = c.page_url;
    SchemeResponse answer = serve_miniapp_request(page.app, r);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(answer.body, R"({"error":"forbidden: 只有这个小程序自己的页面能调用它的桥","ok":false})") << c.what;
    }
    // What a refused call meant to store never lands.
    const json stored = json::parse(rpc(kSizerApp, "storage.get", {{"key", "who"}}, own).body)["data"];
    EXPECT_EQ(stored == c.what, c.status == 200) << c.what << ": " << stored;
  }
}

// A page may post a body nested far deeper than the reader takes, as a whole
// or as a stored value: each call is refused with a clear error, nothing is
// stored, and the next call is answered as before.
TEST_F(KavioScheme, DeepBodiesAreRefusedAndTheRouteGoesOn) {
  const std::string own = miniapp_window_label(kSizerApp);
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  const std::string refused =
      R"({"error":"invalid_input: 请求的 JSON 嵌套超过 512 层，未处理","ok":false})";
  for (const std::string& verb : {"storage.set", "action", "artifact.emit"}) {
    for (const std::string& body : {deep, R"({"key":"draft","value":)" + deep + "}",
                                     R"({"id":"app.sizer.image.fit","input":)" + deep + "}"}) {
      SchemeRequest r = rpc_request(kSizerApp, verb, json::object(), own);
      r.body = body;
      SchemeResponse answer = serve_miniapp_request(page.app, r);
      EXPECT_EQ(answer.status, 200) << verb;
      EXPECT_EQ(answer.body, refused) << verb;
    }
  }
  EXPECT_EQ(rpc(kSizerApp, "storage.get", {{"key", "draft"}}, own).body, R"({"data":null,"ok":true})");
  EXPECT_EQ(rpc(kSizerApp, "storage.set", {{"key", "draft"}, {"value", 1}}, own).body, R"({"data":{"ok":true},"ok":true})");
  EXPECT_EQ(rpc(kSizerApp, "storage.get", {{"key", "draft"}}, own).body, R"({"data":1,"ok":true})");
}

TEST_F(KavioScheme, AnAppsFilesAndArtifactsGoOnlyToItsOwnWindow) {
  auto added = add_artifact(std::string("\x89PNG\r\n\x1a\nrest", 12), "image", kSizerApp, {}, {});
  ASSERT_TRUE(added);
  const std::string own = miniapp_window_label(kSizerApp), other = miniapp_window_label(kNotesApp);
  struct Case {
    std::string path, label;
    int status;
  };
  const Case cases[] = {
      {std::string("app/") + kSizerApp + "/", own, 200},
      {std::string("app/") + kSizerApp + "/sub/x.js", own, 200},
      // Another app's page naming this app in the address.
      {std::string("app/") + kSizerApp + "/", other, 403},
      {std::string("app/") + kSizerApp + "/sub/x.js", other, 403},
      {std::string("app/") + kSizerApp + "/__icon", other, 403},
      {"artifact/" + added->id, own, 200},
      {"artifact/" + added->id, other, 404},
      // The application's front end shows icons, nothing else.
      {std::string("app/") + kSizerApp + "/sub/x.js", "main", 403},
      {std::string("app/") + kNotesApp + "/__icon", "main", 404},  // it has a built-in icon
      {"artifact/" + added->id, "main", 404},
      // A page nobody can place.
      {std::string("app/") + kSizerApp + "/", "", 403},
      {"artifact/" + added->id, "", 404},
  };
  for (const Case& c : cases) {
    SchemeResponse r = get(c.path, c.label);
    EXPECT_EQ(r.status, c.status) << c.path << " from " << c.label;
    if (c.status != 200) {
      EXPECT_EQ(r.body.find("let x = 1;"), std::string::npos);
      EXPECT_EQ(r.body.find("PNG"), std::string::npos);
    }
  }
  EXPECT_NE(get(std::string("app/") + kSizerApp + "/", other).body.find("只有这个小程序自己的窗口能打开它的文件"),
            std::string::npos);
  EXPECT_NE(get(std::string("app/") + kNotesApp + "/__icon", "main").body.find("该小程序使用内置图标"), std::string::npos);
}

TEST_F(KavioScheme, ArtifactsAreServedByIdUntilTheirFileIsGone) {
  auto added = add_artifact(std::string("\x89PNG\r\n\x1a\nrest", 12), "image", kSizerApp, {}, {});
  ASSERT_TRUE(added);
  SchemeResponse r = get("artifact/" + added->id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/png");
  EXPECT_EQ(r.body.size(), 12u);
  fs::remove(artifacts_root() / (added->id + ".png"));
  SchemeResponse gone = get("artifact/" + added->id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":"artifact not found","ok":false})");
}

}  // namespace
}  // namespace kavio
