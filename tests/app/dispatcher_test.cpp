// The command surface behind the fake desktop: the name table, the mini-app
// guard, unknown names, argument texts, the two anatomies, channels and the
// page bridge's reach.
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "host/commands.hpp"
#include "app/wiring.hpp"
#include "host/command_table.hpp"
#include "app/miniapp_scheme.hpp"
#include "crashlog/crashlog.hpp"
#include "lib/try.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

#include "scoped_body.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

using testkit::ScopedBody;

class DesktopDispatcher : public testkit::HomeTest {
 protected:
  void SetUp() override {
    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, {"kavio-mini"});
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
  }

  PageReply call(const std::string& label, const std::string& name, const json& args = json::object()) {
    return testkit::call_page(*desktop, label, name, args, 10s);
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
};

TEST(DesktopCommandTable, HoldsTheNamesInTheirOrder) {
  const auto& table = command_table();
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& e : table) {
    names.insert(e.name);
    if (e.kind == CommandKind::Sync) ++sync;
  }
  EXPECT_EQ(names.size(), 199u);
  EXPECT_EQ(sync, 65u);
  struct Row {
    std::size_t place;  // 1-based
    std::string_view name;
    CommandKind kind;
  };
  for (const Row& r : {Row{1, "get_env", CommandKind::Sync}, Row{5, "install_local", CommandKind::Async},
                       Row{22, "list_automation_runs", CommandKind::Sync}, Row{77, "apply_provider", CommandKind::Async},
                       Row{110, "report_bug", CommandKind::Sync}, Row{129, "term_open", CommandKind::Async},
                       Row{152, "chat_send", CommandKind::Async}, Row{155, "list_dir", CommandKind::Sync},
                       Row{198, "mark_artifacts_seen", CommandKind::Async},
                       Row{199, "kept_provider_test", CommandKind::Sync}}) {
    EXPECT_EQ(table[r.place - 1].name, r.name);
    EXPECT_EQ(table[r.place - 1].kind, r.kind) << r.name;
  }
}

TEST_F(DesktopDispatcher, GuardRefusesMiniappWindowsByPrefixOnly) {
  struct Case {
    std::string label;
    std::string name;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"miniapp-notes", "term_write", true},     {"miniapp-notes", "no_such_name", true},
      {"miniapp-", "term_write", true},          {"miniapp-spike", "list_dir", true},
      {"miniapp", "term_write", false},          {"my-miniapp-x", "term_write", false},
      {"Miniapp-notes", "term_write", false},    {"main", "term_write", false},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    PageReply r = call(c.label, c.name);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok);
    if (c.refused) {
      EXPECT_EQ(r.value(), "forbidden: 小程序不得直接调用宿主命令，请走 kavio:// 桥") << c.label;
      EXPECT_EQ(err, "[miniapp] 拒绝宿主命令调用: " + c.label + " → " + c.name + "\n");
    } else {
      EXPECT_NE(r.value(), "forbidden: 小程序不得直接调用宿主命令，请走 kavio:// 桥") << c.label;
      EXPECT_EQ(err, "") << c.label;
    }
  }
}

TEST_F(DesktopDispatcher, UnknownNamesAreNotFoundWithoutFolding) {
  for (std::string name : {"Get_env", " get_env", "get_env ", "GET_ENV", "get-env", "", "git_is_repo"}) {
    PageReply r = call("main", name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), "Command " + name + " not found");
  }
}

TEST_F(DesktopDispatcher, NamesWithoutABodyAnswerUnavailable) {
  for (std::string name : {"term_write", "mark_artifacts_seen", "backup_now"}) {
    ScopedBody none(name, {});
    PageReply r = call("main", name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), "unavailable: `" + name + "` 当前版本还没安装这个功能，暂时不能用");
  }
}

TEST_F(DesktopDispatcher, ArgumentTextsMatchThePageContract) {
  // One body that reads one argument of the kind the case names, behind
  // commands that declare such an argument.
  std::string kind;
  auto read = [&kind](const CommandCall& c) -> CommandReply {
    if (kind == "string") {
      auto v = c.args.get<std::string>("path");
      KAVIO_TRY_CHECK(v);
      return json(*v);
    }
    if (kind == "optional") {
      auto v = c.args.get_optional<bool>("showNoise");
      KAVIO_TRY_CHECK(v);
      return v->has_value() ? json(**v) : json("absent");
    }
    if (kind == "u64") {
      auto v = c.args.get<std::uint64_t>("maxBytes");
      KAVIO_TRY_CHECK(v);
      return json(*v);
    }
    if (kind == "bytes") {
      auto v = c.args.get<std::vector<std::uint8_t>>("bytes");
      KAVIO_TRY_CHECK(v);
      return json(v->size());
    }
    auto v = c.args.get<json>("task");
    KAVIO_TRY_CHECK(v);
    return *v;
  };
  ScopedBody list_dir("list_dir", read);
  ScopedBody read_text_file("read_text_file", read);
  ScopedBody save_pasted_image("save_pasted_image", read);
  ScopedBody upsert_task("upsert_task", read);
  auto command_for = [](const std::string& kind) -> std::string {
    if (kind == "u64") return "read_text_file";
    if (kind == "bytes") return "save_pasted_image";
    if (kind == "any") return "upsert_task";
    return "list_dir";
  };
  struct Case {
    std::string kind;
    json args;
    bool ok;
    json value;
  };
  const std::vector<Case> cases = {
      {"string", {{"path", "/tmp"}}, true, "/tmp"},
      {"string", json::object(), false, "command list_dir missing required key path"},
      {"string", json::array({1}), false, "command list_dir missing required key path"},
      {"string", {{"path", 5}}, false, "invalid args `path` for command `list_dir`: invalid type: integer `5`, expected a string"},
      {"string", {{"path", nullptr}}, false, "invalid args `path` for command `list_dir`: invalid type: null, expected a string"},
      {"string", {{"path", true}}, false, "invalid args `path` for command `list_dir`: invalid type: boolean `true`, expected a string"},
      {"string", {{"path", {1, 2}}}, false, "invalid args `path` for command `list_dir`: invalid type: sequence, expected a string"},
      {"optional", json::object(), true, "absent"},
      {"optional", {{"showNoise", nullptr}}, true, "absent"},
      {"optional", {{"showNoise", false}}, true, false},
      {"optional", {{"showNoise", "no"}}, false,
       "invalid args `showNoise` for command `list_dir`: invalid type: string, expected a boolean"},
      {"u64", {{"maxBytes", 4096}}, true, 4096},
      {"u64", {{"maxBytes", -1}}, false, "invalid args `maxBytes` for command `read_text_file`: invalid value: integer `-1`, expected u64"},
      {"u64", {{"maxBytes", 1.5}}, false,
       "invalid args `maxBytes` for command `read_text_file`: invalid type: floating point `1.5`, expected u64"},
      // A text given where another kind belongs may be a key: named by its kind only.
      {"u64", {{"maxBytes", "sk-ant-api03-secret"}}, false,
       "invalid args `maxBytes` for command `read_text_file`: invalid type: string, expected u64"},
      {"bytes", {{"bytes", {1, 2, 255}}}, true, 3},
      {"bytes", {{"bytes", {1, 300}}}, false, "invalid args `bytes` for command `save_pasted_image`: invalid value: integer `300`, expected u8"},
      {"any", {{"task", nullptr}}, true, nullptr},
  };
  for (const auto& c : cases) {
    kind = c.kind;
    PageReply r = call("main", command_for(c.kind), c.args);
    EXPECT_EQ(r.ok, c.ok) << c.kind << " " << c.args.dump();
    EXPECT_EQ(r.value(), c.value) << c.kind << " " << c.args.dump();
  }

  kind = "string";
  auto raw = desktop->invoke_bytes("main", "list_dir", "\x01\x02");
  PageReply r = raw.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "command list_dir expected a value for key path but the IPC call used a bytes payload");
}

TEST_F(DesktopDispatcher, SynchronousCommandsRunInOrderOnOneCommandThread) {
  std::mutex m;
  std::vector<std::string> order;
  std::set<std::thread::id> threads;
  std::promise<void> first_started;
  auto slow = [&](const std::string& tag, bool wait) {
    return [&, tag, wait](const CommandCall&) -> CommandReply {
      if (wait) {
        first_started.set_value();
        std::this_thread::sleep_for(200ms);
      }
      std::lock_guard lock(m);
      order.push_back(tag);
      threads.insert(std::this_thread::get_id());
      return json(tag);
    };
  };
  ScopedBody a("list_tasks", slow("first", true));
  ScopedBody b("take_update_flag", slow("second", false));
  auto f1 = desktop->invoke("main", "list_tasks", json::object());
  first_started.get_future().wait();
  auto f2 = desktop->invoke("main", "take_update_flag", json::object());
  EXPECT_EQ(f1.get().value(), "first");
  EXPECT_EQ(f2.get().value(), "second");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(DesktopDispatcher, AsynchronousCommandsRunSideBySide) {
  // The first waits for the second: one thread for both would never finish.
  std::promise<void> second_ran;
  auto second_future = second_ran.get_future().share();
  ScopedBody a("check_update", [second_future](const CommandCall&) -> CommandReply {
    if (second_future.wait_for(5s) != std::future_status::ready) return std::unexpected(std::string("waited alone"));
    return json("first");
  });
  ScopedBody b("list_tools", [&second_ran](const CommandCall&) -> CommandReply {
    second_ran.set_value();
    return json("second");
  });
  auto f1 = desktop->invoke("main", "check_update", json::object());
  auto f2 = desktop->invoke("main", "list_tools", json::object());
  EXPECT_EQ(f2.get().value(), "second");
  EXPECT_EQ(f1.get().value(), "first");
}

TEST_F(DesktopDispatcher, DispatchAnswersSyncBeforeReturningAndAsyncAfter) {
  std::promise<void> release;
  auto released = release.get_future().share();
  ScopedBody sync_body("list_tasks", [](const CommandCall&) -> CommandReply { return json::array(); });
  ScopedBody async_body("check_update", [released](const CommandCall&) -> CommandReply {
    released.wait();
    return json("late");
  });

  auto request = [](const std::string& name, std::promise<std::pair<bool, json>>& answer) {
    CommandRequest r;
    r.name = name;
    r.label = "main";
    r.args = std::make_shared<const json>(json::object());
    r.responder = Responder([&answer](bool ok, const json& v) { answer.set_value({ok, v}); });
    return r;
  };

  std::promise<std::pair<bool, json>> sync_answer;
  auto sync_request = request("list_tasks", sync_answer);
  auto sync_future = sync_answer.get_future();
  EXPECT_TRUE(dispatch_command(app, sync_request));
  ASSERT_EQ(sync_future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(sync_future.get().second, json::array());

  std::promise<std::pair<bool, json>> async_answer;
  auto async_request = request("check_update", async_answer);
  auto async_future = async_answer.get_future();
  EXPECT_TRUE(dispatch_command(app, async_request));
  EXPECT_EQ(async_future.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(async_future.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(async_future.get().second, "late");

  std::promise<std::pair<bool, json>> unknown_answer;
  auto unknown = request("nope", unknown_answer);
  EXPECT_FALSE(dispatch_command(app, unknown));
}

TEST_F(DesktopDispatcher, ChannelsCarryJsonAndBytesToTheCallingPage) {
  ScopedBody chat("chat_send", [](const CommandCall& c) -> CommandReply {
    auto ch = c.args.channel("onEvent");
    KAVIO_TRY_CHECK(ch);
    ch->send(json{{"kind", "delta"}, {"text", "你好"}});
    ch->send(json{{"kind", "done"}, {"status", "ok"}});
    return json();
  });
  ScopedBody term("term_open", [](const CommandCall& c) -> CommandReply {
    auto ch = c.args.channel("onData");
    KAVIO_TRY_CHECK(ch);
    ch->send_bytes(std::string("ab\0c", 4));
    ch->send_bytes("");
    return json("t1");
  });

  EXPECT_TRUE(call("main", "chat_send", {{"onEvent", "__CHANNEL__:7"}}).ok);
  EXPECT_TRUE(call("main", "term_open", {{"onData", "__CHANNEL__:8"}}).ok);
  PageReply bad = call("main", "chat_send", {{"onEvent", "7"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value(), "invalid args `onEvent` for command `chat_send`: invalid type: string, expected a "
                         "channel reference \"__CHANNEL__:<id>\"");

  auto messages = desktop->channel_messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].label, "main");
  EXPECT_EQ(messages[0].id, 7u);
  EXPECT_EQ(*messages[0].message.value, (json{{"kind", "delta"}, {"text", "你好"}}));
  EXPECT_EQ(messages[1].message.value->at("kind"), "done");
  EXPECT_EQ(messages[2].id, 8u);
  EXPECT_TRUE(messages[2].message.is_bytes);
  EXPECT_EQ(messages[2].message.bytes, std::string("ab\0c", 4));
  EXPECT_TRUE(messages[3].message.bytes.empty());  // the end of the stream
}

TEST(DesktopActionResultField, TakesOneMemberOrTheDefault) {
  struct Case {
    json result;
    std::string key;
    json default_value;
    json expected;
  };
  const std::vector<Case> cases = {
      {{{"applied", {{"claude", "ok"}}}, {"other", 1}}, "applied", json::object(), {{"claude", "ok"}}},
      {{{"items", nullptr}}, "items", json::array(), nullptr},
      {{{"running", true}}, "installed", false, false},
      {json::array({1, 2}), "items", json::array(), json::array()},
      {"text", "message", nullptr, nullptr},
      {nullptr, "error", "none", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(action_result_field(c.result, c.key, c.default_value), c.expected);
}

TEST_F(DesktopDispatcher, PagesWithoutTheBridgeTokenReachNothing) {
  ScopedBody body("list_tasks", [](const CommandCall&) -> CommandReply { return json("ran"); });
  for (std::string text : {std::string(R"({"token":"guess","cmd":"list_tasks","args":"{}"})"),
                           std::string(R"({"cmd":"list_tasks"})"), std::string("not json")}) {
    PageReply r = desktop->post_message("main", text).get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), "forbidden: 这个页面不能调用宿主命令");
  }
}

TEST_F(DesktopDispatcher, OnlyTheApplicationsOwnPagesGetTheBridge) {
  struct Case {
    std::string label;
    std::string url;
    bool bridge;
  };
  // "main" is built by the configuration; the rest open as other modules would.
  for (const Case& c : {Case{"recharge", "index.html#/recharge", true}, Case{"browser-openclaw", "https://example.com/", false},
                        Case{"miniapp-notes", "kavio://localhost/app/notes/index.html", false},
                        Case{"miniapp-x", "index.html", false}, Case{"recharge2", "data:text/html,x", false}}) {
    WindowSpec spec;
    spec.label = c.label;
    spec.url = c.url;
    spec.host_bridge = true;  // asked for; the label decides
    ASSERT_TRUE(open_app_window(app, spec));
    auto w = desktop->window(c.label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bridge, c.bridge) << c.label;
  }
  EXPECT_TRUE(desktop->window("main")->bridge);

  // A capability window showing an outside page gets no bridge either.
  for (std::string url : {"https://pay.example.com/", "data:text/html,<p>x</p>", "kavio-app://localhost.evil/x"}) {
    WindowSpec outside;
    outside.label = "recharge";
    outside.url = url;
    FakeDesktop other;
    outside.host_bridge = is_capability_window(outside.label);
    ASSERT_TRUE(other.create_window(outside));
    EXPECT_FALSE(other.window("recharge")->bridge) << url;
  }
}

TEST_F(DesktopDispatcher, PluginCommandsFollowTheCapability) {
  PageReply emitted = call("main", "plugin:event|emit", {{"event", "kavio:ping"}, {"payload", {{"n", 1}}}});
  EXPECT_TRUE(emitted.ok);
  ASSERT_EQ(desktop->events().size(), 1u);
  EXPECT_EQ(desktop->events()[0].name, "kavio:ping");

  PageReply open_path = call("main", "plugin:opener|open_path", {{"path", "/etc"}});
  EXPECT_FALSE(open_path.ok);
  EXPECT_EQ(open_path.value(), "plugin:opener|open_path not allowed on window `main`");

  for (std::string label : {"browser-x", "miniapp-notes"}) {
    PageReply r = call(label, "plugin:opener|open_url", {{"url", "https://example.com"}});
    EXPECT_FALSE(r.ok) << label;
    EXPECT_EQ(r.value(), "plugin:opener|open_url not allowed on window `" + label + "`");
  }
  EXPECT_TRUE(call("recharge", "plugin:opener|open_url", {{"url", "https://example.com"}}).ok);
}

TEST_F(DesktopDispatcher, KavioSchemeRefusesOutsidePages) {
  // No mini-app host attached (another test may have wired one): the requests
  // that pass the origin check reach nobody and answer 404.
  set_miniapp_request_server({});
  desktop->register_uri_scheme("kavio", miniapp_scheme_handler(WeakAppHandle(desktop, {"kavio-mini"})));
  struct Case {
    std::optional<std::string> origin;
    int status;
    bool served;
  };
  for (const Case& c : {Case{std::nullopt, 404, true}, Case{"kavio://localhost", 404, true},
                        Case{"kavio-app://localhost", 404, true}, Case{"null", 403, false},
                        Case{"https://evil.example", 403, false}, Case{"kavio://localhost.evil", 403, false}}) {
    SchemeRequest request;
    request.method = "POST";
    request.url = "kavio://localhost/rpc/notes/run";
    if (c.origin) request.headers.emplace_back("origin", *c.origin);
    const auto before = miniapp_request_count();
    auto response = desktop->scheme_request("kavio", request);
    ASSERT_EQ(response.wait_for(60s), std::future_status::ready);
    const SchemeResponse answer = response.get();
    EXPECT_EQ(answer.status, c.status) << c.origin.value_or("(none)");
    EXPECT_EQ(miniapp_request_count() - before, c.served ? 1u : 0u);
    // A refusal and the page of a host not yet there are under a policy too.
    std::string policy = "(none)";
    for (const auto& [name, value] : answer.headers) {
      if (strcasecmp(name.c_str(), "content-security-policy") == 0) policy = value;
    }
    EXPECT_EQ(policy, kMiniappLockedPolicy) << c.origin.value_or("(none)");
  }
}

TEST_F(DesktopDispatcher, KavioRequestsAreServedEachOnItsOwnThread) {
  desktop->register_uri_scheme("kavio", miniapp_scheme_handler(WeakAppHandle(desktop, {"kavio-mini"})));
  // The slow request waits for the quick one: served one after the other,
  // neither would ever answer.
  std::promise<void> quick_done;
  auto quick = quick_done.get_future().share();
  set_miniapp_request_server([quick, &quick_done](const AppHandle&, SchemeRequest request, SchemeResponder responder) {
    SchemeResponse r;
    if (request.url.ends_with("/slow")) {
      r.status = quick.wait_for(5s) == std::future_status::ready ? 200 : 504;
    } else {
      // The promise is the test's: done with it before the answer lets the
      // test end.
      quick_done.set_value();
      r.status = 201;
      responder.respond(std::move(r));
      return;
    }
    responder.respond(std::move(r));
  });
  SchemeRequest slow_request;
  slow_request.url = "kavio://localhost/app/a/slow";
  SchemeRequest quick_request;
  quick_request.url = "kavio://localhost/app/b/quick";
  auto slow = desktop->scheme_request("kavio", slow_request);
  auto fast = desktop->scheme_request("kavio", quick_request);
  EXPECT_EQ(fast.get().status, 201);
  EXPECT_EQ(slow.get().status, 200);
  set_miniapp_request_server({});
}

TEST_F(DesktopDispatcher, ReportBugKeepsACutRecordAndReportsAllOfIt) {
  wire_modules();
  std::vector<std::string> reported;
  CrashReporter reporter;
  reporter.report_error = [&](const std::string& kind, const std::string& summary, const std::string& detail) {
    reported = {kind, summary, detail};
  };
  set_crash_reporter(reporter);
  std::string detail;
  for (int i = 0; i < 1500; ++i) detail += "错";
  PageReply r = call("main", "report_bug", {{"kind", "ui_error"}, {"summary", "页面出错"}, {"detail", detail}});
  set_crash_reporter({});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), nullptr);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[2], detail);
  auto history = read_crash_history(home.root() / ".kavio" / "logs");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["kind"], "ui_error");
  EXPECT_EQ(history[0]["detail"], detail.substr(0, 1200 * 3) + "…");

  PageReply missing = call("main", "report_bug", {{"kind", "ui_error"}, {"summary", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command report_bug missing required key detail");
}

}  // namespace
}  // namespace kavio
