// The mini-app switches of the real executable: the end-to-end self-test with
// the real node, the foreground install of the built-in apps and the listing;
// and one built-in app's window on a virtual display, photographed.
#include <gtest/gtest.h>

#include <chrono>

#include "imaging/imaging.hpp"
#include "lib/try.hpp"
#include "miniapp/fixtures.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;
using namespace std::chrono_literals;

class MiniappSwitches : public AppsRootTest {
 protected:
  Captured mini(const std::vector<std::string>& args) {
    Command cmd(KAVIO_MINI_BIN, args);
    cmd.set_env("KAVIO_APPS_ROOT", root().string());
    cmd.set_env("KAVIO_ARTIFACTS_ROOT", (home.root() / "inbox-home").string());
    cmd.set_env("TMPDIR", tmp().string());
    auto r = run_captured(cmd, 120s);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }
  fs::path tmp() const {
    fs::create_directories(home.root() / "tmp");
    return home.root() / "tmp";
  }
};

TEST_F(MiniappSwitches, SelfTestPassesEveryCheckAndLeavesNothingBehind) {
  auto r = mini({"--miniapp-test"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* label : {"生成夹具", "安装", "列表可见", "动作已并入 actions::list()", "无头执行", "产物返回引用而非像素",
                            "产物进了收件箱", "未读计数可用（角标靠它）", "沙箱挡住读用户目录", "沙箱挡住起子进程",
                            "非法入参被拒", "未知字段被拒", "路径穿越被挡", "入口页可服务", "桥注入入口页且只注一次",
                            "桥脚本内容完整", "CSP 含 connect-src 'self'", "卸载"}) {
    EXPECT_NE(r.out.find(std::string("PASS ") + label), std::string::npos) << label << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("PASS 安装  (org.kavio.selftest v0.1.0)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS 无头执行  (doubled=42)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n全部通过\n")) << r.out;
  // Its root was a temporary one: the user's apps root was never touched.
  EXPECT_FALSE(fs::exists(root()));
  for (const auto& e : fs::directory_iterator(tmp())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("kavio-miniapp-selftest-")) << e.path();
  }
}

TEST_F(MiniappSwitches, SelfTestWithoutNodeReportsTheFailures) {
  Command cmd(KAVIO_MINI_BIN, {"--miniapp-test"});
  cmd.set_env("TMPDIR", tmp().string());
  cmd.set_env("PATH", (home.root() / "no-bin").string());
  auto r = run_captured(cmd, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_NE(r->out.find("FAIL 无头执行  (找不到 Node"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("产物进了收件箱"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("PASS 卸载"), std::string::npos) << r->out;
  EXPECT_TRUE(r->out.ends_with(" 项失败\n")) << r->out;
}

TEST_F(MiniappSwitches, EnsureInstallsTheBuiltInAppsAndListShowsThem) {
  auto empty = mini({"--miniapp-list"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "apps_root = " + root().string() +
                           "\n随 exe 内置 3 个（首启自动装）\n已装 0 个：\n并入动作表的小程序动作 0 个：[]\n");

  auto ensured = mini({"--miniapp-ensure"});
  EXPECT_EQ(ensured.exit_code, 0) << ensured.err;
  EXPECT_EQ(ensured.out,
            "[bundled] org.kavio.app.idcard 首次安装\n[bundled] org.kavio.app.imagefix 首次安装\n"
            "[bundled] org.example.app.resize 首次安装\n[miniapp-ensure] 完成，现有 3 个小程序\n");
  EXPECT_EQ(mini({"--miniapp-ensure"}).out, "[miniapp-ensure] 完成，现有 3 个小程序\n");

  write_text(root() / "broken" / "kavio-app.json", "{");
  auto listed = mini({"--miniapp-list"});
  EXPECT_NE(listed.out.find("已装 3 个：\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  [org.kavio.app.imagefix] 图片修补 v0.1.2 slug=imagefix enabled=true dev=false 动作="
                            "[\"app.imagefix.watermark.remove\", \"app.imagefix.text.replace\"]\n"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("  !! " + (root() / "broken").string() + " 加载失败："), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("并入动作表的小程序动作 4 个："), std::string::npos) << listed.out;

  // The catalog runs a built-in action from the command line.
  const fs::path input = home.root() / "in.json";
  const fs::path picture = home.root() / "p.png";
  std::ofstream(picture, std::ios::binary) << encode_png(RgbaImage{4, 2, std::vector<std::uint8_t>(32, 200)});
  write_text(input, json{{"image", picture.string()}, {"max_w", 2}, {"max_h", 2}}.dump());
  auto ran = mini({"action", "run", "app.resize.image.fit", "--json", "--input-file", input.string()});
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("4×2 → 2×1"), std::string::npos) << ran.out;
}

// The spike window on a virtual display: its page, the host's bridge script
// and its report all travel over kavio://, and the report ends the process
// long before the watchdog's 15 seconds.
TEST_F(MiniappSwitches, TheSpikeWindowLoadsItsPageAndReportsBack) {
  auto path = env_raw("PATH");
  if (!find_in_path("xvfb-run", path.value_or("/usr/bin:/bin"))) GTEST_SKIP() << "xvfb-run is not installed";
  home.write_program("curl", "echo 'curl: (7) no network in this test' >&2\nexit 7\n");
  Command cmd("xvfb-run", {"-a", KAVIO_MINI_BIN, "--miniapp-spike"});
  cmd.group(ProcessGroup::Own);
  cmd.set_env("KAVIO_APPS_ROOT", root().string());
  cmd.set_env("TMPDIR", tmp().string());
  home.write_file("tmp/kavio-miniapp-spike.json", "left from an earlier run");
  std::optional<Captured> r;
  // Two tests that start xvfb-run -a at the same moment may pick the same
  // display number; the loser says so and is started again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto ran = run_captured(cmd, 60s);
    ASSERT_TRUE(ran) << ran.error();
    r = *ran;
    if (r->exit_code == 0 || r->err.find("xvfb-run: error") == std::string::npos) break;
  }
  ASSERT_EQ(r->exit_code, 0) << r->err;
  EXPECT_NE(r->err.find("[spike] ✓ "), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("[kavio://] GET /__kavio/bridge.js → 200"), std::string::npos) << r->err;
  auto report = json::parse(testkit::slurp(tmp() / "kavio-miniapp-spike.json"), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["page"], "kavio://localhost/app/spike/index.html");
  EXPECT_EQ(report["bridge"], true);
  // The spike check installs nothing: the apps root stays as it was.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(MiniappSwitches, ABuiltInAppOpensInARealWindow) {
  auto path = env_raw("PATH");
  if (!find_in_path("xvfb-run", path.value_or("/usr/bin:/bin"))) GTEST_SKIP() << "xvfb-run is not installed";
  home.write_program("curl", "echo 'curl: (7) no network in this test' >&2\nexit 7\n");
  ASSERT_EQ(mini({"--miniapp-ensure"}).exit_code, 0);
  const fs::path shot = home.root() / "idcard-window.png";
  // The photograph shows the page's dark bars and checkerboard stage over
  // most of the screen (the 1100 × 760 window on 1280 × 900).
  struct Counts {
    std::size_t dark = 0, bar = 0, all = 0;
    bool painted() const { return dark > all / 2 && bar > 20000; }
  };
  auto count = [&]() -> std::expected<Counts, std::string> {
    const RgbaImage image = KAVIO_TRY(decode_png(testkit::slurp(shot)));
    Counts c;
    c.all = image.pixels.size() / 4;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      const std::uint8_t* p = image.pixels.data() + i;
      if (p[0] < 0x28 && p[1] < 0x28 && p[2] < 0x2c) ++c.dark;
      if (p[0] == 0x0f && p[1] == 0x11 && p[2] == 0x15) ++c.bar;
    }
    return c;
  };
  // The program ends once a picture shows the page painted (the same counts,
  // read from the picture's raw pixels), or after a minute; a run that found
  // no request (status 1) or no painted page is repeated. An empty window
  // stays empty.
  const std::string painted =
      "python3 -c \"import sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "px = [d[i:i + 3] for i in range(0, len(d) - 2, 3)]\n"
      "dark = sum(1 for p in px if p[0] < 0x28 and p[1] < 0x28 and p[2] < 0x2c)\n"
      "bar = sum(1 for p in px if p == bytes([0x0f, 0x11, 0x15]))\n"
      "sys.exit(0 if dark > len(px) // 2 and bar > 20000 else 1)\" \"$SHOT.raw\"";
  std::expected<Captured, std::string> r;
  std::expected<Counts, std::string> seen = std::unexpected(std::string("no photograph"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove(shot);
    r = open_window_and_photograph("org.kavio.app.idcard", shot, root(), home.root() / "inbox-home", {}, painted);
    if (!r || (r->exit_code != 0 && r->exit_code != 1)) break;
    if (r->exit_code == 1) continue;
    seen = count();
    if (seen && seen->painted()) break;
  }
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  EXPECT_NE(r->err.find("[kavio://] GET /app/org.kavio.app.idcard/ → 200"), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("[kavio://] GET /__kavio/bridge.js → 200"), std::string::npos) << r->err;
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_GT(seen->dark, seen->all / 2) << "dark pixels";
  EXPECT_GT(seen->bar, 20000u) << "pixels of the bars' background";
}

}  // namespace
}  // namespace kavio
