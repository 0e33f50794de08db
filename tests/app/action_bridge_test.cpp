// The page's way into the action runtime: the four bridges (where the action
// runs, what the command gets back, how failures and progress reach the page),
// the generic commands action_run and action_parity_call, and the journal's
// page commands, driven through the fake desktop as a page would.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "app/wiring.hpp"
#include "host/action_bridge.hpp"
#include "app/app_context.hpp"
#include "host/commands.hpp"
#include "host/command_table.hpp"
#include "journal/journal.hpp"
#include "lib/try.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

#include "scoped_body.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string thread_name() {
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// Run functions answer what they saw: the input and the thread they ran on.
ActionResult echo(json input) { return json{{"input", std::move(input)}, {"thread", thread_name()}}; }

std::vector<ActionEntry> test_entries() {
  std::vector<ActionEntry> out;
  out.push_back(read_action_with_input(
      "test.read", "Read", "A read for tests.", 1000, json{{"q", {{"type", "string"}}}}, {"input"},
      [](const std::string&, json input, const ProgressSink&) -> ActionResult {
        std::string q = input.value("q", "");
        if (q == "fail") return std::unexpected(std::string("upstream: 服务端出错了"));
        if (q == "throw") throw std::runtime_error("boom");
        return echo(std::move(input));
      }));
  out.push_back(write_action(
      "test.write", "Write", "A write for tests.", 1000,
      json{{"path", {{"type", "string"}}}, {"fail", {{"type", "string"}}}}, {"path"}, {"input"},
      [](const std::string&, json input, const ProgressSink&) -> ActionResult {
        if (input.contains("fail")) return std::unexpected(input["fail"].get<std::string>());
        if (input["path"] == "throw") throw std::runtime_error("boom");
        return echo(std::move(input));
      }));
  out.push_back(write_action("test.note", "Note", "A write without inputs.", 1000, json::object(), {}, {"input"},
                             [](const std::string&, json input, const ProgressSink&) { return echo(std::move(input)); }));
  out.push_back(write_action(
      "test.long", "Long", "A write that reports progress.", 1000, json{{"fail", {{"type", "boolean"}}}}, {}, {"done"},
      [](const std::string&, json input, const ProgressSink& progress) -> ActionResult {
        progress("第 1 步");
        progress("第 2 步：" + thread_name());
        if (input.value("fail", false)) return std::unexpected(std::string("network: 连不上"));
        return json{{"done", true}};
      }));
  // A contributed entry without a schema takes any input.
  ActionEntry free;
  free.spec = ActionSpec{.id = "test.free", .effect = "external", .confirmation = "never"};
  free.run = [](const std::string&, json input, const ProgressSink&) { return echo(std::move(input)); };
  out.push_back(std::move(free));
  return out;
}

using testkit::ScopedBody;

class ActionBridge : public testkit::HomeTest {
 protected:
  void SetUp() override {
    static std::once_flag hooks;
    std::call_once(hooks, [] { install_journal_hook(journal_action_hook); });
    forget_journal_switch();
    wire_modules();
    bind_journal_actions();  // a test may have unbound one of them
    set_extra_actions_source(test_entries);
    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, {"kavio-mini"});
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
  }
  void TearDown() override {
    set_extra_actions_source({});
    bind_action("runtime.journal.inspect", {});
    forget_journal_switch();
  }

  PageReply call(const std::string& name, const json& args = json::object()) {
    return testkit::call_page(*desktop, "main", name, args, 10s);
  }

  json parity(const json& request) {
    PageReply r = call("action_parity_call", {{"request", request}});
    EXPECT_TRUE(r.ok) << r.value_text;
    return r.value();
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
};

TEST_F(ActionBridge, ReadBridgesAnswerFailuresAsData) {
  struct Case {
    std::string id;
    json input;
    json expected;  // the whole reply; a "thread" member is checked apart
  };
  const std::vector<Case> cases = {
      {"test.read", json::object(), {{"input", json::object()}}},
      {"test.read", {{"q", "x"}}, {{"input", {{"q", "x"}}}}},
      {"test.read", {{"q", "fail"}}, {{"error", "upstream: 服务端出错了"}}},
      {"test.read", {{"zz", 1}}, {{"error", "invalid_input: 未知字段 `zz`（该动作不收这个参数）"}}},
      {"test.read", {{"q", "throw"}}, {{"error", "动作执行任务异常: boom"}}},
      {"nope", json::object(), {{"error", "unknown_action: nope"}}},
      // A read wrapper never confirms.
      {"test.note", json::object(),
       {{"error", "confirmation_required: `test.note` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）"}}},
  };
  for (const auto& c : cases) {
    json reply = run_action_blocking(c.id, c.input);
    if (reply.contains("thread")) {
      // The action left the caller's thread for the blocking pool.
      EXPECT_EQ(reply["thread"], "kavio-blocking");
      reply.erase("thread");
    }
    EXPECT_EQ(reply, c.expected) << c.id << " " << c.input.dump();
  }
  json inspected = run_inspect_action("test.read");
  EXPECT_EQ(inspected["input"], json::object());
  EXPECT_EQ(run_inspect_action("nope"), (json{{"error", "unknown_action: nope"}}));
}

TEST_F(ActionBridge, WriteBridgeConfirmsAndRejectsWithTheRunnersText) {
  struct Case {
    json input;
    bool ok;
    json expected;  // the handler's input, or the error text
  };
  const std::vector<Case> cases = {
      {{{"path", "/a"}}, true, {{"confirm", true}, {"path", "/a"}}},
      {{{"path", "/a"}, {"confirm", false}}, true, {{"confirm", true}, {"path", "/a"}}},
      {{{"path", "/a"}, {"confirm", "no"}}, true, {{"confirm", true}, {"path", "/a"}}},
      {json::object(), false, "invalid_input: 缺少必填字段 `path`"},
      {nullptr, false, "invalid_input: 缺少必填字段 `path`"},
      {{{"path", "/a"}, {"fail", "没有这条自动化：x"}}, false, "没有这条自动化：x"},
      {{{"path", "throw"}}, false, "动作执行任务异常: boom"},
  };
  for (const auto& c : cases) {
    CommandReply reply = run_write_action("test.write", c.input);
    ASSERT_EQ(reply.has_value(), c.ok) << c.input.dump();
    if (c.ok) {
      EXPECT_EQ((*reply)["input"], c.expected);
      EXPECT_EQ((*reply)["thread"], "kavio-blocking");
    } else {
      EXPECT_EQ(reply.error(), c.expected.get<std::string>()) << c.input.dump();
    }
  }
  // Inputs that are not objects get no confirm and meet the gate.
  CommandReply array = run_write_action("test.write", json::array({1}));
  ASSERT_FALSE(array);
  EXPECT_TRUE(array.error().starts_with("confirmation_required: `test.write`"));
}

TEST_F(ActionBridge, ConfirmedBridgeBroadcastsEveryProgressLine) {
  ScopedBody body("backup_now", [](const CommandCall& c) -> CommandReply {
    auto root = c.args.get<std::string>("destRoot");
    KAVIO_TRY_CHECK(root);
    return run_confirmed_action(c.app, "kavio:backup_progress", "test.long", json{{"fail", *root == "fail"}});
  });

  PageReply done = call("backup_now", {{"destRoot", "ok"}});
  ASSERT_TRUE(done.ok) << done.value_text;
  EXPECT_EQ(done.value(), (json{{"done", true}}));
  // Only this action's lines count: other notices may reach the page too.
  auto progress_events = [&] {
    std::vector<FakeEvent> out;
    for (const auto& e : desktop->events()) {
      if (e.name == "kavio:backup_progress") out.push_back(e);
    }
    return out;
  };
  auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  // Payloads are JSON strings, emitted from the thread that runs the action.
  EXPECT_EQ(events[0].payload_text, "\"第 1 步\"");
  EXPECT_EQ(events[1].payload(), "第 2 步：kavio-blocking");

  PageReply failed = call("backup_now", {{"destRoot", "fail"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value(), "network: 连不上");
  EXPECT_EQ(progress_events().size(), 4u);  // lines before the failure still went out

  // A headless handle drops the lines instead of failing the action.
  CommandReply headless = run_confirmed_action(AppHandle(), "kavio:backup_progress", "test.long", json::object());
  ASSERT_TRUE(headless);
  EXPECT_EQ(*headless, (json{{"done", true}}));
  EXPECT_EQ(progress_events().size(), 4u);
}

TEST_F(ActionBridge, ActionRunRunsWithAnEmptyInputAndRejectsFailures) {
  struct Case {
    json args;
    bool ok;
    json expected;
  };
  const std::vector<Case> cases = {
      {{{"actionId", "test.read"}}, true, {{"input", json::object()}, {"thread", "kavio-blocking"}}},
      {{{"actionId", "test.note"}},
       false,
       "confirmation_required: `test.note` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）"},
      {{{"actionId", "nope"}}, false, "unknown_action: nope"},
      {json::object(), false, "command action_run missing required key actionId"},
      {{{"actionId", 3}}, false, "invalid args `actionId` for command `action_run`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    PageReply r = call("action_run", c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump();
    EXPECT_EQ(r.value(), c.expected) << c.args.dump();
  }
}

TEST_F(ActionBridge, ParityRepliesCarryResultOrClassifiedError) {
  const std::string gate = "confirmation_required: `test.write` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）";
  struct Case {
    json request;
    json result;  // null when the reply is a failure
    std::string code, klass, message;
  };
  const std::vector<Case> cases = {
      // A confirm inside the input is not the caller's decision.
      {{{"action_id", "test.write"}, {"input", {{"confirm", true}, {"path", "/a"}}}, {"confirmed", false}},
       nullptr, "confirmation_required", "confirmation", gate},
      {{{"action_id", "test.write"}, {"input", {{"confirm", true}, {"path", "/a"}}}}, nullptr,
       "confirmation_required", "confirmation", gate},
      {{{"action_id", "test.note"}, {"confirmed", true}}, {{"confirm", true}}, "", "", ""},
      {{{"action_id", "test.note"}, {"input", nullptr}, {"confirmed", true}}, {{"confirm", true}}, "", "", ""},
      {{{"action_id", "test.read"}, {"input", {{"confirm", true}, {"q", "x"}}}}, {{"q", "x"}}, "", "", ""},
      {{{"action_id", "test.read"}, {"input", json::array({1})}, {"confirmed", true}}, nullptr, "invalid_input",
       "input", "invalid_input: 入参必须是 JSON 对象"},
      {{{"action_id", "test.write"}, {"input", json::array({1})}, {"confirmed", true}}, nullptr,
       "confirmation_required", "confirmation", gate},
      {{{"action_id", "test.free"}, {"input", json::array({1, true})}, {"confirmed", true}}, json::array({1, true}), "",
       "", ""},
      {{{"action_id", "nope"}}, nullptr, "unknown_action", "not_found", "unknown_action: nope"},
      // Only the ASCII colon ends the code.
      {{{"action_id", "test.write"}, {"input", {{"path", "/a"}, {"fail", "没有这条自动化：x"}}}, {"confirmed", true}},
       nullptr, "没有这条自动化：x", "runtime", "没有这条自动化：x"},
      {{{"action_id", "test.write"}, {"input", {{"path", "/a"}, {"fail", "  没有这条：x  "}}}, {"confirmed", true}},
       nullptr, "没有这条：x", "runtime", "  没有这条：x  "},
      {{{"action_id", "test.write"}, {"input", {{"path", "/a"}, {"fail", " conflict : 改过了"}}}, {"confirmed", true}},
       nullptr, "conflict", "conflict", " conflict : 改过了"},
      {{{"action_id", "test.write"}, {"input", {{"path", "/a"}, {"fail", "Conflict: 大小写"}}}, {"confirmed", true}},
       nullptr, "Conflict", "runtime", "Conflict: 大小写"},
      {{{"action_id", "test.write"}, {"input", {{"path", "/a"}, {"fail", "network: 连不上"}}}, {"confirmed", true}},
       nullptr, "network", "runtime", "network: 连不上"},
      {{{"action_id", "test.write"}, {"input", {{"path", "throw"}}}, {"confirmed", true}}, nullptr,
       "runtime_join_error", "runtime", "runtime_join_error: boom"},
  };
  for (const auto& c : cases) {
    json reply = parity(c.request);
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(reply["version"], 1);
    EXPECT_EQ(reply["action_id"], c.request["action_id"]);
    if (c.code.empty()) {
      EXPECT_EQ(reply["ok"], true);
      ASSERT_TRUE(reply.contains("result"));
      EXPECT_FALSE(reply.contains("error"));
      EXPECT_EQ(reply["result"]["input"], c.result);
    } else {
      EXPECT_EQ(reply["ok"], false);
      EXPECT_FALSE(reply.contains("result"));
      EXPECT_EQ(reply["error"], (json{{"class", c.klass}, {"code", c.code}, {"message", c.message}}));
    }
  }

  // One whole reply, members exactly as the page reads them.
  json whole = parity({{"action_id", "nope"}, {"execution_id", "run-7"}, {"surface", "mcp"}, {"other", 1}});
  EXPECT_EQ(whole.dump(),
            R"({"action_id":"nope","error":{"class":"not_found","code":"unknown_action","message":"unknown_action: nope"},)"
            R"("execution_id":"run-7","ok":false,"version":1})");
}

TEST_F(ActionBridge, ParityExecutionIdsAreEchoedOrGenerated) {
  EXPECT_EQ(parity({{"action_id", "test.read"}, {"execution_id", "mine-1"}})["execution_id"], "mine-1");
  EXPECT_EQ(parity({{"action_id", "nope"}, {"execution_id", "mine-2"}})["execution_id"], "mine-2");

  const std::regex shape("kavio-([0-9]+)-" + std::to_string(::getpid()) + "-([0-9]+)");
  std::vector<std::uint64_t> counters;
  for (json request : {json{{"action_id", "test.read"}, {"execution_id", ""}}, json{{"action_id", "test.read"}},
                       json{{"action_id", "nope"}, {"execution_id", nullptr}}}) {
    std::string id = parity(request)["execution_id"];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(id, m, shape)) << id;
    EXPECT_GT(std::stoull(m[1].str()), 1700000000000ull);
    counters.push_back(std::stoull(m[2].str()));
  }
  // Supplied ids do not advance the counter: one step per generated id.
  EXPECT_EQ(counters[1], counters[0] + 1);
  EXPECT_EQ(counters[2], counters[1] + 1);
}

TEST_F(ActionBridge, ParityRequestIsReadStrictly) {
  const std::string prefix = "invalid args `request` for command `action_parity_call`: ";
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::object(), "command action_parity_call missing required key request"},
      {{{"request", json::object()}}, prefix + "missing field `action_id`"},
      {{{"request", {{"input", 1}}}}, prefix + "missing field `action_id`"},
      {{{"request", {{"action_id", 5}}}}, prefix + "invalid type: integer `5`, expected a string"},
      {{{"request", {{"action_id", nullptr}}}}, prefix + "invalid type: null, expected a string"},
      {{{"request", {{"action_id", "x"}, {"confirmed", "yes"}}}},
       prefix + "invalid type: string, expected a boolean"},
      {{{"request", {{"action_id", "x"}, {"execution_id", 9}}}}, prefix + "invalid type: integer `9`, expected a string"},
      {{{"request", {{"action_id", "x"}, {"surface", true}}}},
       prefix + "invalid type: boolean `true`, expected a string"},
      {{{"request", "test.read"}}, prefix + "invalid type: string, expected struct ActionParityRequest"},
      {{{"request", true}}, prefix + "invalid type: boolean `true`, expected struct ActionParityRequest"},
      {{{"request", json::array()}}, prefix + "invalid type: sequence, expected struct ActionParityRequest"},
      {{{"request", nullptr}}, prefix + "invalid type: null, expected struct ActionParityRequest"},
  };
  for (const auto& c : cases) {
    PageReply r = call("action_parity_call", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.value(), c.error) << c.args.dump();
  }
}

TEST_F(ActionBridge, RunsAreRecordedWithTheProcesssSurface) {
  parity({{"action_id", "test.read"}, {"surface", "mcp"}, {"input", {{"q", "x"}}}});
  call("action_run", {{"actionId", "nope"}});
  auto entries = read_journal_events(0, 100);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e["via"], current_surface());
    EXPECT_NE(e["via"], "mcp");
    EXPECT_EQ(e["actor"], "human");
  }
  EXPECT_EQ(entries[0]["name"], "test.read");
  EXPECT_EQ(entries[0]["keys"], json::array({"q"}));
  EXPECT_EQ(entries[1]["err"], "unknown_action");
}

TEST_F(ActionBridge, JournalSwitchCommands) {
  PageReply off = call("journal_set_enabled", {{"enabled", false}});
  ASSERT_TRUE(off.ok) << off.value_text;
  EXPECT_EQ(off.value(), nullptr);
  EXPECT_EQ(testkit::slurp(journal_dir() / "enabled.json"), R"({"enabled":false})");
  call("action_run", {{"actionId", "test.read"}});  // not recorded any more
  auto entries = read_journal_events(0, 100);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.back()["name"], "journal.disabled");

  PageReply on = call("journal_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.value_text;
  EXPECT_EQ(on.value(), nullptr);
  entries = read_journal_events(0, 100);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.back()["name"], "journal.enabled");
  EXPECT_EQ(entries.back()["note"], "用户开启了行为记录");

  struct Case {
    json args;
    std::string error;
  };
  for (const Case& c : {Case{json::object(), "command journal_set_enabled missing required key enabled"},
                        Case{{{"enabled", "yes"}},
                             "invalid args `enabled` for command `journal_set_enabled`: invalid type: string, "
                             "expected a boolean"}}) {
    PageReply r = call("journal_set_enabled", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), c.error);
  }
}

TEST_F(ActionBridge, JournalSwitchFailureIsTheCommandsError) {
  home.write_file(".kavio/journal", "not a folder");
  PageReply r = call("journal_set_enabled", {{"enabled", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value().get<std::string>().starts_with("建不了 " + journal_dir().string() + ": ")) << r.value_text;
}

TEST_F(ActionBridge, JournalClearCommand) {
  // No folder: nothing to clear.
  PageReply empty = call("journal_clear");
  ASSERT_TRUE(empty.ok) << empty.value_text;
  EXPECT_EQ(empty.value(), nullptr);

  call("action_run", {{"actionId", "test.read"}});
  home.write_file(".kavio/journal/events-2020-01-01.jsonl", "{}\n");
  home.write_file(".kavio/journal/.truncated", "1");
  home.write_file(".kavio/journal/enabled.json", R"({"enabled":true})");
  PageReply cleared = call("journal_clear");
  ASSERT_TRUE(cleared.ok) << cleared.value_text;
  EXPECT_EQ(cleared.value(), nullptr);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(journal_dir())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"enabled.json"});

  // A day file that cannot be removed ends the command with its path.
  fs::create_directories(journal_dir() / "events-2020-01-02.jsonl" / "x");
  PageReply stuck = call("journal_clear");
  EXPECT_FALSE(stuck.ok);
  EXPECT_TRUE(stuck.value().get<std::string>().starts_with(
      "删不掉 " + (journal_dir() / "events-2020-01-02.jsonl").string() + ": "))
      << stuck.value_text;
}

TEST_F(ActionBridge, JournalInspectCommandReadsThroughTheReadBridge) {
  call("action_run", {{"actionId", "test.read"}});
  struct Case {
    json args;
    int days;
  };
  for (const Case& c : {Case{json::object(), 1}, Case{{{"days", nullptr}}, 1}, Case{{{"days", 7}}, 7},
                        Case{{{"days", 90}}, 30}, Case{{{"days", 0}}, 1}}) {
    PageReply r = call("journal_inspect", c.args);
    ASSERT_TRUE(r.ok) << r.value_text;
    json report = r.value();
    EXPECT_EQ(report["days"], c.days) << c.args.dump();
    bool seen = false;
    for (const auto& top : report["summary"]["top_actions"]) seen = seen || top["name"] == "test.read";
    EXPECT_TRUE(seen) << r.value_text;
  }
  PageReply negative = call("journal_inspect", {{"days", -1}});
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(negative.value(), "invalid args `days` for command `journal_inspect`: invalid value: integer `-1`, expected u64");

  // A failing inspection resolves the page's promise with the error as data.
  bind_action("runtime.journal.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return std::unexpected(std::string("io: 读不了"));
  });
  PageReply failed = call("journal_inspect");
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.value(), (json{{"error", "io: 读不了"}}));
}

}  // namespace
}  // namespace kavio
