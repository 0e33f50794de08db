#include "journal/conformance.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "journal/support.hpp"
#include "lib/version.hpp"
#include "test_catalog.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class Conformance : public testkit::HomeTest {
 protected:
  void SetUp() override { testing_catalog::install(); }
  void TearDown() override { testing_catalog::release(); }
};

json without_ms(json rows) {
  for (auto& row : rows) row.erase("ms");
  return rows;
}

TEST_F(Conformance, ChecksEveryKindOfAction) {
  json report = run_conformance("app.t.");
  EXPECT_EQ(without_ms(report["checks"]), json::parse(R"([
    {"id":"app.t.fast","status":"pass"},
    {"id":"app.t.notready","status":"pass","ready":false,"blockers":["x"]},
    {"id":"app.t.missing","status":"fail","reason":"output_schema 声明的字段缺失或为 null","missing":["a","c"]},
    {"id":"app.t.fail","status":"fail","reason":"network: connection refused"},
    {"id":"app.t.hang","status":"fail","reason":"timeout: 超过自己声明的 timeout_ms=100"},
    {"id":"app.t.notobj","status":"fail","reason":"output 不是 JSON 对象"},
    {"id":"app.t.bare","status":"pass","ready":false},
    {"id":"app.t.needs","status":"skip","reason":"有必填入参、或压根没声明 input_schema：通用体检不替它编造输入"},
    {"id":"app.t.noschema","status":"skip","reason":"有必填入参、或压根没声明 input_schema：通用体检不替它编造输入"},
    {"id":"app.t.gate","status":"pass","reason":"门禁锁着（未确认被拒）"},
    {"id":"app.t.external","status":"skip","reason":"effect=external 且 confirmation=never：没有门禁可敲，体检绝不改机器"}
  ])")) << report.dump(2);
  EXPECT_EQ(report["not_ready"], json::parse(R"([{"id":"app.t.notready","blockers":["x"]},
                                                 {"id":"app.t.bare","blockers":[]}])"));
  EXPECT_EQ(report["total"], 11);
  EXPECT_EQ(report["pass"], 4);
  EXPECT_EQ(report["fail"], 4);
  EXPECT_EQ(report["skip"], 3);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["recipes"], json::array());
  EXPECT_EQ(report["recipe_fail"], 0);
  EXPECT_EQ(report["version"], kAppVersion);
  EXPECT_EQ(report["profile"], "release");

  // The hung probe cost its own limit, not more; skips cost nothing; the write
  // action's body never ran.
  EXPECT_GE(report["checks"][4]["ms"].get<std::uint64_t>(), testing_catalog::kHangTimeoutMs);
  EXPECT_LT(report["checks"][4]["ms"].get<std::uint64_t>(), 5000u);
  EXPECT_EQ(report["checks"][7]["ms"], 0);
  EXPECT_EQ(testing_catalog::gate().write_calls.load(), 0);
}

TEST_F(Conformance, WholeCatalogChecksTheRecipes) {
  set_extra_actions_source({});
  json report = run_conformance(std::nullopt);
  ASSERT_EQ(report["recipes"].size(), 5u);
  std::vector<int> steps;
  for (const auto& row : report["recipes"]) {
    EXPECT_EQ(row["status"], "pass") << row.dump();
    EXPECT_EQ(row["missing_actions"], json::array());
    steps.push_back(row["steps"].get<int>());
  }
  EXPECT_EQ(steps, (std::vector<int>{4, 4, 4, 4, 2}));
  EXPECT_EQ(report["recipes"][0]["id"], "recipe.chat.diagnose_stall");
  EXPECT_EQ(report["recipe_fail"], 0);
  EXPECT_EQ(report["total"], list_action_specs().size());
  // Every built-in write action is held by the gate.
  for (const auto& row : report["checks"]) {
    if (row["status"] == "pass" && row.contains("reason")) {
      EXPECT_EQ(row["reason"], "门禁锁着（未确认被拒）");
    }
  }
}

TEST_F(Conformance, CommandLineExitStatusFollowsOk) {
  struct Case {
    std::vector<std::string> args;
    int status;
    size_t checks;
  } cases[] = {
      {{"kavio-mini", "action", "conformance", "--only", "app.t.fast"}, 0, 1},
      {{"kavio-mini", "action", "conformance", "--only", "app.t.f"}, 1, 2},
      {{"kavio-mini", "action", "conformance", "--only", "no.such."}, 0, 0},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(action_conformance_main(c.args, out, err), c.status);
    json report = json::parse(out.str());
    EXPECT_EQ(report["checks"].size(), c.checks);
    EXPECT_EQ(report["recipes"], json::array());
    EXPECT_NE(out.str().find("\n  \""), std::string::npos);  // pretty
    EXPECT_EQ(out.str().back(), '\n');
  }
}

TEST(ConformanceInput, RequiredInputRule) {
  ActionSpec spec;
  EXPECT_TRUE(has_required_input(spec));  // no input_schema
  spec.input_schema = json{{"type", "object"}};
  EXPECT_FALSE(has_required_input(spec));
  spec.input_schema = json{{"required", json::array()}};
  EXPECT_FALSE(has_required_input(spec));
  spec.input_schema = json{{"required", {"file"}}};
  EXPECT_TRUE(has_required_input(spec));
  spec.input_schema = json{{"required", "file"}};
  EXPECT_FALSE(has_required_input(spec));
}

}  // namespace
}  // namespace kavio
