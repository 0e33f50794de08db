// The provider page's commands as a page calls them (arguments in, action input
// out, which part of the result comes back), and the tray's driver switch
// wired to the real providers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "app/app_context.hpp"
#include "host/commands.hpp"
#include "host/command_table.hpp"
#include "app/wiring.hpp"
#include "app/tray.hpp"
#include "host/tray_entries.hpp"
#include "device/device.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/machine_id.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/provider_actions.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"
#include "tray_fixture.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a run function behind an action id for one test; the real one after.
class CapturedAction {
 public:
  // Each call's input is stored before the answer runs, so a call whose answer is a failure still
  // counts in inputs(). The bound lambda keeps a pointer to this object; the mutex member also
  // makes the class impossible to copy or move, so that pointer stays good until the destructor.
  CapturedAction(std::string id, std::function<ActionResult(const json&, const ProgressSink&)> answer)
      : id_(std::move(id)) {
    bind_action(id_, [this, answer](const std::string&, json input, const ProgressSink& progress) {
      {
        // The inner scope releases the lock before the answer is called, so an answer that takes
        // long or reports progress does not block inputs().
        std::lock_guard lock(mutex_);
        inputs_.push_back(input);
      }
      return answer(input, progress);
    });
  }
  // The binding must go before the members do, because the lambda behind it writes to mutex_ and
  // inputs_.
  ~CapturedAction() { bind_action(id_, {}); }
  // Gives back a copy made under the lock, so a test can index and compare it while further calls
  // arrive.
  std::vector<json> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  std::string id_;
  mutable std::mutex mutex_;
  std::vector<json> inputs_;
};

class ProviderCommands : public testkit::HomeTest {
 protected:
  // The modules are wired before the context is built, and the command handler is in place before
  // the desktop is built from it. The handler captures the fixture and reads app when a command
  // comes in, so app has to be assigned before any page call.
  void SetUp() override {
    wire_modules();
    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, {"kavio-mini"});
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
  }
  // The tray tests replace the tray's drivers for the whole process. Clearing the entries and
  // binding the switch actions again keeps those drivers away from the tests that follow.
  void TearDown() override {
    clear_tray_entries();
    bind_driver_switch_actions();
  }

  // Calls as the page in the "main" window. Arguments left out are sent as an empty object, not as
  // null.
  PageReply call(const std::string& name, const json& args = json::object()) {
    return testkit::call_page(*desktop, "main", name, args, 20s);
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
};

TEST_F(ProviderCommands, ArgumentsBecomeTheActionInput) {
  // The answer holds both `applied` and `state_version`, so the test can show that the page gets
  // just the `applied` part.
  CapturedAction apply("runtime.driver.apply", [](const json&, const ProgressSink&) -> ActionResult {
    return json{{"applied", {{"claude", "ok"}}}, {"state_version", "v1"}};
  });
  CapturedAction everywhere("runtime.driver.apply_everywhere",
                            [](const json&, const ProgressSink&) -> ActionResult { return json{{"configured", json::array()}}; });
  CapturedAction remove("runtime.provider.delete",
                        [](const json&, const ProgressSink&) -> ActionResult { return json{{"removed", "x"}}; });

  // The page's camelCase names become snake_case and `confirm` is added by the command. No model
  // is given here, and the exact comparison below shows that no `model` key is made up for it.
  PageReply a = call("apply_provider", {{"providerId", "deepseek"}, {"apiKey", "k"}, {"targets", {"claude"}}});
  ASSERT_TRUE(a.ok) << a.value_text;
  EXPECT_EQ(a.value(), json({{"claude", "ok"}}));
  // An empty target list is a valid argument and reaches the action; the call at the end of this
  // test, with no `targets` at all, does not.
  PageReply b = call("apply_provider", {{"providerId", "deepseek"}, {"apiKey", "k"}, {"model", "m"}, {"targets", json::array()}});
  ASSERT_TRUE(b.ok) << b.value_text;
  ASSERT_EQ(apply.inputs().size(), 2u);
  EXPECT_EQ(apply.inputs()[0], json({{"provider_id", "deepseek"}, {"api_key", "k"}, {"targets", {"claude"}}, {"confirm", true}}));
  EXPECT_EQ(apply.inputs()[1]["model"], "m");

  // A null model is treated like one left out: the action input is `confirm` alone.
  PageReply e = call("apply_zeplon_everywhere", {{"model", nullptr}});
  ASSERT_TRUE(e.ok) << e.value_text;
  EXPECT_EQ(e.value(), json({{"configured", json::array()}}));
  EXPECT_EQ(everywhere.inputs().at(0), json({{"confirm", true}}));

  // The action answers with an object, but the page receives null.
  PageReply d = call("delete_provider", {{"id", "custom-x"}});
  ASSERT_TRUE(d.ok) << d.value_text;
  EXPECT_TRUE(d.value().is_null());
  EXPECT_EQ(remove.inputs().at(0), json({{"id", "custom-x"}, {"confirm", true}}));

  // Without `targets` the call is refused before the action runs, so the count of recorded inputs
  // stays at two.
  PageReply missing = call("apply_provider", {{"providerId", "deepseek"}, {"apiKey", "k"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(apply.inputs().size(), 2u);
}

TEST_F(ProviderCommands, FailuresRejectWritesAndBecomeDataForInspections) {
  CapturedAction apply("runtime.driver.apply", [](const json&, const ProgressSink&) -> ActionResult {
    return std::unexpected(std::string("未知驱动 nope"));
  });
  CapturedAction inspect("runtime.clawx.inspect", [](const json&, const ProgressSink&) -> ActionResult {
    return std::unexpected(std::string("upstream: 坏了"));
  });
  PageReply a = call("apply_provider", {{"providerId", "nope"}, {"apiKey", "k"}, {"targets", {"claude"}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value(), "未知驱动 nope");
  // The same kind of action failure is turned into a plain false here, so a page asking for the
  // running state needs no error path. The apply call above passes the action's error text on
  // unchanged.
  PageReply r = call("clawx_running");
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), false);
}

TEST_F(ProviderCommands, ManagedClawxForwardsItsProgress) {
  // Both progress lines are sent before the answer returns, and each must come out as its own
  // desktop event.
  CapturedAction managed("runtime.clawx.apply_managed", [](const json&, const ProgressSink& progress) -> ActionResult {
    progress("正在写入 ClawX 配置…");
    progress("完成");
    return json{{"applied", {{"clawx", "done"}}}, {"state_version", "v"}};
  });
  PageReply r = call("apply_clawx_managed", {{"providerId", "zeplon"}, {"apiKey", nullptr}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), json({{"clawx", "done"}}));
  // The null apiKey is dropped from the input instead of being passed on as null.
  EXPECT_EQ(managed.inputs().at(0), json({{"provider_id", "zeplon"}, {"confirm", true}}));
  std::vector<std::string> lines;
  // Picks events by name, so others would not disturb the comparison; the order of the lines is
  // part of what is checked.
  for (const auto& e : desktop->events()) {
    if (e.name == "kavio:clawx_config") lines.push_back(e.payload());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"正在写入 ClawX 配置…", "完成"}));
}

TEST_F(ProviderCommands, ListAndOrderCommandsUseTheStore) {
  // The unknown id "nope" is passed over without an error, which leaves "official" and "zeplon" as
  // the first two of the list below.
  PageReply order = call("set_provider_order", {{"ids", {"nope", "official", "zeplon"}}});
  ASSERT_TRUE(order.ok) << order.value_text;
  EXPECT_TRUE(order.value().is_null());
  PageReply list = call("list_providers");
  ASSERT_TRUE(list.ok) << list.value_text;
  ASSERT_GE(list.value().size(), 2u);
  EXPECT_EQ(list.value()[0]["id"], "official");
  EXPECT_EQ(list.value()[1]["id"], "zeplon");
  PageReply hidden = call("hidden_providers");
  ASSERT_TRUE(hidden.ok);
  EXPECT_EQ(hidden.value(), json::array());
  PageReply addable = call("addable_providers");
  ASSERT_TRUE(addable.ok);
  ASSERT_FALSE(addable.value().empty());
  EXPECT_EQ(addable.value()[0]["id"], "deepseek");

  PageReply applied = call("apply_provider", {{"providerId", "deepseek"}, {"apiKey", "sk-1"}, {"targets", {"claude"}}});
  ASSERT_TRUE(applied.ok) << applied.value_text;
  EXPECT_EQ(applied.value()["claude"], "已切到 DeepSeek 官方（deepseek-v4-flash）");
  // Beside the texts, each asked tool's answer with its outcome.
  EXPECT_EQ(applied.value()["answers"],
            json({{"claude",
                   {{"tool", "Claude Code"},
                    {"outcome", "done"},
                    {"text", "已切到 DeepSeek 官方（deepseek-v4-flash）"},
                    {"notes", json::array()}}}}));
  PageReply status = call("get_driver_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value()["active"]["claude"], "deepseek");
}

// The tray's cloud entry must not write an empty key into every tool and call
// it a success when this machine's key cannot be had.
TEST_F(ProviderCommands, TrayCloudSwitchWithoutDeviceKeyFailsAndWritesNothing) {
  // This path is never created, so reading the machine id fails and no device key can be derived
  // from it.
  const fs::path nowhere = home.root() / "no-machine-id";
  testkit::use_tray_drivers(make_tray_drivers([nowhere] {
    return device_key_from([nowhere] { return read_machine_id({nowhere}); });
  }));
  testkit::switch_tray_driver(app, "zeplon");
  auto events = desktop->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "kavio:tray_driver_result");
  const std::string message = events[0].payload();
  EXPECT_TRUE(message.starts_with("切换失败：读取 IOPlatformUUID 失败")) << message;
  // The key is needed before the first write, so neither tool's settings nor the record of active
  // drivers may exist after the failure.
  EXPECT_FALSE(fs::exists(home.root() / ".claude" / "settings.json"));
  EXPECT_FALSE(fs::exists(home.root() / ".codex" / "config.toml"));
  EXPECT_FALSE(fs::exists(active_drivers_path()));
}

TEST_F(ProviderCommands, TraySwitchUsesTheRealProvidersAndChecksTheNewDriver) {
  set_codex_route_starter([](const std::string& provider, const std::optional<std::string>&) {
    return provider == "zeplon" ? std::optional<std::string>("已自动开 Codex 省钱路由") : std::nullopt;
  });
  testkit::use_tray_drivers(make_tray_drivers([] { return std::expected<std::string, std::string>(std::string("sk-device")); }));
  testkit::switch_tray_driver(app, "zeplon");
  ASSERT_EQ(desktop->events().size(), 1u);
  EXPECT_EQ(desktop->events()[0].payload(), "已切到 zeplon云（Kavio 内置） · Claude/Codex/Hermes 生效 · Codex 走省钱路由");
  EXPECT_NE(fs::exists(home.root() / ".claude" / "settings.json"), false);
  EXPECT_NE(testkit::slurp(home.root() / ".claude" / "settings.json").find("sk-device"), std::string::npos);
  // The menu is built after the switch, so its check mark has to come from the stored driver.
  // `checked` starts as false, so a menu without the entry fails the test too.
  auto menu = build_tray_menu(app);
  ASSERT_TRUE(menu);
  bool checked = false;
  for (const auto& item : *menu) {
    if (item.id == "drv:zeplon") checked = item.checked;
  }
  EXPECT_TRUE(checked);
  // The starter is set for the whole process, so it is emptied again for later tests.
  set_codex_route_starter({});
}

}  // namespace
}  // namespace kavio
