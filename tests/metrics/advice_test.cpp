// The advice rules: which machine, usage and error figures give which item,
// and their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "metrics/report.hpp"

namespace kavio {
namespace {

// A machine that triggers nothing.
json healthy() {
  // Every value sits on the quiet side of its rule, so a case changes just what it wants to test.
  // Having 50000 MB free is well above the disk limits tried below, and pwsh_major 0 stays silent
  // even in the cases that switch os to windows.
  return json{{"os", "linux"},          {"sys_disk_free_mb", 50000}, {"sys_disk_total_mb", 100000},
              {"git_ver", "2.39.2"},    {"node_ver", "20.11.1"},     {"home_onedrive", false},
              {"long_paths", true},     {"path_nonascii", false},    {"defender_rt", false},
              {"pwsh_major", 0}};
}

// Joins id and severity in the order given, so one vector comparison checks which rules fired, how
// severe they are and how they are sorted.
std::vector<std::string> ids(const std::vector<MetricsAdvice>& items) {
  std::vector<std::string> out;
  for (const auto& a : items) out.push_back(a.id + ":" + a.severity);
  return out;
}

TEST(MetricsAdviceRules, MachineRules) {
  // The disk limit for high is exclusive: 4999 MB is high, 5000 is already medium. A free count
  // that is null or negative, or a total of 0, gives no item, whereas a null git_ver counts as
  // missing just like an empty one.
  struct Case {
    json changes;
    std::vector<std::string> expected;
  } cases[] = {
      {json::object(), {}},
      {{{"sys_disk_free_mb", 4999}}, {"disk_low:high"}},
      {{{"sys_disk_free_mb", 5000}}, {"disk_low:medium"}},
      {{{"sys_disk_free_mb", 12000}}, {}},
      {{{"sys_disk_free_mb", 100}, {"sys_disk_total_mb", 0}}, {}},
      {{{"sys_disk_free_mb", nullptr}}, {}},
      {{{"sys_disk_free_mb", -1}}, {}},
      {{{"git_ver", ""}}, {"git_missing:high"}},
      {{{"git_ver", nullptr}}, {"git_missing:high"}},
      {{{"node_ver", "17.9.1"}}, {"node_old:medium"}},
      {{{"node_ver", "18.0.0"}}, {}},
      {{{"node_ver", ""}}, {"node_missing:high"}},
      {{{"node_ver", "v16.0.0"}}, {}},
      {{{"home_onedrive", true}}, {"home_onedrive:high"}},
      {{{"os", "windows"}, {"long_paths", false}}, {"long_paths_off:medium"}},
      {{{"long_paths", false}}, {}},
      {{{"os", "windows"}, {"long_paths", nullptr}}, {}},
      {{{"path_nonascii", true}}, {"path_nonascii:medium"}},
      {{{"defender_rt", true}}, {"defender_rt:low"}},
      {{{"os", "windows"}, {"pwsh_major", 5}}, {"pwsh_old:medium"}},
      {{{"os", "windows"}, {"pwsh_major", 7}}, {}},
      {{{"pwsh_major", 5}}, {}},
      // Most severe first; equal severities keep the rules' order.
      {{{"sys_disk_free_mb", 6000}, {"git_ver", ""}, {"defender_rt", true}, {"node_ver", ""}},
       {"git_missing:high", "node_missing:high", "disk_low:medium", "defender_rt:low"}},
  };
  for (const auto& c : cases) {
    json env = healthy();
    // Assigning key by key leaves the other healthy values in place. A nullptr is stored as JSON
    // null and does not remove the member, so those cases test a member that is present but
    // unreadable.
    for (const auto& [k, v] : c.changes.items()) env[k] = v;
    EXPECT_EQ(ids(derive_metrics_advice(env, {}, {})), c.expected) << c.changes;
  }
}

TEST(MetricsAdviceRules, TextsOfAMachineItem) {
  json env = healthy();
  // 4608 / 1024 = 4.5 and 976896 / 1024 = 954, the two GB figures in the evidence text; 4608 is
  // also below 5000, hence high.
  env["sys_disk_free_mb"] = 4608;
  env["sys_disk_total_mb"] = 976896;
  env["node_ver"] = "17.9.1";
  const auto items = derive_metrics_advice(env, {}, {});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (MetricsAdvice{"disk_low", "high", "系统盘快满了，装 AI 工具大概率会失败",
                                     "openclaw / hermes 一次要装几个 G。建议先清出 15 GB 以上再装；「安全卸载」页能逐项清理已知足迹。",
                                     "系统盘可用 4.5 GB / 共 954 GB", std::nullopt}));
  EXPECT_EQ(items[1].evidence, "当前 Node 17.9.1，低于要求的 18");
  EXPECT_EQ(items[1].action, "optimize");
  // Thirty characters reach just into the severity value, enough to pin that id is written first
  // and severity second.
  EXPECT_EQ(json_compact(metrics_advice_json(items[0])).substr(0, 30), R"({"id":"disk_low","severity":"h)");
}

TEST(MetricsAdviceRules, WithoutAFingerprintOnlyUsageAndErrorsSpeak) {
  // The first row's hit rate is 69 / (31 + 69) = 69%. The second row's is worse, 10 of 100, yet
  // the advice names the one with more calls.
  std::vector<ModelRow> models = {
      {"claude", "busy", 500, 31, 0, 69, 0, 1},  // qualifies, most calls
      {"codex", "also", 300, 90, 0, 10, 0, 1},   // qualifies too, but second
  };
  std::vector<ErrorRow> errors = {{"a", "k", "", 5, "first"}, {"b", "k", "", 4, "second"}};
  const auto items = derive_metrics_advice(nullptr, models, errors);
  ASSERT_EQ(ids(items), (std::vector<std::string>{"error_repeat:high", "cache_low:medium"}));
  EXPECT_EQ(items[0].evidence, "「first」近期出现 5 次");
  EXPECT_EQ(items[1].title, "busy 的上下文缓存命中偏低，在重复付全价");
  EXPECT_EQ(items[1].evidence, "缓存命中 69%（500 次调用中，缓存读 69 / 非缓存输入 31 token）");

  // Both bounds are tried from each side: 199 calls are too few and 200 enough, while 69% is low
  // and 70% is not. A row without tokens has no rate to judge and gives nothing.
  struct Case {
    ModelRow row;
    bool low;
  } cases[] = {
      {{"t", "m", 199, 31, 0, 69, 0, 1}, false},
      {{"t", "m", 200, 31, 0, 69, 0, 1}, true},
      {{"t", "m", 200, 30, 0, 70, 0, 1}, false},
      {{"t", "m", 200, 0, 0, 0, 0, 1}, false},
      {{"t", "m", 200, 0, 0, 0, 5, 1}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_metrics_advice(nullptr, {c.row}, {}).size(), c.low ? 1u : 0u) << c.row.calls;
  }
  EXPECT_TRUE(derive_metrics_advice(nullptr, {}, {{"a", "k", "", 2, "x"}}).empty());
  // A smaller rank sorts earlier; a word that is neither high nor medium ranks behind both.
  EXPECT_EQ(severity_rank("high"), 0);
  EXPECT_EQ(severity_rank("medium"), 1);
  EXPECT_EQ(severity_rank("other"), 2);
}

}  // namespace
}  // namespace kavio
