// The defaults written right after OpenClaw, Hermes or Codex was installed:
// the lines reported to the installer and what lands in the tools' files.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "providers/config_write.hpp"
#include "providers/post_install.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ProgressLine = std::pair<std::string, std::string>;
using Lines = std::vector<ProgressLine>;

class PostInstall : public testkit::HomeTest {
 protected:
  // Records each progress call in order, so a test compares the whole sequence of kind and text
  // and an extra or missing line fails it.
  Lines configure(const std::string& id, PostInstallServices s) {
    Lines lines;
    configure_installed_tool(id, [&](const std::string& k, const std::string& t) { lines.emplace_back(k, t); }, s);
    return lines;
  }
  // `key` may hold an error, which is how a test plays a missing device key. The lambda captures
  // it by value because it outlives this call. The Hermes patch succeeds unless a test replaces
  // it.
  static PostInstallServices with_key(std::expected<std::string, std::string> key) {
    PostInstallServices s;
    s.device_key = [key] { return key; };
    s.patch_hermes_utils_shadow = [] { return std::expected<void, std::string>(); };
    return s;
  }
  fs::path openclaw_json() const { return home.root() / ".openclaw" / "openclaw.json"; }
};

// An id without defaults of its own yields no line and creates no folder.
TEST_F(PostInstall, OtherToolsAreLeftAlone) {
  EXPECT_TRUE(configure("claude", with_key("sk-d")).empty());
  EXPECT_FALSE(fs::exists(home.root() / ".claude"));
}

// Every failure is told as an "out" line, and no "done" line follows.
TEST_F(PostInstall, MissingDeviceKeyIsReportedPerTool) {
  auto s = with_key(std::unexpected(std::string("无标识")));
  // The patch fails here as well. Hermes then reports two lines, patch first, which shows that a
  // failed patch does not stop the step that needs the key.
  s.patch_hermes_utils_shadow = [] { return std::expected<void, std::string>(std::unexpected(std::string("权限不足"))); };
  EXPECT_EQ(configure("openclaw", s), (Lines{{"out", "OpenClaw 已装好，但自动配zeplon云失败（无标识），可在管理台手动切驱动"}}));
  EXPECT_EQ(configure("hermes", s), (Lines{{"out", "Hermes Python 兼容补丁写入失败（权限不足）"},
                                           {"out", "Hermes 已装好，但自动配zeplon云失败（无标识），可在管理台手动切驱动"}}));
  EXPECT_EQ(configure("codex", s),
            (Lines{{"out", "Codex 已装好，但自动接zeplon云失败（无标识），可在 Codex 专区点「一键接zeplon云」"}}));
  // Without a key nothing is written, not even a partial file.
  EXPECT_FALSE(fs::exists(openclaw_json()));
  EXPECT_FALSE(fs::exists(home.root() / ".codex" / "config.toml"));
}

TEST_F(PostInstall, OpenclawKeepsTheUsersGatewayAndReplacesTheCloudParts) {
  // `models` is a text and `agents` an array, neither the object a fresh file gets. The first is
  // replaced by an object, while the second stays exactly as the user had it.
  home.write_file(".openclaw/openclaw.json",
                  R"({"gateway":{"mode":"remote"},"models":"x","agents":[1],"extra":{"a":1}})");
  auto lines = configure("openclaw", with_key("sk-d"));
  EXPECT_EQ(lines, (Lines{{"done", "已为 OpenClaw 配好默认模型「zeplon云·DeepSeek V4」，开箱即用（" + openclaw_json().string() + "）"}}));
  json doc = json::parse(testkit::slurp(openclaw_json()));
  // The whole gateway is compared, so this also shows that no default `auth` is merged into one
  // the user already has.
  EXPECT_EQ(doc["gateway"], json({{"mode", "remote"}}));
  EXPECT_EQ(doc["extra"], json({{"a", 1}}));
  EXPECT_EQ(doc["agents"], json::array({1}));
  EXPECT_EQ(doc["models"]["mode"], "merge");
  const json& zeplon = doc["models"]["providers"]["zeplon"];
  EXPECT_EQ(zeplon["apiKey"], "sk-d");
  EXPECT_EQ(zeplon["api"], "openai-completions");
  EXPECT_EQ(zeplon["models"].size(), 4u);
  EXPECT_EQ(zeplon["models"][0], json({{"id", "deepseek-v4-pro"}, {"name", "zeplon云 DeepSeek V4 Pro"}}));
  // The mask leaves only the permission bits, which must then be exactly 0600.
  EXPECT_EQ(fs::status(openclaw_json()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A fresh file gets the gateway and the default agent model.
  fs::remove(openclaw_json());
  configure("openclaw", with_key("sk-d"));
  doc = json::parse(testkit::slurp(openclaw_json()));
  EXPECT_EQ(doc["gateway"], json({{"mode", "local"}, {"auth", {{"token", "qorvi"}}}}));
  // Braces around a single text make a one-element array, so `fallbacks` is expected as a list.
  EXPECT_EQ(doc["agents"]["defaults"]["model"],
            json({{"primary", "zeplon/deepseek-v4-flash"}, {"fallbacks", {"zeplon/deepseek-v4-pro"}}}));
  EXPECT_EQ(doc["agents"]["defaults"]["timeoutSeconds"], 600);
}

// Both tools end up in the active drivers, unlike OpenClaw, whose test above checks only its own
// file.
TEST_F(PostInstall, HermesAndCodexGoThroughTheDriverSwitch) {
  EXPECT_EQ(configure("hermes", with_key("sk-d")),
            (Lines{{"out", "已检查 Hermes Python 兼容补丁"},
                   {"done", "已为 Hermes 配好默认模型「zeplon云·DeepSeek V4」，启动网页版即可试用（Hermes config.yaml / .env）"}}));
  // The id "codex-app" is recorded under "codex", the name looked up below.
  EXPECT_EQ(configure("codex-app", with_key("sk-d")),
            (Lines{{"done", "已为 Codex 接好zeplon云驱动，充值后即可使用（~/.codex/config.toml）"}}));
  EXPECT_EQ(load_active_drivers().value("hermes", ""), "zeplon");
  EXPECT_EQ(load_active_drivers().value("codex", ""), "zeplon");
  EXPECT_NE(testkit::slurp(home.root() / ".codex" / "config.toml").find("model_provider = \"zeplon\""), std::string::npos);
}

// A file that does not parse is started afresh, but only after a copy of it
// was kept, so nothing the user wrote is lost.
TEST_F(PostInstall, UnparseableOpenclawFileIsKeptAsideFirst) {
  home.write_file(".openclaw/openclaw.json", "{\"gateway\": oops");
  // The unreadable text is no failure for the installer: the single line is still "done".
  auto lines = configure("openclaw", with_key("sk-d"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "done");
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(home.root() / ".openclaw")) {
    if (e.path().filename().string().starts_with("openclaw.json.kavio-unreadable.")) kept.push_back(e.path());
  }
  // This has to be fatal, because `kept[0]` is read next.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testkit::slurp(kept[0]), "{\"gateway\": oops");
  // The mode "local" comes from the defaults, so the new file was started from nothing and took
  // over none of the broken text.
  EXPECT_EQ(json::parse(testkit::slurp(openclaw_json()))["gateway"]["mode"], "local");
}

}  // namespace
}  // namespace kavio
