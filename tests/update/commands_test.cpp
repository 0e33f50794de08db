// The page's update commands through their registered bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "lib/version.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"
#include "update/commands.hpp"
#include "update/update_check.hpp"

namespace kavio {
namespace {

// Calls the page's update commands by name and checks the answers they give. SetUp runs
// wire_update before each test, so the bodies are registered by the time testkit::call_body looks
// for them. Only check_update gets a loopback server here, and its route has to be in place before
// the call.
class UpdateCommands : public testkit::HomeTest {
 protected:
  void SetUp() override { wire_update(); }
};

TEST_F(UpdateCommands, ReinstallLatestIsAlwaysRefused) {
  auto r = testkit::call_body("reinstall_latest");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "当前平台请到下载页手动获取新版");
}

// The keys are gathered by walking the record, so the comparison fixes their order as well as
// their names.
TEST_F(UpdateCommands, CheckUpdateAsksThePublishedVersionAndAnswersTheRecordInOrder) {
  testkit::LoopbackServer server;
  home.route_https_to(server);
  server.route("GET", std::string(kVersionSourceUrls[0]), testkit::HttpResponse::json(R"({"version":"0.99.1","notes":"新版"})"));
  auto r = testkit::call_body("check_update");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "latest", "has_update", "notes", "download_url", "history",
                                            "failed_attempts", "fail_reason", "installer_url", "checked"}));
  EXPECT_EQ((*r)["checked"], true);
  EXPECT_EQ((*r)["current"], kAppVersion);
  EXPECT_EQ((*r)["latest"], "0.99.1");
  EXPECT_EQ((*r)["has_update"], true);
  EXPECT_EQ((*r)["notes"], "新版");
  // One request shows that the first source's answer was enough. The host of the https address
  // turns up as the first segment of the loopback path.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/zeplon.cn/kavio/version.json");
}

TEST_F(UpdateCommands, TakeUpdateFlagIsFalseWithoutAnAppliedUpdate) {
  // The test program's own folder holds no marker (it is only read here).
  auto r = testkit::call_body("take_update_flag");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, false);
}

}  // namespace
}  // namespace kavio
