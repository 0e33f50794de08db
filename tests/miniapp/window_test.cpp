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

}  // namespace
}  // namespace kavio
