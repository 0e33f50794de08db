// The one-page check-up: its text for the machine states that matter, and the
// file on the desktop folder the session names (else the home folder).
#include "diagnostics/health_report.hpp"

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "host/fake_page.hpp"
#include "lib/curl.hpp"
#include "lib/try.hpp"
#include "platform/environment.hpp"
#include "testkit/expected_error.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

std::string section(const std::string& text, std::string_view heading) {
  auto at = text.find(heading);
  if (at == std::string::npos) return "";
  auto end = text.find("\n\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

HealthInputs all_good() {
  HealthInputs in;
  in.stack.node = {true, "v22.20.0"};
  in.stack.npm = {true, "10.9.0"};
  in.stack.git = {true, "git version 2.39.5"};
  in.stack.claude = {true, "2.0.1 (Claude Code)"};
  in.driver.claude_base = "https://api.deepseek.com/anthropic";
  in.driver.claude_model = "deepseek-chat";
  DeviceKey key;
  key.key = "sk-0123456789abcdef";
  key.charged = true;
  key.balance = Balance{1000, 1.0, "12.3 万 token"};
  in.device = key;
  return in;
}

TEST(HealthReport, NothingInstalledAndNoCloud) {
  HealthInputs in;
  const std::string text = health_report_text(in);
  EXPECT_TRUE(text.starts_with("================ Kavio · AI 体检报告 ================\n版本：v"));
  EXPECT_NE(text.find("    系统：linux / "), std::string::npos);
  EXPECT_EQ(section(text, "【运行环境】"),
            "【运行环境】\n  Node.js       ❌ 未检测到\n  npm           ❌ 未检测到\n  Git           ❌ 未检测到\n"
            "  系统代理       未开启（正常）\n");
  EXPECT_EQ(section(text, "【zeplon云账户】"), "【zeplon云账户】\n  内置 Key       ⚠️ 暂时取不到（多为网络问题，稍后重试）\n");
  EXPECT_EQ(section(text, "【建议】"),
            "【建议】\n  · 还没装任何 AI 工具 → 回「① 装 AI」点\"一键全安装\"。\n"
            "  · 没检测到 Node.js → 装机时 Kavio 会自动装便携版；若反复失败，看「某个工具装不上？」教程。\n"
            "  · Claude 还是\"官方默认\" → 到「② zeplon云·充值」点\"一键接入zeplon云\"，国内直连。\n");
  EXPECT_TRUE(text.ends_with("国内直连。\n"));
}

TEST(HealthReport, MarksDriversAndAdvice) {
  HealthInputs in = all_good();
  in.stack.node = {true, std::nullopt};
  in.stack.portable_node = true;
  in.clawx_app = true;  // the app, not the driver: no ClawX driver line
  std::string text = health_report_text(in);
  EXPECT_NE(text.find("  Node.js       ✅ 已安装（Kavio 便携版）\n"), std::string::npos);
  EXPECT_NE(text.find("  ClawX 桌面版   ✅ 已安装\n"), std::string::npos);
  EXPECT_EQ(section(text, "【当前用的模型驱动】"),
            "【当前用的模型驱动】\n  Claude Code    DeepSeek · deepseek-chat\n  Codex          官方默认 / 未接管\n");
  EXPECT_EQ(section(text, "【zeplon云账户】"),
            "【zeplon云账户】\n  内置 Key       sk-012345678…\n  开通状态       ✅ 已开通 · 余额 12.3 万 token\n");
  EXPECT_EQ(section(text, "【建议】"), "【建议】\n  · 一切正常，可以放心使用。有问题随时找售后。\n");

  struct Base {
    std::string url, shown;
  } bases[] = {{"https://relay.example.com/v1/anthropic", "relay.example.com/v1/anthropic"},
               {"http://api.DeepSeek.com", "api.DeepSeek.com"},
               {"https://open.bigmodel.cn/api/anthropic", "智谱 GLM"},
               {"https://api.moonshot.cn/anthropic", "Kimi"},
               {"", "官方默认 / 未接管"}};
  for (const auto& b : bases) {
    in.driver.claude_base = b.url;
    in.driver.claude_model = std::nullopt;
    EXPECT_NE(health_report_text(in).find("  Claude Code    " + b.shown + "\n"), std::string::npos) << b.url;
  }

  in = all_good();
  in.driver.clawx_installed = true;
  in.stack.system_proxy = "127.0.0.1:7890";
  in.device = std::unexpected(std::string("network"));
  text = health_report_text(in);
  EXPECT_NE(text.find("  ClawX          已装 · 未接管（可到②一键接入）\n"), std::string::npos);
  EXPECT_NE(text.find("  系统代理       ⚠️ 已开启 127.0.0.1:7890（连不上 AI 时先关掉代理软件再试）\n"), std::string::npos);
  EXPECT_EQ(section(text, "【建议】"), "【建议】\n  · 系统代理开着又连不上 AI → 先退出代理/加速器软件，再点\"实测连通\"。\n");

  in = all_good();
  in.device->charged = false;
  in.driver.clawx_installed = true;
  in.driver.clawx_model = "deepseek-v4";
  text = health_report_text(in);
  EXPECT_NE(text.find("  ClawX          已接zeplon云 · deepseek-v4\n"), std::string::npos);
  EXPECT_NE(text.find("  开通状态       ❌ 未开通（到「② zeplon云·充值」点\"充值开通\"）\n"), std::string::npos);
  EXPECT_EQ(section(text, "【建议】"),
            "【建议】\n  · zeplon云未开通 → 充值后才能聊天/写代码/画图，¥20 起、余额永久有效、不用不扣。\n");
}

// A key whose balance could not be read (the cloud out of reach) is no
// account that is not charged: the section says the status could not be had
// just now, and no advice tells the user to top up.
TEST(HealthReport, AnUnreadBalanceClaimsNoStatusAndAdvisesNoTopUp) {
  HealthInputs in = all_good();
  in.device->balance = std::nullopt;
  in.device->charged = false;
  std::string text = health_report_text(in);
  EXPECT_EQ(section(text, "【zeplon云账户】"),
            "【zeplon云账户】\n  内置 Key       sk-012345678…\n  开通状态       ⚠️ 暂时取不到（多为网络问题，稍后重试）\n");
  EXPECT_EQ(section(text, "【建议】"), "【建议】\n  · 一切正常，可以放心使用。有问题随时找售后。\n");
  EXPECT_EQ(text.find("未开通"), std::string::npos) << text;

  // A balance read as empty is one: that account is not charged.
  in.device->balance = Balance{0, 0, "余额不足，请充值"};
  in.driver.claude_base = std::nullopt;
  text = health_report_text(in);
  EXPECT_NE(text.find("  开通状态       ❌ 未开通（到「② zeplon云·充值」点\"充值开通\"）\n"), std::string::npos) << text;
  EXPECT_EQ(section(text, "【建议】"),
            "【建议】\n  · Claude 还是\"官方默认\" → 到「② zeplon云·充值」点\"一键接入zeplon云\"，国内直连。\n"
            "  · zeplon云未开通 → 充值后才能聊天/写代码/画图，¥20 起、余额永久有效、不用不扣。\n");
}

class HealthFile : public testkit::HomeTest {
 protected:
  HealthFile() {
    home.route_https_to(server);  // the balance lookup meets the loopback stand-in
    wire_diagnostics();
  }
  testkit::LoopbackServer server;
  testkit::ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(HealthFile, WrittenToTheDesktopFolderElseHome) {
  testkit::FakePage page;
  auto reply = page.call("save_health_report");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  const fs::path at_home = home.root() / "AI体检报告.txt";
  EXPECT_EQ(reply.value(), at_home.string());
  EXPECT_TRUE(testkit::slurp(at_home).starts_with("================ Kavio · AI 体检报告"));

  // The folder the session names as its desktop, when it exists.
  home.write_file(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  fs::create_directories(home.root() / "桌面");
  reply = page.call("save_health_report");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), (home.root() / "桌面" / "AI体检报告.txt").string());

  fs::remove(home.root() / ".config" / "user-dirs.dirs");
  fs::create_directories(home.root() / "Desktop");
  reply = page.call("save_health_report");
  EXPECT_EQ(reply.value(), (home.root() / "Desktop" / "AI体检报告.txt").string());

  fs::remove(home.root() / "Desktop" / "AI体检报告.txt");
  fs::create_directories(home.root() / "Desktop" / "AI体检报告.txt");
  reply = page.call("save_health_report");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value().get<std::string>().starts_with("写体检报告失败: ")) << reply.value_text;

  testkit::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(testkit::error_text(save_health_report()), "找不到用户主目录");
}

// The report as the page saves it, with the cloud out of reach: the balance
// query's curl finds nothing listening, and the file on disk claims no status
// and advises no top-up.
TEST_F(HealthFile, AnOfflineCloudIsReportedAsNotReadNotAsNotCharged) {
  set_cloud_balance_query([](const std::string& key) -> std::expected<Balance, std::string> {
    KAVIO_TRY(run_curl({"-sS", "-m", "15", "https://zeplon.cn/v1/balance?key=" + key}));
    return Balance{1000, 1.0, "1000 token"};
  });
  server.stop();
  testkit::FakePage page;
  const auto reply = page.call("save_health_report");
  set_cloud_balance_query({});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  const std::string text = testkit::slurp(reply.value().get<std::string>());
  EXPECT_NE(section(text, "【zeplon云账户】").find("  开通状态       ⚠️ 暂时取不到（多为网络问题，稍后重试）\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("未开通"), std::string::npos) << text;
  EXPECT_EQ(text.find("充值后才能"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavio
