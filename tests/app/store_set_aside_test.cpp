// Kavio's own stores found damaged are kept aside under another name, and the
// user hears of it: the command that found it answers with a warning naming
// the kept file, the store's topic log has a line, the pages get one event,
// and the switch to a provider that vanished with the file says where it went.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "app/app_context.hpp"
#include "app/wiring.hpp"
#include "automation/automation.hpp"
#include "host/commands.hpp"
#include "lib/home.hpp"
#include "lib/set_aside.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A key in the damaged file: it must never reach a log, a reply or an event.
constexpr const char* kSecret = "sk-never-shown-1234";

class StoreSetAside : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_modules();
    (void)take_set_aside_notices();  // what earlier tests left
    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, {"kavio-mini"});
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
  }

  PageReply call(const std::string& name, const json& args = json::object()) {
    return testkit::call_page(*desktop, "main", name, args, 30s);
  }

  fs::path kavio() const { return home.root() / ".kavio"; }

  std::vector<fs::path> kept_copies(const std::string& prefix) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kavio(), ec)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    return out;
  }

  std::vector<json> set_aside_events() const {
    std::vector<json> out;
    for (const auto& e : desktop->events()) {
      if (e.name == kStoreSetAsideEvent) out.push_back(e.payload());
    }
    return out;
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
};

const std::string kProviders =
    std::string(R"([{"id":"custom-relay","name":"Relay","openai_base":"https://relay.example/v1","api_key":")") +
    kSecret + R"("},])";
const std::string kAutomations = std::string(R"({"version":1,"jobs":[{"id":"a","name":"早报","prompt":")") + kSecret +
                                 R"(","schedule":{"kind":"daily"},}]})";
const std::string kTasks = std::string(R"({"version":1,"tasks":[{"id":"keep me","name":")") + kSecret +
                           R"(","dir":"/d"},]})";

TEST_F(StoreSetAside, TheCommandThatFoundTheDamageTellsWhereTheFileWent) {
  const json relay = {{"id", ""}, {"name", "Other"}, {"openai_base", "https://other.example/v1"}};
  struct Case {
    std::string store, damaged, kept_prefix, topic, command;
    json args;
    bool reply_is_object;  // else the event alone carries it
  } cases[] = {
      {"providers.json", kProviders, "providers.json.broken-", "providers", "list_providers", json::object(), false},
      // An asynchronous command whose action sets the file aside on the
      // blocking pool before it saves.
      {"providers.json", kProviders, "providers.json.broken-", "providers", "add_provider", {{"provider", relay}}, true},
      {"automations.json", kAutomations, "automations.json.broken-", "automation", "list_automations", json::object(),
       true},
      {"tasks.json", kTasks, "tasks.json.unreadable-", "shell", "list_tasks", json::object(), false},
      {"tasks.json", kTasks, "tasks.json.unreadable-", "shell", "upsert_task",
       {{"task", {{"id", "new"}, {"name", ""}, {"dir", "/x"}}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(kavio());
    home.write_file(".kavio/" + c.store, c.damaged);
    const std::size_t events_before = set_aside_events().size();

    PageReply reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << reply.value_text;

    auto kept = kept_copies(c.kept_prefix);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testkit::slurp(kept[0]), c.damaged) << "the kept file holds the user's bytes";
    const std::string kept_name = kept[0].filename().string();

    if (c.reply_is_object) {
      EXPECT_EQ(reply.value().value("warning", ""), fmt::format("{} 无法读取，已另存为 {}，{}", c.store, kept_name,
                                                                c.store == "providers.json"     ? "其中的自定义供应商没有载入"
                                                                : c.store == "tasks.json"       ? "其中的任务没有载入"
                                                                                                : "其中的自动化任务没有载入"));
    }
    EXPECT_EQ(reply.value_text.find(kSecret), std::string::npos);

    auto events = set_aside_events();
    ASSERT_EQ(events.size(), events_before + 1);
    const json& event = events.back();
    EXPECT_EQ(event["store"], c.store);
    EXPECT_EQ(event["kept"], kept_name);
    EXPECT_EQ(event["path"], kept[0].string());
    EXPECT_NE(event["warning"].get<std::string>().find(kept_name), std::string::npos);
    EXPECT_EQ(event.dump().find(kSecret), std::string::npos);

    // Told once: the next command brings no second event, and sets nothing aside.
    ASSERT_TRUE(call(c.command, c.args).ok);
    EXPECT_EQ(set_aside_events().size(), events_before + 1);
    EXPECT_EQ(kept_copies(c.kept_prefix).size(), 1u);

    const std::string log = testkit::slurp(logs_dir() / (c.topic + ".log"));
    EXPECT_NE(log.find("已另存为 " + kept[0].string()), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos) << "never the file's content";
  }
}

TEST_F(StoreSetAside, ASwitchToAProviderThatVanishedWithTheFileSaysWhereItWent) {
  home.write_file(".kavio/providers.json", kProviders);
  ASSERT_TRUE(call("list_providers").ok);
  auto kept = kept_copies("providers.json.broken-");
  ASSERT_EQ(kept.size(), 1u);

  const json apply = {{"providerId", "custom-relay"}, {"apiKey", "k"}, {"targets", {"claude"}}};
  PageReply vanished = call("apply_provider", apply);
  ASSERT_FALSE(vanished.ok);
  EXPECT_EQ(vanished.value(), "未知驱动 custom-relay：providers.json 无法读取，已另存为 " +
                                  kept[0].filename().string() + "，这个供应商在那份文件里");
  // The command line and MCP get the same error, classified as before.
  auto direct = run_action("runtime.driver.apply",
                           {{"provider_id", "custom-relay"}, {"api_key", "k"}, {"targets", {"claude"}}, {"confirm", true}});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), vanished.value().get<std::string>());
  EXPECT_EQ(classify_action_error(direct.error()).code, "bad_input");

  // A provider that never was anywhere stays a bare unknown.
  PageReply unknown = call("apply_provider", {{"providerId", "custom-other"}, {"apiKey", "k"}, {"targets", {"claude"}}});
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value(), "未知驱动 custom-other");
}

TEST_F(StoreSetAside, ActionsRunFromTheCommandLineCarryTheWarningInTheirResult) {
  home.write_file(".kavio/automations.json", kAutomations);
  auto result = run_action("runtime.automation.inspect", json::object());
  ASSERT_TRUE(result) << result.error();
  auto kept = kept_copies("automations.json.broken-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ((*result)["warning"], "automations.json 无法读取，已另存为 " + kept[0].filename().string() +
                                      "，其中的自动化任务没有载入");
  EXPECT_TRUE((*result)["jobs"].empty());
}

TEST_F(StoreSetAside, DamageFoundOutsideACommandReachesThePagesWithTheNextOne) {
  // The scheduler reads the store on a thread of its own.
  home.write_file(".kavio/automations.json", kAutomations);
  EXPECT_TRUE(automations_store().jobs.empty());
  EXPECT_TRUE(set_aside_events().empty());

  PageReply env = call("get_env");
  ASSERT_TRUE(env.ok) << env.value_text;
  EXPECT_FALSE(env.value().contains("warning")) << "not the finding of this command";
  auto events = set_aside_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["store"], "automations.json");
  ASSERT_TRUE(call("get_env").ok);
  EXPECT_EQ(set_aside_events().size(), 1u);
}

}  // namespace
}  // namespace kavio
