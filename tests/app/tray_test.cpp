// The tray icon's menu, its clicks and the driver switch, on the fake desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/tray.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/temp_home.hpp"
#include "tray_fixture.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

// A built-in preset without a key is the normal state for zeplon, which is why the key defaults to
// empty. The menu cases below rely on telling an empty key from a filled one.
ProviderPreset preset(std::string id, std::string name, bool builtin, std::string key = "") {
  ProviderPreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.builtin = builtin;
  p.api_key = std::move(key);
  return p;
}

// Separators all carry an empty id, so they are written as "---" to keep them visible in a list of
// ids.
std::vector<std::string> ids(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.kind == MenuItemKind::Separator ? "---" : item.id);
  return out;
}

class DesktopTray : public testkit::HomeTest {
 protected:
  // The two handlers capture this and read app when a click arrives, so the fixture has to outlive
  // every click it causes. The empty drivers at the end replace those left by an earlier test:
  // tray_drivers_in_use is a static, and its callbacks may refer to locals of a test that has
  // already returned.
  void SetUp() override {
    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, {"kavio-mini"});
    desktop->set_menu_event_handler([this](const std::string& id) { handle_tray_menu_event(app, id); });
    desktop->set_tray_icon_event_handler([this](const TrayIconEvent& e) { handle_tray_icon_event(app, e); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
    testkit::use_tray_drivers({});
  }
  // The entries are registered outside the fixture, so they would otherwise stay in place after
  // this test's desktop and app are gone.
  void TearDown() override { clear_tray_entries(); }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
};

// SetUp leaves every driver callback unset. The official restore must still be offered, and it is
// unchecked because nothing reports a current driver.
TEST_F(DesktopTray, MenuWithoutProvidersHasTheFixedItems) {
  auto menu = build_tray_menu(app);
  ASSERT_TRUE(menu);
  // Each row is kind, id, text, enabled, checked. The whole menu is compared, so a changed label,
  // a moved separator or a new item fails here. The drv-title row is the one disabled item: a
  // heading, not something to click.
  const Menu expected = {
      {MenuItemKind::Item, "show", "打开管理界面", true, false},
      {MenuItemKind::Item, "hide", "隐藏到托盘", true, false},
      {MenuItemKind::Separator, "", "", true, false},
      {MenuItemKind::Item, "drv-title", "AI 驱动（Claude/Codex/Hermes）", false, false},
      {MenuItemKind::Check, "drv:official", "官方还原（用自己的登录）", true, false},
      {MenuItemKind::Item, "manage", "换驱动 / 用自己的 Key…", true, false},
      {MenuItemKind::Separator, "", "", true, false},
      {MenuItemKind::Item, "install", "一键装到本地", true, false},
      {MenuItemKind::Separator, "", "", true, false},
      {MenuItemKind::Item, "about", "关于 Kavio", true, false},
      {MenuItemKind::Item, "quit", "退出", true, false},
  };
  EXPECT_EQ(*menu, expected);
}

// The provider list decides which entries appear and the current driver decides which one is
// checked. The two are independent, so a current driver that has no entry leaves every entry
// unchecked.
TEST_F(DesktopTray, DriverEntriesFollowTheProviderList) {
  struct Case {
    std::vector<ProviderPreset> providers;
    std::string current;
    std::vector<std::pair<std::string, std::string>> entries;  // id, label
    std::string checked;
  };
  // In the first case deepseek gets no entry although it has a key of its own, while zeplon gets
  // one without a key and is labelled as having it built in. In the third, custom-a has a key and
  // is listed, custom-b has none and is left out. The official restore stays last in each case.
  const std::vector<Case> cases = {
      {{preset("zeplon", "Zeplon 云", true), preset("deepseek", "DeepSeek", true, "sk-x")},
       "",
       {{"drv:zeplon", "Zeplon 云（内置 Key）"}, {"drv:official", "官方还原（用自己的登录）"}},
       ""},
      // The cloud preset hidden by the user: only the official restore is left.
      {{preset("deepseek", "DeepSeek", true)}, "zeplon", {{"drv:official", "官方还原（用自己的登录）"}}, ""},
      {{preset("zeplon", "Zeplon 云", true), preset("custom-a", "我的中转", false, "sk-a"),
        preset("custom-b", "没填 Key", false)},
       "custom-a",
       {{"drv:zeplon", "Zeplon 云（内置 Key）"}, {"drv:custom-a", "我的中转"}, {"drv:official", "官方还原（用自己的登录）"}},
       "drv:custom-a"},
      {{preset("zeplon", "Zeplon 云", true)}, "official",
       {{"drv:zeplon", "Zeplon 云（内置 Key）"}, {"drv:official", "官方还原（用自己的登录）"}}, "drv:official"},
  };
  for (const auto& c : cases) {
    TrayDrivers d;
    // The lists are captured by value because use_tray_drivers stores the callbacks in a static
    // that lives longer than this loop and this test.
    d.list_providers = [p = c.providers] { return p; };
    d.current_claude_driver = [cur = c.current] { return cur; };
    testkit::use_tray_drivers(d);
    auto menu = build_tray_menu(app);
    ASSERT_TRUE(menu);
    std::vector<std::pair<std::string, std::string>> entries;
    std::string checked;
    for (const auto& item : *menu) {
      // Driver entries are the Check items of the menu. The heading and the fixed commands are
      // plain items and are passed over, so the comparison covers the driver section alone.
      if (item.kind != MenuItemKind::Check) continue;
      entries.emplace_back(item.id, item.text);
      EXPECT_TRUE(item.enabled);
      // The checked id must still be empty when a checked item turns up, which makes a second
      // checked item fail instead of quietly replacing the first.
      if (item.checked) {
        EXPECT_EQ(checked, "") << "two checked items";
        checked = item.id;
      }
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(checked, c.checked);
    // Whatever the driver section holds, it stays between the fixed items: show opens the menu and
    // quit closes it.
    EXPECT_EQ(ids(*menu).front(), "show");
    EXPECT_EQ(ids(*menu).back(), "quit");
  }
}

// Show and hide are handled by the window alone. Install, manage and about also bring the window
// up, then pass their own id to the page as the payload of kavio:tray_action.
TEST_F(DesktopTray, MenuClicksShowHideAndHandOverToThePage) {
  ASSERT_TRUE(create_tray_icon(app));
  auto tray = desktop->tray(kTrayId);
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Kavio · 个人 AI 操作系统");
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon.width, 32u);

  EXPECT_FALSE(desktop->window("main")->visible);  // created hidden
  desktop->click_menu("show");
  EXPECT_TRUE(desktop->window("main")->visible);
  EXPECT_TRUE(desktop->window("main")->focused);
  desktop->click_menu("hide");
  EXPECT_FALSE(desktop->window("main")->visible);

  for (std::string id : {"install", "manage", "about"}) {
    // The window is hidden and minimised before each click, so the handler has to undo both and
    // take the focus. Without this reset the second and third ids would pass on the state left by
    // the first.
    ASSERT_TRUE(desktop->hide_window("main"));
    desktop->set_minimized("main", true);
    desktop->click_menu(id);
    auto w = desktop->window("main");
    EXPECT_TRUE(w->visible && w->focused && !w->minimized) << id;
    // Events pile up over the loop, so the newest one belongs to the click just made.
    auto events = desktop->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "kavio:tray_action");
    EXPECT_EQ(events.back().payload(), id);
    // Shown first, then the page is told.
    auto log = desktop->log();
    // The last two log entries fix the order: focus first, emit after it. A page told before its
    // window is up would fail here.
    EXPECT_EQ(log[log.size() - 2], "focus main");
    EXPECT_EQ(log.back(), "emit kavio:tray_action");
  }

  // A heading click and an unknown id are both ignored. The fake logs each click itself, so two
  // more entries mean that no window call and no event followed.
  const auto before = desktop->log().size();
  desktop->click_menu("drv-title");
  desktop->click_menu("nonsense");
  EXPECT_EQ(desktop->log().size(), before + 2);  // only the clicks themselves
  EXPECT_FALSE(desktop->exit_request());
}

// The loop blocks until it is told to end, so it runs on a second thread and hands its exit status
// back through the promise.
TEST_F(DesktopTray, QuitEndsTheLoopWithStatusZero) {
  std::promise<int> ended;
  std::thread loop([&] { ended.set_value(desktop->run(nullptr, nullptr)); });
  auto code = ended.get_future();
  // The log shows "run" once the loop has been entered. Waiting for it makes sure that quit
  // reaches a running loop and not one that is yet to start.
  auto running = [&] {
    auto log = desktop->log();
    return std::find(log.begin(), log.end(), "run") != log.end();
  };
  EXPECT_TRUE(testkit::wait_until(running));
  desktop->click_menu("quit");
  ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  loop.join();
}

// The window comes up for one combination only: a single click, the left button, the button going
// up.
TEST_F(DesktopTray, OnlyAReleasedLeftClickShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // The rows after the first change one part of that combination. Enter, Move and Leave also carry
  // the left button and Up, so a handler that checked the button but not the kind of event would
  // fail on them.
  const std::vector<Case> cases = {
      {{K::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {{K::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {{K::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {{K::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    // The first row leaves the window shown, so it is hidden again before each event.
    ASSERT_TRUE(desktop->hide_window("main"));
    desktop->click_tray_icon(c.event);
    EXPECT_EQ(desktop->window("main")->visible, c.shows);
  }
}

// One recorded call to apply_provider_to_tools, with its arguments copied so that they can be
// checked after the switch has returned.
struct ApplyCall {
  std::string provider, key;
  std::optional<std::string> model;
  std::vector<std::string> tools;
};

// Runs the switch directly, without a menu click, once per case. Each step checks the arguments
// handed to the tools, the message sent to the page and the check marks of the rebuilt menu.
TEST_F(DesktopTray, DriverSwitchReportsAndRebuildsTheMenu) {
  ASSERT_TRUE(create_tray_icon(app));
  std::mutex m;
  std::vector<ApplyCall> calls;
  std::string current;
  struct Case {
    std::string provider;
    std::expected<json, std::string> result;
    std::optional<std::string> route;
    bool clawx;
    std::string expected_key;
    std::string message;
  };
  // The key depends on the provider: zeplon gets the device key, custom-a its own, official a "-",
  // and the unlisted "gone" an empty one. In the first row a route and an installed ClawX each add
  // a part to the message. The custom-a row offers a route that must not show up in its message,
  // and in the failing last row the error replaces everything, ClawX hint included.
  const std::vector<Case> cases = {
      {"zeplon", json{{"claude", "ok"}, {"codex", "ok"}, {"hermes", "ok"}}, "已自动开 Codex 省钱路由", true, "dk-device",
       "已切到 Zeplon 云 · Claude/Codex/Hermes 生效 · Codex 走省钱路由（ClawX 在「AI 设置」→ ClawX 页一键切，自动重启生效）"},
      {"zeplon", json{{"claude", "ok"}, {"codex", "ok"}}, std::nullopt, false, "dk-device",
       "已切到 Zeplon 云 · Claude/Codex/Hermes 生效"},
      {"custom-a", json{{"claude", "ok"}}, "never asked", false, "sk-a", "已切到 我的中转 · Claude/Codex/Hermes 生效"},
      {"official", json{{"claude", "ok"}, {"codex", "ok"}}, std::nullopt, false, "-",
       "已切到 official · Claude/Codex/Hermes 生效"},
      {"gone", json::object(), std::nullopt, false, "", "已切到 gone · Claude/Codex/Hermes 生效"},
      {"custom-a", std::unexpected(std::string("写入失败")), std::nullopt, true, "sk-a", "切换失败：写入失败"},
  };
  // The callbacks hold this index by reference and answer from cases[index]. The loop below
  // therefore has to count with this very variable; declaring a new one there would leave the
  // callbacks on the first case.
  std::size_t index = 0;
  TrayDrivers d;
  d.list_providers = [] {
    return std::vector<ProviderPreset>{preset("zeplon", "Zeplon 云", true), preset("custom-a", "我的中转", false, "sk-a")};
  };
  d.current_claude_driver = [&] {
    std::lock_guard lock(m);
    return current;
  };
  d.clawx_installed = [&] { return cases[index].clawx; };
  d.device_key = []() -> std::expected<std::string, std::string> { return std::string("dk-device"); };
  d.apply_provider_to_tools = [&](const std::string& provider, const std::string& key,
                                  const std::optional<std::string>& model,
                                  const std::vector<std::string>& tools) -> std::expected<json, std::string> {
    std::lock_guard lock(m);
    calls.push_back({provider, key, model, tools});
    // The current driver moves only when the tools were written, so a failed switch leaves the
    // earlier one in place.
    if (cases[index].result) current = provider;
    return cases[index].result;
  };
  d.auto_enable_codex_route = [&](const std::string& provider, const std::optional<std::string>&) {
    EXPECT_EQ(provider, cases[index].provider);
    return cases[index].route;
  };
  testkit::use_tray_drivers(d);

  for (index = 0; index < cases.size(); ++index) {
    const auto& c = cases[index];
    testkit::switch_tray_driver(app, c.provider);
    ASSERT_EQ(calls.size(), index + 1);
    EXPECT_EQ(calls.back().provider, c.provider);
    EXPECT_EQ(calls.back().key, c.expected_key);
    // The tray has no way to pick a model, so none is passed on, and all three tools are switched
    // at once.
    EXPECT_FALSE(calls.back().model);
    EXPECT_EQ(calls.back().tools, (std::vector<std::string>{"claude", "codex", "hermes"}));
    auto events = desktop->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "kavio:tray_driver_result");
    EXPECT_EQ(events.back().payload(), c.message) << c.provider;
    // The rebuilt menu checks what the tools now report.
    const std::string expect_checked = "drv:" + current;
    const auto tray = desktop->tray(kTrayId);
    ASSERT_TRUE(tray);
    for (const auto& item : tray->menu) {
      if (item.kind == MenuItemKind::Check) EXPECT_EQ(item.checked, item.id == expect_checked) << item.id;
    }
  }
}

// SetUp left apply_provider_to_tools unset. The switch must check for that and tell the page,
// since calling an empty std::function throws. One event is expected, so the failure is reported
// once.
TEST_F(DesktopTray, DriverSwitchWithoutProvidersFailsClearly) {
  testkit::switch_tray_driver(app, "zeplon");
  auto events = desktop->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload(), "切换失败：模型驱动功能还没有装进当前版本");
}

// The click can return before the switch is done, so each result is waited for. Only the apply
// callback is set: a switch to official has to work without a provider list or a device key.
TEST_F(DesktopTray, ClickingADriverSwitchesOnItsOwnThread) {
  ASSERT_TRUE(create_tray_icon(app));
  std::promise<std::string> applied;
  TrayDrivers d;
  d.apply_provider_to_tools = [&](const std::string& provider, const std::string&, const std::optional<std::string>&,
                                  const std::vector<std::string>&) -> std::expected<json, std::string> {
    // A promise takes one value, so a second apply call for the same click would throw here.
    applied.set_value(provider);
    return json{{"claude", "ok"}};
  };
  testkit::use_tray_drivers(d);
  desktop->click_menu("drv:official");
  auto f = applied.get_future();
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(f.get(), "official");
  // The result event is sent after apply has returned, so the future being ready does not yet mean
  // that the event is there.
  ASSERT_TRUE(desktop->wait_for_events(1, 60s));
  EXPECT_EQ(desktop->events()[0].payload(), "已切到 official · Claude/Codex/Hermes 生效");
  // Give the worker a moment to rebuild the menu before the fixture goes.
  for (int i = 0; i < 100 && desktop->log().back() != "set_tray_menu kavio-tray"; ++i) std::this_thread::sleep_for(10ms);
  // The menu rebuild is the last thing the worker logs, after the result event. Seeing it tells
  // the test that the switch has run its course.
  EXPECT_EQ(desktop->log().back(), "set_tray_menu kavio-tray");
}

}  // namespace
}  // namespace kavio
