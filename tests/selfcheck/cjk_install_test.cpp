// The CJK install test: a real npm tool installed into a home whose path holds
// Chinese characters, through the real executable; and what it checks
// afterwards (pip configuration files, the real shell start files).
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "selfcheck/selfcheck.hpp"
#include "selfcheck_fixture.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class CjkInstall : public SelfTestSwitchTest {
 protected:
  // No sandbox of the test is left in the temporary folder (the test home).
  bool sandbox_left() {
    for (const auto& e : fs::directory_iterator(home.root())) {
      if (e.path().filename().string().starts_with("kavio-中文回归-")) return true;
    }
    return false;
  }
};

TEST_F(CjkInstall, InstallsANpmToolUnderAChinesePathAtTheFirstAttempt) {
  auto r = mini({"--install-test-cjk", "json-cli"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = parse_json_strict(r.out);
  ASSERT_TRUE(report) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ((*report)["ok"], true);
  EXPECT_EQ((*report)["tool"], "json-cli");
  EXPECT_EQ((*report)["install"]["ok"], true);
  EXPECT_EQ((*report)["install"]["attempts"], 1);
  EXPECT_TRUE((*report)["install"]["version"].get<std::string>().starts_with("json ")) << (*report)["install"];
  EXPECT_TRUE((*report)["install"]["error"].is_null());
  EXPECT_EQ((*report)["pip_configs_non_ascii"], json::array());
  EXPECT_EQ((*report)["sandbox_leaked_into"], json::array());
  const std::string sandbox = (*report)["sandbox_home"];
  EXPECT_EQ(fs::path(sandbox).parent_path(), home.root());
  EXPECT_TRUE(fs::path(sandbox).filename().string().starts_with("kavio-中文回归-")) << sandbox;

  EXPECT_NE(r.err.find("[info] 沙箱用户目录（非 ASCII，故意的）: " + sandbox + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[step] 安装 json\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("[OK] 中文路径下装机一次过，且写出的 pip 配置全是纯 ASCII\n")) << r.err;
  EXPECT_FALSE(sandbox_left());
  // The real home got nothing.
  EXPECT_FALSE(fs::exists(home.root() / ".local/bin/json"));
}

TEST_F(CjkInstall, FailuresAndTheSwitchArgument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> tmpdir;  // the temporary folder, when not the home
    int status;
    std::string tool;       // in the report ("" when none is printed)
    std::string err_end;
  } cases[] = {
      {"unknown tool", {"--install-test-cjk", "no-such-tool"}, {}, 1, "no-such-tool",
       "[FAIL] 中文路径装机回归未过（见上面 JSON）\n"},
      // An argument that looks like a switch is not a tool id: the default is
      // taken, which the published recipe does not hold.
      {"default tool", {"--install-test-cjk", "--verbose"}, {}, 1, "hermes",
       "[FAIL] 中文路径装机回归未过（见上面 JSON）\n"},
      {"no temporary folder", {"--install-test-cjk", "json-cli"}, "not-a-folder", 2, "", ""},
  };
  home.write_file("not-a-folder", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    if (c.tmpdir) env["TMPDIR"] = (home.root() / *c.tmpdir).string();
    auto r = mini(c.args, env);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    if (c.tool.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("[FAIL] 建沙箱失败: ")) << r.err;
      continue;
    }
    auto report = parse_json_strict(r.out);
    ASSERT_TRUE(report) << r.out;
    EXPECT_EQ((*report)["tool"], c.tool);
    EXPECT_EQ((*report)["ok"], false);
    EXPECT_EQ((*report)["install"]["ok"], false);
    EXPECT_TRUE((*report)["install"]["error"].is_string());
    EXPECT_TRUE(r.err.ends_with(c.err_end)) << r.err;
    EXPECT_FALSE(sandbox_left());
  }
}

TEST(CjkChecks, PipConfigsThatAreNotAsciiOrCannotBeRead) {
  testkit::TempHome home;
  const fs::path root = home.root() / "沙箱";
  home.write_file("沙箱/.config/pip/pip.conf", "[global]\nindex-url = https://mirror.example/simple\n");
  home.write_file("沙箱/python/pip.ini", "[global]\n# 镜像\n");
  home.write_file("沙箱/python/pip.txt", "不是配置\n");
  fs::create_directories(root / "gone");
  fs::create_symlink(root / "nowhere", root / "gone" / "pip.conf");  // cannot be read
  fs::create_directory_symlink(root, root / "python" / "loop");     // a cycle: not walked into

  auto scan = scan_pip_configs(root);
  std::sort(scan.checked.begin(), scan.checked.end());
  std::sort(scan.non_ascii.begin(), scan.non_ascii.end());
  EXPECT_EQ(scan.checked, (std::vector<std::string>{(root / ".config/pip/pip.conf").string(),
                                                    (root / "gone/pip.conf").string(),
                                                    (root / "python/pip.ini").string()}));
  EXPECT_EQ(scan.non_ascii, (std::vector<std::string>{(root / "gone/pip.conf").string() + "（读不出来）",
                                                      (root / "python/pip.ini").string()}));
}

TEST(CjkChecks, StartFilesThatMentionTheSandbox) {
  testkit::TempHome home;
  const std::string sandbox = "/tmp/kavio-中文回归-42";
  home.write_file(".bashrc", "export PATH=\"" + sandbox + "/.local/bin:$PATH\"\n");
  home.write_file(".profile", "export PATH=\"/tmp/kavio-中文回归-4:$PATH\"\n");  // another sandbox
  home.write_file(".zshrc", std::string("\xff ") + sandbox + "\n");           // not UTF-8
  EXPECT_EQ(start_files_mentioning(home.root(), sandbox),
            (std::vector<std::string>{(home.root() / ".bashrc").string()}));
}

}  // namespace
}  // namespace kavio
