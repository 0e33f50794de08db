// The dock app's status: the release manifest from its three sources (the
// loopback server behind the real curl), the time budget that keeps the fetch
// inside the inspection's limit, and the fixed install and launch answers.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/fake_page.hpp"
#include "machine/commands.hpp"
#include "machine/dock_app.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using namespace std::chrono_literals;

std::string manifest(const std::string& version, bool with_windows_url = true, const char* notes = "修复若干问题") {
  nlohmann::json m{{"version", version}, {"notes", notes}, {"platforms", nlohmann::json::object()}};
  if (with_windows_url) m["platforms"]["windows-x86_64"] = {{"url", "https://dl.kavio.ai/Dockapp_" + version + ".exe"}};
  return m.dump();
}

class Dockapp : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.route_https_to(server);
    wire_machine();
  }
  void TearDown() override { release = true; }

  // A source that answers only when the test ends (or after 10 s).
  testkit::HttpHandler hanging() {
    return [this](const testkit::HttpRequest&) {
      for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(20ms);
      return testkit::HttpResponse::json(manifest("9.9.9"));
    };
  }
  const std::string& source(int i) const { return dockapp_manifest_sources().at(i); }

  std::atomic<bool> release{false};
  testkit::LoopbackServer server;
};

TEST_F(Dockapp, ThirdSourceAfterAnUnreachableAndAnHtmlOne) {
  // The first source has no route (404 page), the second serves HTML.
  server.route("GET", source(1), testkit::HttpResponse::text("<!doctype html><title>Dockapp</title>"));
  server.route("GET", source(2), testkit::HttpResponse::json(manifest("1.4.0")));
  testkit::FakePage page;
  auto reply = page.call("dockapp_status");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text,
            R"({"blockers":["还没装Dockapp AI 小程序，且当前平台不支持一键装 —— 请到发布页自行下载"],)"
            R"("can_auto_install":false,"exe_path":"","installed":false,"latest":"1.4.0","manifest_error":null,)"
            R"("manifest_source":")" + source(2) + R"(","notes":"修复若干问题","ready":false,)"
            R"("releases_page":"https://github.com/kavio-ai/dockapp/releases/latest","update_available":false,"version":""})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers["user-agent"], "Mozilla/5.0 Kavio");
}

TEST_F(Dockapp, ManifestWithoutTheInstallerAddressIsSkipped) {
  server.route("GET", source(0), testkit::HttpResponse::json(manifest("2.0.0", false)));
  server.route("GET", source(1), testkit::HttpResponse::json(manifest("1.9.0")));
  auto fetch = fetch_dockapp_manifest(dockapp_manifest_sources());
  ASSERT_TRUE(fetch.manifest);
  EXPECT_EQ(fetch.manifest->version, "1.9.0");
  EXPECT_EQ(fetch.manifest->source, source(1));
  EXPECT_FALSE(fetch.error);
}

TEST_F(Dockapp, NoSourceUsable) {
  server.route("GET", source(0), testkit::HttpResponse::json(R"({"version":""})"));
  server.route("GET", source(2), testkit::HttpResponse::text("busy", 503));
  auto status = dockapp_status_json(fetch_dockapp_manifest(dockapp_manifest_sources()));
  EXPECT_TRUE(status["latest"].is_null());
  EXPECT_TRUE(status["manifest_source"].is_null());
  EXPECT_TRUE(status["manifest_error"].is_null());
  EXPECT_EQ(status["notes"], "");
  EXPECT_EQ(status["blockers"], nlohmann::json::array({std::string(kDockappBlocker)}));
}

TEST_F(Dockapp, NotesMayBeMissing) {
  server.route("GET", source(0),
               testkit::HttpResponse::json(R"({"version":"1.0.0","notes":5,"platforms":{"windows-x86_64":{"url":"u"}}})"));
  auto status = dockapp_status_json(fetch_dockapp_manifest(dockapp_manifest_sources()));
  EXPECT_EQ(status["latest"], "1.0.0");
  EXPECT_EQ(status["notes"], "");
}

TEST_F(Dockapp, TheFetchKeepsItsTimeBudget) {
  for (int i = 0; i < 3; ++i) server.route("GET", source(i), hanging());
  const auto start = std::chrono::steady_clock::now();
  auto fetch = fetch_dockapp_manifest(dockapp_manifest_sources(), 1500ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(fetch.manifest);
  ASSERT_TRUE(fetch.error);
  EXPECT_EQ(*fetch.error, "读取 Dockapp 更新清单超时：2 秒内没有一个来源给出可用的清单，请检查网络后重试");
  // Every source hung; the fetch still ended long before any of them answered.
  EXPECT_LT(took, 8s);
  auto status = dockapp_status_json(fetch);
  EXPECT_EQ(status["manifest_error"], *fetch.error);
  EXPECT_TRUE(status["latest"].is_null());
}

TEST_F(Dockapp, AHangingSourceLeavesTimeForTheNext) {
  server.route("GET", source(0), hanging());
  server.route("GET", source(1), testkit::HttpResponse::json(manifest("3.1.0")));
  // A third of the budget each: the hanging source uses its 2 s, the next one
  // still has 2 s for starting curl and the answer on a busy machine.
  auto fetch = fetch_dockapp_manifest(dockapp_manifest_sources(), 6000ms);
  ASSERT_TRUE(fetch.manifest);
  EXPECT_EQ(fetch.manifest->version, "3.1.0");
  EXPECT_FALSE(fetch.error);
}

TEST_F(Dockapp, BudgetFitsTheInspectionLimit) {
  for (const auto& spec : list_action_specs()) {
    if (spec.id != "runtime.dockapp.inspect") continue;
    // Room to spare for starting curl and building the reply.
    EXPECT_LE(kDockappManifestBudget.count() + 2000, static_cast<std::int64_t>(spec.timeout_ms));
    return;
  }
  FAIL() << "runtime.dockapp.inspect is not in the catalog";
}

TEST_F(Dockapp, InstallAndLaunchAnswerFixedTexts) {
  testkit::FakePage page;
  auto install = page.call("install_dockapp");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.value(), "当前平台请点「打开发布页」自行下载Dockapp AI 小程序");
  auto launch = page.call("launch_dockapp");
  EXPECT_FALSE(launch.ok);
  EXPECT_EQ(launch.value(), "还没装Dockapp AI 小程序");
  EXPECT_TRUE(page.desktop->events().empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kavio
