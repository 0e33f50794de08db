// The command harness: JSON lines in, one answer line per request out.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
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

}  // namespace
}  // namespace kavio
