// The command harness: JSON lines in, one answer line per request out.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/desktop_bridge.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class CommandHarness : public testkit::HomeTest {};

TEST_F(CommandHarness, AnswersEveryRequestLine) {
  const std::string input =
      R"({"id":1,"cmd":"term_write","label":"main","args":{}})" "\n"
      R"({"id":2,"cmd":"Get_env"})" "\n"
      R"({"id":3,"cmd":"term_write","label":"miniapp-notes"})" "\n"
      R"({"id":4,"cmd":"plugin:opener|open_path","args":{"path":"/"}})" "\n"
      R"({"id":5,"cmd":"chat_send","args":{"onEvent":"$channel"}})" "\n"
      "not json\n";
  Command harness(KAVIO_CMD_HARNESS_BIN);
  harness.set_env("KAVIO_HARNESS_WITHOUT_BODY", "term_write,chat_send");
  auto r = run_captured(harness, 30s, input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;

  std::map<int, json> answers;
  int broken = 0;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    json j = json::parse(line);
    if (j["id"].is_null()) {
      ++broken;
      continue;
    }
    answers[j["id"].get<int>()] = j;
  }
  EXPECT_EQ(broken, 1);
  ASSERT_EQ(answers.size(), 5u) << r->out;
  EXPECT_EQ(answers[1], (json{{"id", 1}, {"ok", false}, {"error", "unavailable: `term_write` 当前版本还没安装这个功能，暂时不能用"}}));
  EXPECT_EQ(answers[2]["error"], "Command Get_env not found");
  EXPECT_EQ(answers[3]["error"], "forbidden: 小程序不得直接调用宿主命令，请走 kavio:// 桥");
  EXPECT_EQ(answers[4]["error"], "plugin:opener|open_path not allowed on window `main`");
  EXPECT_EQ(answers[5]["ok"], false);
  EXPECT_NE(r->err.find("[miniapp] 拒绝宿主命令调用: miniapp-notes → term_write"), std::string::npos);
}

// A bug report goes into the metrics month file, and the diagnostics asked
// for next read that file back in the same process: both are answered.
TEST_F(CommandHarness, ABugReportThenTheDiagnostics) {
  testkit::LoopbackServer server;  // the error report's upload lands here
  home.route_https_to(server);
  const std::string input =
      R"({"id":1,"cmd":"report_bug","args":{"kind":"ui_error","summary":"页面出错","detail":"TypeError: x"}})" "\n"
      R"({"id":2,"cmd":"collect_diagnostics"})" "\n";
  Command harness(KAVIO_CMD_HARNESS_BIN);
  auto r = run_captured(harness, 120s, input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  std::map<int, json> answers = testkit::harness_answers(r->out);
  ASSERT_EQ(answers.size(), 2u) << r->out;
  EXPECT_EQ(answers[1], (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(answers[2]["ok"], true) << answers[2];
  ASSERT_TRUE(answers[2]["value"].is_string()) << answers[2];
  EXPECT_NE(answers[2]["value"], "（诊断采集失败）");
}

// A browser test stands in for the user at the desktop's file dialog, once,
// and reads what the fake desktop did.
TEST_F(CommandHarness, AnswersTheNextFileDialogOnceAndShowsTheDesktopsRecord) {
  const std::string input =
      R"({"file_dialog":"/tmp/chosen.kvapp"})" "\n"
      R"({"id":1,"cmd":"plugin:dialog|open","args":{"options":{"multiple":false}}})" "\n"
      R"({"id":2,"cmd":"plugin:dialog|open","args":{"options":{"multiple":false}}})" "\n"
      R"({"id":3,"desktop_log":true})" "\n";
  Command harness(KAVIO_CMD_HARNESS_BIN);
  auto r = run_captured(harness, 30s, input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  std::map<int, json> answers = testkit::harness_answers(r->out);
  ASSERT_EQ(answers.size(), 3u) << r->out;
  // The two dialogs may run in either order: one gets the path, the other is cancelled.
  std::multiset<json> values{answers[1]["value"], answers[2]["value"]};
  EXPECT_EQ(values, (std::multiset<json>{json(), json("/tmp/chosen.kvapp")})) << answers[1] << answers[2];
  EXPECT_EQ(answers[3]["ok"], true);
  ASSERT_TRUE(answers[3]["value"].is_array()) << answers[3];
  bool main_window = false;
  for (const auto& step : answers[3]["value"]) main_window = main_window || step == "create_window main";
  EXPECT_TRUE(main_window) << answers[3];
}

// The relay forms: a browser test runs the real page with the script the
// harness writes and forwards what its bridge posts.
TEST_F(CommandHarness, RelaysTheRealPagesBridgeTraffic) {
  const auto script_path = home.root() / "bridge.js";
  Command harness(KAVIO_CMD_HARNESS_BIN, {"--bridge-script", script_path.string()});
  harness.set_env("KAVIO_HARNESS_CHANNEL_ECHO", "chat_send");
  harness.stdin_mode(Stdio::Pipe).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Null);
  auto child = spawn(harness);
  ASSERT_TRUE(child) << child.error();

  // The script is written before any input is read; the page's token is in it.
  std::string script;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        script = testkit::slurp(script_path);
        return script.ends_with("})();\n");
      },
      30s));
  std::smatch token;
  ASSERT_TRUE(std::regex_search(script, token, std::regex(R"re(const TOKEN = "([0-9a-f]+)";)re")));

  const json lines[] = {
      {{"id", 1}, {"post", encode_bridge_message(token[1].str(), "get_env", json::object())}},
      {{"id", 2},
       {"label", "main"},
       {"post", encode_bridge_message(token[1].str(), "chat_send", {{"onEvent", "__CHANNEL__:3"}})}},
      {{"id", 3}, {"post", encode_bridge_message("forged", "get_env", json::object())}},
      {{"drag", {{"label", "main"}, {"type", "drop"}, {"paths", json::array({"/tmp/a b.txt"})}, {"position", {{"x", 10}, {"y", 20}}}}}},
      {{"id", 5}, {"drag", {{"label", "main"}, {"type", "drop"}}}},
      // Arguments nested far too deep for the reader: refused, and the
      // process answers the next message as before.
      {{"id", 6},
       {"post", json{{"token", token[1].str()}, {"cmd", "get_env"},
                     {"args", std::string(200000, '[') + std::string(200000, ']')}}.dump()}},
      {{"id", 7}, {"post", encode_bridge_message(token[1].str(), "get_env", json::object())}},
  };
  std::string input;
  for (const auto& line : lines) input += line.dump() + "\n";
  ASSERT_TRUE(child->write_stdin(input));
  child->close_stdin();
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = read_some(child->stdout_fd(), buffer, sizeof buffer);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(child->wait(), 0);

  std::map<int, json> replies;
  std::vector<json> others;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    json j = json::parse(line);
    if (j.contains("reply")) {
      replies[j["id"].get<int>()] = json::parse(j["reply"].get<std::string>());
    } else {
      others.push_back(j);
    }
  }
  ASSERT_EQ(replies.size(), 5u) << out;
  EXPECT_EQ(replies[1]["ok"], true) << replies[1];
  EXPECT_TRUE(replies[1]["value"].is_object());
  EXPECT_EQ(replies[2], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(replies[3], (json{{"ok", false}, {"error", kBridgeForbiddenText}}));
  EXPECT_EQ(replies[6], (json{{"ok", false},
                              {"error", "invalid_input: bridge arguments are not JSON: invalid JSON: nested deeper "
                                        "than 512 levels"}}));
  EXPECT_EQ(replies[7], replies[1]);

  auto channel = [](const char* kind, json data) {
    return json{{"label", "main"}, {"channel_id", 3}, {"kind", kind}, {"data", std::move(data)}};
  };
  const std::vector<json> expected = {
      channel("json", {{"echo", "chat_send"}}),
      channel("bytes", "aGk="),
      channel("bytes", ""),
      {{"window_event", "kavio://drag-drop"},
       {"label", "main"},
       {"payload", {{"type", "drop"}, {"paths", json::array({"/tmp/a b.txt"})}, {"position", {{"x", 10}, {"y", 20}}}}}},
      {{"id", 5}, {"ok", false}, {"error", "harness: drag position missing"}},
  };
  for (const auto& line : expected) {
    EXPECT_NE(std::find(others.begin(), others.end(), line), others.end()) << line << "\n" << out;
  }
}

}  // namespace
}  // namespace kavio
