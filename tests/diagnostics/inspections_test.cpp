// The read-only inspections, the diagnostics text and the page commands that
// reach them through the action catalog.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "diagnostics/diagnostics.hpp"
#include "host/fake_page.hpp"
#include "lib/home.hpp"
#include "metrics/store.hpp"
#include "platform/environment.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1773576000;

class Inspections : public testkit::HomeTest {
 protected:
  Inspections() {
    static std::once_flag once;
    std::call_once(once, [] { wire_diagnostics(); });
  }
  // A crash record `age_secs` old.
  void record(const std::string& name, std::int64_t age_secs) {
    const fs::path p = home.write_file(fs::path("crash") / name, "x");
    struct timeval times[2] = {{static_cast<time_t>(kNow - age_secs), 0}, {static_cast<time_t>(kNow - age_secs), 0}};
    ::utimes(p.c_str(), times);
  }
  nlohmann::json scan() {
    CrashScanOptions o;
    o.now = kNow;
    o.crash_dir = home.root() / "crash";
    o.coredumps = false;
    return collect_os_crash_reports(o);
  }
  testkit::FakePage page;
};

TEST_F(Inspections, CrashRecordsOfAiToolsWithinThreeDaysAreEvidence) {
  record("claude-2025-01-02-101010.ips", 3 * 3600);
  record("Codex_2025-01-01.crash", 80 * 3600);
  record("_usr_bin_node.1000.crash", 72 * 3600 + 59 * 60);  // still inside
  record("Claude_2025-01-03.diag", 73 * 3600);              // outside
  record("48213.dmp", 3600);
  record(".12.dmp", 3600);
  record("4821a.dmp", 3600);
  record("future-claude.ips", -3600);
  const auto r = scan();
  ASSERT_EQ(r["crash_evidence"].size(), 2u) << r.dump();
  EXPECT_EQ(r["crash_evidence"][0]["name"], "claude-2025-01-02-101010.ips");
  EXPECT_EQ(r["crash_evidence"][0]["age_hours"], 3);
  EXPECT_EQ(r["crash_evidence"][1]["age_hours"], 72);
  EXPECT_EQ(r["unattributed_dumps"], 1);
  EXPECT_EQ(r["verdict"], "crash_evidence_found");
  EXPECT_EQ(r["window_hours"], 72);
}

TEST_F(Inspections, WithoutEvidenceTheHintBlamesAnOutsideKill) {
  auto r = scan();  // no folder at all
  EXPECT_EQ(r["verdict"], "no_crash_evidence");
  EXPECT_EQ(r["unattributed_dumps"], 0);
  EXPECT_TRUE(r["hint"].get<std::string>().ends_with("清理优化类操作。")) << r["hint"];
  record("48213.dmp", 60);
  for (int i = 0; i < 25; ++i) record(fmt::format("node-{}.crash", i), i * 3600 + 60);
  r = scan();
  EXPECT_EQ(r["crash_evidence"].size(), 20u);
  EXPECT_EQ(r["crash_evidence"][19]["name"], "node-19.crash");
  fs::remove_all(home.root() / "crash");
  record("48213.dmp", 60);
  r = scan();
  EXPECT_TRUE(r["hint"].get<std::string>().ends_with("另有 1 个无法归属的崩溃转储（文件名只有 PID），必要时人工确认。"));
}

TEST_F(Inspections, NetworkAndLaunchersAreReadOnlyRecords) {
  env_set("HTTPS_PROXY", "http://127.0.0.1:7890");
  const auto net = inspect_runtime_network();
  env_unset("HTTPS_PROXY");
  ASSERT_EQ(net["environment_proxies"].size(), 1u);
  EXPECT_EQ(net["environment_proxies"][0]["endpoint"], "http://127.0.0.1:7890");
  EXPECT_TRUE(net["system_proxy"].is_null());
  EXPECT_EQ(inspect_command_guard()["shims_dir"], (home.root() / ".kavio" / "shims").string());

  auto r = run_action("runtime.command_guard.inspect", nlohmann::json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["conflicts"], 0);
  r = run_action("runtime.diagnostics.collect", nlohmann::json::object());
  ASSERT_TRUE(r) << r.error();
  const std::string text = (*r)["text"];
  EXPECT_EQ((*r)["chars"], std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  EXPECT_LT((*r)["chars"].get<std::size_t>(), text.size());  // characters, not bytes
}

TEST_F(Inspections, TheDoctorAndDiagnosticsCommandsAnswerThePage) {
  auto r = page.call("airuntime_doctor");
  ASSERT_TRUE(r.ok) << r.value_text;
  const auto report = nlohmann::json::parse(r.value().get<std::string>());
  EXPECT_EQ(report["tool"], "macopt");
  EXPECT_EQ(report["checks"].size(), 11u);
  EXPECT_EQ(report["checks"][10]["status"], "info");

  r = page.call("airuntime_run", {{"action", "reset"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "不允许的动作：reset");
  r = page.call("airuntime_run", {{"action", "undo"}});
  EXPECT_EQ(r.value(), "没有可复原的优化记录");
  r = page.call("airuntime_run", {{"action", "defender"}});
  ASSERT_TRUE(r.ok) << r.value_text;
  // The optimisation event arrives from its own thread, with both scores.
  std::string events;
  ASSERT_TRUE(testkit::wait_until([&] {
    events = testkit::slurp(metrics_month_file(unix_now_secs()));
    return events.find("\"ev\":\"optimize\"") != std::string::npos;
  })) << events;
  const auto event = nlohmann::json::parse(events.substr(0, events.find('\n')));
  EXPECT_EQ(event["recipes"], nlohmann::json::array({"defender"}));
  EXPECT_TRUE(event["score_before"].is_number()) << events;
  EXPECT_TRUE(event["score_after"].is_number()) << events;

  env_unset("USERNAME");
  env_set("USER", "zoewright");
  home.write_file(".kavio/logs/draw.log", "drawing for zoewright@example.org\n");
  home.write_file(".kavio/logs/empty.log", "  \n");
  // A request line as a route or a tool logs it, with the key in its header.
  home.write_file(".kavio/logs/mcp.log", "POST /v1/messages x-api-key: Dk9short\n");
  home.write_file(".kavio/codex-proxy.log", "-> upstream {\"x-api-key\":\"Dk9short\"}\n");
  r = page.call("collect_diagnostics");
  ASSERT_TRUE(r.ok) << r.value_text;
  const std::string text = r.value().get<std::string>();
  EXPECT_TRUE(text.starts_with("== Kavio 诊断（已脱敏）==\n版本: ")) << text;
  EXPECT_NE(text.find("设备Key(前缀): unknown\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n-- AI 作图 日志尾部 --\ndrawing for ***@***\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("empty"), std::string::npos);
  EXPECT_EQ(text.find("zoewright"), std::string::npos);
  EXPECT_NE(text.find("POST /v1/messages x-api-key: ***\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Dk9short"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavio
