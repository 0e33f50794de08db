// The agent launch probe and its self-test report.
#include "agent/launch_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// Checks the launch probe's JSON entries and the text and exit code printed from them. The tests
// put no tool, working tools or a file that cannot run into the test home, or build entries by
// hand, and pass the entries to report(). That helper collects what the printer writes to its two
// streams, so one test can check the probe's answer together with the wording and the exit code
// that follow from it.
struct Report {
  int code;
  std::string out, err;
};

Report report(const json& results) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Report r{print_launch_report(results, out, err), "", ""};
  for (auto [f, s] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    // The stream was just written to, so it must be flushed and taken back to its start before a
    // read; otherwise reading would begin behind the text.
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    std::fclose(f);
  }
  return r;
}

class LaunchProbe : public testkit::HomeTest {};

TEST_F(LaunchProbe, NeitherToolInstalled) {
  auto results = launch_probe();
  ASSERT_EQ(results.size(), 2u);
  // The whole object is compared, so an extra or missing member fails too. With no program found,
  // `resolved` falls back to the bare name.
  EXPECT_EQ(results[0], (json{{"program", "claude"}, {"resolved", "claude"}, {"via", "missing"}, {"found", false},
                              {"multiline_ok", false}, {"error", "没在这台机器上找到它"}}));
  EXPECT_EQ(results[1]["program"], "codex");
  EXPECT_EQ(results[1]["via"], "missing");
  auto r = report(results);
  // A tool that is missing is skipped, not counted as a failure, so the code stays 0 even with
  // both absent.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "[claude] resolved = claude\n[claude] via      = missing\n"
            "[claude] 跳过实跑：这台机器上没找到它（不算失败）\n"
            "[codex] resolved = codex\n[codex] via      = missing\n"
            "[codex] 跳过实跑：这台机器上没找到它（不算失败）\n"
            "agent-launch-test: 全部通过\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(LaunchProbe, RealProgramStartsWithATwoLineArgument) {
  // The program records its arguments if it ever gets to run; the probe kills
  // it at once, so only the start is tested.
  auto claude = home.write_program("claude", "exit 0");
  fs::path real = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin/codex";
  ASSERT_TRUE(fs::exists(real)) << "run scripts/setup.sh to install the test packages";
  fs::create_symlink(real, home.bin_dir() / "codex");
  auto results = launch_probe();
  EXPECT_EQ(results[0], (json{{"program", "claude"}, {"resolved", claude.string()}, {"via", "exe"}, {"found", true},
                              {"multiline_ok", true}, {"error", nullptr}}));
  EXPECT_EQ(results[1]["via"], "exe");
  EXPECT_EQ(results[1]["multiline_ok"], true);
  auto r = report(results);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("[claude] ✅ 含换行的参数可以 spawn\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[codex] ✅ 含换行的参数可以 spawn\n"), std::string::npos) << r.out;
}

TEST_F(LaunchProbe, NotExecutableFailsTheSwitch) {
  // Mode 0644 has no execute bit, which stops even root from running the file. The probe therefore
  // finds it but cannot start it, whichever user runs the test.
  auto path = home.write_file(".local/bin/claude", "#!/bin/sh\n");
  ::chmod(path.c_str(), 0644);
  auto result = probe_one_tool("claude");
  EXPECT_EQ(result["found"], true);
  EXPECT_EQ(result["via"], "exe");
  EXPECT_EQ(result["multiline_ok"], false);
  ASSERT_TRUE(result["error"].is_string());
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  auto r = report(json::array({result}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("[claude] ❌ spawn 失败: " + result["error"].get<std::string>() + "\n"), std::string::npos);
  EXPECT_EQ(r.err, "agent-launch-test: 1 个不合格\n");
}

TEST(LaunchReport, ShimsAndUnknownMembers) {
  // The first entry fails although `multiline_ok` is true, because `via` is "shim". The empty
  // object prints "?" as its name and counts as not found, so one of the two entries is reported
  // as failing.
  auto r = report(json::array({{{"program", "codex"}, {"resolved", "C:/npm/codex.CMD"}, {"via", "shim"},
                                {"found", true}, {"multiline_ok", true}, {"error", nullptr}},
                               json::object()}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "[codex] resolved = C:/npm/codex.CMD\n[codex] via      = shim\n"
            "[codex] ❌ 仍然解析到批处理壳 —— 多行提示词/专家 persona 会必炸\n"
            "[?] resolved = \n[?] via      = \n[?] 跳过实跑：这台机器上没找到它（不算失败）\n");
  EXPECT_EQ(r.err, "agent-launch-test: 1 个不合格\n");

  // A result that is not a list has no entries (an object is not walked member by member).
  r = report(json{{"program", "claude"}, {"found", true}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "agent-launch-test: 全部通过\n");
}

}  // namespace
}  // namespace kavio
