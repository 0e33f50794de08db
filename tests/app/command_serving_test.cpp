// Serving commands under load, end to end through the command harness: slow
// commands never hold up quick ones, and the harness serves the real actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class CommandServing : public testkit::HomeTest {
 protected:
  // The harness's answers in the order it printed them.
  std::vector<json> serve(const std::vector<json>& requests) {
    std::vector<json> answers;
    for (const auto& line : serve_text(requests)) {
      // With exceptions off, a line that is not JSON parses to a discarded value, which is_object
      // turns down, so other output among the answers is skipped instead of ending the test.
      json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"].is_number()) answers.push_back(j);
    }
    return answers;
  }

  // The same, as the lines the harness printed.
  std::vector<std::string> serve_text(const std::vector<json>& requests) {
    Command harness(KAVIO_CMD_HARNESS_BIN);
    harness.set_env("TMPDIR", home.root().string());
    const char* path = std::getenv("PATH");
    harness.set_env("PATH", home.bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin"));
    auto r = run_captured(harness, 120s, testkit::harness_input(requests));
    // An ASSERT macro cannot be used in a function that returns a value. The failure is recorded
    // here, and the empty result then fails the caller's own size check.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    std::vector<std::string> out;
    if (!r) return out;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  static std::size_t position(const std::vector<json>& answers, int id) {
    // An id without an answer gives answers.size(), which is not a valid index, so tests assert
    // the number of answers before they index with the result.
    auto it = std::find_if(answers.begin(), answers.end(), [id](const json& a) { return a["id"] == id; });
    return static_cast<std::size_t>(it - answers.begin());
  }
};

// Every web request of these commands takes a second and then fails.
constexpr const char* kSlowCurl = "sleep 1\nexit 28\n";

TEST_F(CommandServing, MoreSlowCommandsThanWorkersLeaveRoomForAQuickOne) {
  home.write_program("curl", kSlowCurl);
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 2. With 8 threads
  // this makes 9 slow commands, and the quick one gets id 10; with 0 it makes 3 and id 4.
  const int slow = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 1;
  std::vector<json> requests;
  for (int i = 1; i <= slow; ++i) {
    requests.push_back(json{{"id", i}, {"cmd", "fetch_online_feed"}, {"args", {{"slug", "feed.json"}}}});
  }
  // The quick request goes in last, so it can be answered first only by overtaking the slow ones.
  // Its id is also the total number of requests.
  const int quick = slow + 1;
  requests.push_back(json{{"id", quick}, {"cmd", "preview_port_alive"}, {"args", {{"port", 9}}}});
  auto answers = serve(requests);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(quick));
  EXPECT_EQ(position(answers, quick), 0u) << "the quick command waited for the slow ones";
  for (int i = 1; i <= slow; ++i) {
    // Looked up by id, since the slow commands may finish in any order among themselves.
    EXPECT_EQ(answers[position(answers, i)]["error"], "拉取动态清单失败（网络不可达或服务器无此清单）");
  }
}

TEST_F(CommandServing, AGuideFetchingOverTheNetworkDoesNotHoldUpInlineCommands) {
  home.write_program("curl", kSlowCurl);
  home.write_program("xdg-open", "exit 0\n");
  auto answers = serve({json{{"id", 1}, {"cmd", "open_codex_guide"}},
                        json{{"id", 2}, {"cmd", "get_env"}},
                        json{{"id", 3}, {"cmd", "list_tasks"}}});
  ASSERT_EQ(answers.size(), 3u);
  // Both quick commands are compared with the guide alone; their order relative to each other is
  // left open.
  EXPECT_LT(position(answers, 2), position(answers, 1));
  EXPECT_LT(position(answers, 3), position(answers, 1));
  // The carried page was opened in the end.
  EXPECT_EQ(answers[position(answers, 1)], (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
}

TEST_F(CommandServing, ActionBackedCommandsRunTheRealActions) {
  auto answers = serve({json{{"id", 1}, {"cmd", "get_driver_status"}},
                        json{{"id", 2}, {"cmd", "action_run"}, {"args", {{"actionId", "runtime.crash.inspect"}}}},
                        json{{"id", 3}, {"cmd", "journal_set_enabled"}, {"args", {{"enabled", false}}}},
                        json{{"id", 4}, {"cmd", "journal_inspect"}}});
  ASSERT_EQ(answers.size(), 4u);
  for (const json& a : answers) {
    EXPECT_EQ(a["ok"], true) << a;
    // The whole answer is searched, so a reply with ok true that carries this word somewhere in
    // its value still fails.
    EXPECT_EQ(a.dump().find("unavailable"), std::string::npos) << a;
  }
  EXPECT_TRUE(answers[position(answers, 1)]["value"].contains("active"));
  EXPECT_TRUE(answers[position(answers, 2)]["value"].contains("unclean_exits"));
}

// Records reach the page with their members in declared order; the page's
// text, not only its parsed value, is what is compared.
TEST_F(CommandServing, RecordRepliesKeepTheirDeclaredOrder) {
  // serve would not do here: plain nlohmann::json sorts object members by name, which loses the
  // very order under test.
  auto lines = serve_text({json{{"id", 1}, {"cmd", "get_env"}},
                           json{{"id", 2}, {"cmd", "upsert_task"}, {"args", {{"task", {{"id", "t"}, {"name", "n"}, {"dir", "/d"}}}}}},
                           json{{"id", 3}, {"cmd", "list_tasks"}},
                           json{{"id", 4}, {"cmd", "list_providers"}},
                           json{{"id", 5}, {"cmd", "list_dir"}, {"args", {{"path", home.root().string()}}}},
                           json{{"id", 6}, {"cmd", "produced_file_info"}, {"args", {{"path", "/nowhere/report.docx"}}}}});
  std::map<int, nlohmann::ordered_json> values;
  for (const auto& line : lines) {
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    // An error reply has no value and leaves no entry. Looking up its id later inserts a null,
    // which has no keys and counts as empty, so the checks below fail without indexing into
    // nothing.
    if (j.is_object() && j.contains("value")) values[j["id"].get<int>()] = j["value"];
  }
  auto keys = [](const nlohmann::ordered_json& record) {
    std::vector<std::string> out;
    for (const auto& [k, v] : record.items()) out.push_back(k);
    return out;
  };
  // The request sends three of these members, id, name and dir; the reply must still carry all
  // fourteen.
  const std::vector<std::string> task_keys = {"id",           "name",          "dir",        "status",
                                              "source",       "assignee",      "external_ref", "last_opened_at",
                                              "created_at",   "tool",          "startup_cmd", "kind",
                                              "order",        "expert"};
  EXPECT_EQ(keys(values[1]), (std::vector<std::string>{"running_from_local", "install_dir", "context_menu_registered",
                                                      "opened_dir", "platform", "home_dir", "demo_uninstaller"}));
  EXPECT_EQ(values[1]["platform"], "macos");
  EXPECT_EQ(keys(values[2]), task_keys);
  // The one task listed is the one request 2 stored, so that request must have taken effect before
  // request 3 reads the list.
  ASSERT_EQ(values[3].size(), 1u);
  EXPECT_EQ(keys(values[3][0]), task_keys);
  ASSERT_FALSE(values[5].empty());
  EXPECT_EQ(keys(values[5][0]), (std::vector<std::string>{"name", "path", "is_dir", "size"}));
  // A path that does not exist still yields a full record, not an error.
  EXPECT_EQ(keys(values[6]), (std::vector<std::string>{"exists", "openable", "size"}));
  ASSERT_FALSE(values[4].empty());
  EXPECT_EQ(keys(values[4][0]),
            (std::vector<std::string>{"id", "name", "summary", "openai_base", "anthropic_base", "model", "small_model",
                                      "codex_model", "codex_wire_api", "key_url", "key_hint", "builtin_recharge",
                                      "recommended", "builtin", "api_key"}));
}

}  // namespace
}  // namespace kavio
