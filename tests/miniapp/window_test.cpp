// Mini-app windows through the open_miniapp command on the fake desktop.
#include <gtest/gtest.h>

#include "host/fake_page.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

class MiniappWindow : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    wire_miniapp();
    write_app(root() / "org.example.app.sizer");
  }
  testkit::FakePage page;
};

TEST_F(MiniappWindow, OpensOneWindowPerAppOnTheKavioScheme) {
  PageReply first = page.call("open_miniapp", json{{"id", "org.example.app.sizer"}});
  ASSERT_TRUE(first.ok) << first.value_text;
  EXPECT_EQ(first.value_text, "null");
  auto window = page.desktop->window("miniapp-org.example.app.sizer");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.url, "kavio://localhost/app/org.example.app.sizer/");
  EXPECT_EQ(window->spec.confined_to, window->spec.url);
  EXPECT_EQ(window->spec.title, "改尺寸 · Kavio 小程序");
  EXPECT_EQ(window->spec.width, 1100);
  EXPECT_EQ(window->spec.height, 760);
  EXPECT_FALSE(window->bridge);  // pages of apps reach the host only through kavio://
  // Its pages store their web data (local storage, IndexedDB) apart from
  // every other app's, in the app's data folder.
  EXPECT_EQ(window->spec.web_data_dir, (root() / ".data" / "org.example.app.sizer" / "webview").string());

  ASSERT_TRUE(page.desktop->hide_window("miniapp-org.example.app.sizer"));
  ASSERT_TRUE(page.call("open_miniapp", json{{"id", "org.example.app.sizer"}}).ok);
  auto again = page.desktop->window("miniapp-org.example.app.sizer");
  EXPECT_TRUE(again->visible);
  EXPECT_TRUE(again->focused);
  auto log = page.desktop->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "create_window miniapp-org.example.app.sizer"), 1);

  PageReply unknown = page.call("open_miniapp", json{{"id", "org.example.none"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value(), "没装这个小程序: org.example.none");
}

// Where each kind of window goes when its page asks: an app's window keeps
// to the app's address whatever asks (a link, a script's location change, a
// form, a redirect, a new window); links out of it go to the system's
// browser, as they do from the application's own window, whose rule stays.
TEST(NavigationRule, AnAppsWindowKeepsToItsAddressAndSendsLinksOut) {
  const std::string own = "kavio://localhost/app/org.example.app.sizer/";
  const WindowSpec app_window{.label = "miniapp-org.example.app.sizer", .url = own, .confined_to = own};
  const WindowSpec main_window{.label = "main", .url = "index.html", .host_bridge = true};
  const WindowSpec browser{.label = "browser-x", .url = "https://example.com/"};
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    const WindowSpec* window;
    std::string target;
    K kind;
    V verdict;
    NavigationTrigger trigger = NavigationTrigger::UserGesture;
  };
  constexpr NavigationTrigger script = NavigationTrigger::ScriptOnly;
  const Case cases[] = {
      {&app_window, own + "sub/page.html?x=1#top", K::Other, V::Follow},
      {&app_window, own + "next.html", K::LinkClicked, V::Follow},
      {&app_window, "kavio://localhost/app/org.example.app.sizer", K::Other, V::Follow},
      {&app_window, "kavio://localhost/app/org.example.app.sizer?x", K::Other, V::Follow},
      {&app_window, "about:srcdoc", K::Other, V::Follow},
      // A script's location change, a form post, a redirect: refused.
      {&app_window, "http://127.0.0.1:8000/evil.html", K::Other, V::Refuse},
      {&app_window, "https://example.com/", K::Other, V::Refuse},
      // Another app's page, the bridge's own address, a longer id, a file.
      {&app_window, "kavio://localhost/app/org.example.app.notes/", K::Other, V::Refuse},
      {&app_window, "kavio://localhost/rpc/org.example.app.sizer/storage.set", K::Other, V::Refuse},
      {&app_window, "kavio://localhost/app/org.example.app.sizerx/", K::Other, V::Refuse},
      {&app_window, "kavio://localhost/app/org.example.app.sizer.x/", K::Other, V::Refuse},
      {&app_window, "kavio-app://localhost/index.html", K::LinkClicked, V::Refuse},
      {&app_window, "file:///etc/passwd", K::LinkClicked, V::Refuse},
      {&app_window, "data:text/html,<p>x", K::LinkClicked, V::Refuse},
      // An address that reads as the app's but may climb out of it.
      {&app_window, own + "../org.example.app.notes/", K::Other, V::Refuse},
      {&app_window, own + "sub/./page.html", K::Other, V::Refuse},
      {&app_window, own + "..", K::Other, V::Refuse},
      {&app_window, own + "%2e%2E/org.example.app.notes/", K::Other, V::Refuse},
      {&app_window, own + ".%2e/x", K::Other, V::Refuse},
      {&app_window, own + "..%2Forg.example.app.notes/", K::Other, V::Refuse},
      {&app_window, own + "..\\org.example.app.notes/", K::Other, V::Refuse},
      {&app_window, own + "a%5c..%5cx", K::Other, V::Refuse},
      {&app_window, own + "a\tb", K::Other, V::Refuse},
      // Dots that climb nothing, and dots after the path, are the app's own.
      {&app_window, own + "..x/.y.html?to=../../#..", K::Other, V::Follow},
      {&app_window, own + "a%20b.html", K::Other, V::Follow},
      // Links and new windows out: the system's browser, mail or phone program.
      {&app_window, "https://example.com/help", K::LinkClicked, V::OpenOutside},
      {&app_window, "http://127.0.0.1:8000/evil.html", K::NewWindow, V::OpenOutside},
      {&app_window, "mailto:someone@example.com", K::LinkClicked, V::OpenOutside},
      // A script's own click on a link, or its new window, with no gesture of
      // the user's: within the app it is followed, out of it nothing opens.
      {&app_window, own + "next.html", K::LinkClicked, V::Follow, script},
      {&app_window, "https://example.com/help", K::LinkClicked, V::Refuse, script},
      {&app_window, "mailto:someone@example.com", K::LinkClicked, V::Refuse, script},
      {&app_window, "http://127.0.0.1:8000/evil.html", K::NewWindow, V::Refuse, script},
      {&app_window, "http://127.0.0.1:8000/evil.html", K::Other, V::Refuse, script},
      // A new window is never made, not even for the app's own page.
      {&app_window, own + "other.html", K::NewWindow, V::Refuse},
      // The application's window as before: its scripts go where they like,
      // links and new windows leave for the system's browser.
      {&main_window, "kavio-app://localhost/index.html#/apps", K::LinkClicked, V::Follow},
      {&main_window, "https://example.com/", K::Other, V::Follow},
      {&main_window, "https://example.com/", K::LinkClicked, V::OpenOutside},
      {&main_window, "https://example.com/", K::LinkClicked, V::OpenOutside, script},
      {&main_window, "kavio-app://localhost/index.html", K::NewWindow, V::Refuse},
      {&main_window, "file:///etc/passwd", K::LinkClicked, V::Refuse},
      // A browser window follows its pages.
      {&browser, "https://example.org/", K::LinkClicked, V::Follow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(*c.window, c.target, c.kind, c.trigger), c.verdict)
        << c.window->label << " → " << c.target << " (" << static_cast<int>(c.kind) << ", "
        << (c.trigger == script ? "script" : "user") << ")";
  }
}

// On the fake desktop with the real page service: a refused navigation leaves
// the window on the app's page, whose calls go on being served; a link out is
// handed to the system; a window that did reach a page elsewhere (as if the
// rule had let one through) gets nothing from the app's bridge.
TEST_F(MiniappWindow, ARefusedNavigationKeepsThePageAndItsBridge) {
  ASSERT_TRUE(page.call("open_miniapp", json{{"id", "org.example.app.sizer"}}).ok);
  const std::string label = "miniapp-org.example.app.sizer";
  // Through the page, not a copy of its handle: the desktop must not hold itself.
  page.desktop->register_uri_scheme("kavio", [this](SchemeRequest request, SchemeResponder responder) {
    responder.respond(serve_miniapp_request(page.app, request));
  });
  auto store = [&](const std::string& value) {
    SchemeRequest r;
    r.method = "POST";
    r.url = "kavio://localhost/rpc/org.example.app.sizer/storage.set";
    r.body = json{{"key", "k"}, {"value", value}}.dump();
    r.label = label;
    return page.desktop->scheme_request("kavio", r).get().status;
  };
  EXPECT_EQ(page.desktop->navigate(label, "http://127.0.0.1:8000/evil.html", NavigationKind::Other),
            NavigationVerdict::Refuse);
  EXPECT_EQ(page.desktop->navigate(label, "https://example.com/help", NavigationKind::LinkClicked),
            NavigationVerdict::OpenOutside);
  EXPECT_EQ(page.desktop->window(label)->page_url, "kavio://localhost/app/org.example.app.sizer/");
  EXPECT_EQ(store("from the app"), 200);
  auto log = page.desktop->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "open_outside https://example.com/help"), log.end());

  // The app's page goes deeper: still its own.
  ASSERT_EQ(page.desktop->navigate(label, "kavio://localhost/app/org.example.app.sizer/sub/x.html",
                                   NavigationKind::LinkClicked),
            NavigationVerdict::Follow);
  EXPECT_EQ(store("from a page deeper down"), 200);

  // Were the window ever to show a page elsewhere, the bridge would not know it.
  WindowSpec unconfined = page.desktop->window(label)->spec;
  unconfined.confined_to.clear();
  ASSERT_TRUE(page.desktop->close_window(label));
  ASSERT_TRUE(page.desktop->create_window(unconfined));
  ASSERT_EQ(page.desktop->navigate(label, "http://127.0.0.1:8000/evil.html", NavigationKind::Other),
            NavigationVerdict::Follow);
  EXPECT_EQ(store("from the page elsewhere"), 403);
  EXPECT_EQ(testkit::slurp(root() / ".data" / "org.example.app.sizer" / "kv" / "k.json"),
            "\"from a page deeper down\"");
}

}  // namespace
}  // namespace kavio
