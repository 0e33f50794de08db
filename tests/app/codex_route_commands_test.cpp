// The Codex zone's and the OpenClaw home's commands, called as the page calls
// them: the body registered under the command's name, arguments as JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/wiring.hpp"
#include "host/commands.hpp"
#include "host/fake_page.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::call_body;
using testkit::slurp;
namespace fs = std::filesystem;

// Each test calls command bodies in process and then checks both the reply and the files left in
// the temporary home. CODEX_HOME points into that home, so the route commands edit a throwaway
// Codex config instead of the user's own.
class CodexRouteCommandsTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Registers the bodies that call_body looks up by name, so it has to run before a test makes
    // its first call.
    wire_modules();
    ::setenv("CODEX_HOME", (home.root() / "codex-sandbox").c_str(), 1);
  }
  // The environment belongs to the whole process: without this, a later test in the same binary
  // would see a directory of this test's home.
  void TearDown() override { ::unsetenv("CODEX_HOME"); }
};

// Covers three ways a route can be wrong: an object without `model`, a `model` that is the number
// 7, and a bare string where an object belongs.
TEST_F(CodexRouteCommandsTest, StartRefusesAnInvalidRouteBeforeAnyWork) {
  struct Case {
    json route;
    std::string error;
  } cases[] = {
      {{{"kind", "custom"}, {"label", "no model"}},
       "invalid args `route` for command `codex_proxy_start`: 缺少 `model`"},
      {{{"model", 7}}, "invalid args `route` for command `codex_proxy_start`: `model` 应为文本"},
      {"custom", "invalid args `route` for command `codex_proxy_start`: 路由应为对象"},
  };
  for (const auto& c : cases) {
    auto r = call_body("codex_proxy_start", {{"route", c.route}});
    ASSERT_FALSE(r) << c.route;
    EXPECT_EQ(r.error(), c.error);
  }
  // Checked once after all the refusals: if the body wrote the config or the route record before
  // validating, one of these files would exist.
  EXPECT_FALSE(fs::exists(home.root() / "codex-sandbox" / "config.toml"));
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "codex-route.json"));
}

TEST_F(CodexRouteCommandsTest, StartStatusStopOfTheDefaultRoute) {
  auto started = call_body("codex_proxy_start", {{"route", nullptr}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["direct"], true);
  EXPECT_EQ((*started)["model"], "deepseek-v4-flash-codex");
  auto status = call_body("codex_proxy_status");
  ASSERT_TRUE(status);
  // The default route answers `direct` true and still counts as `on_proxy`, so the two flags are
  // not opposites.
  EXPECT_EQ((*status)["on_proxy"], true);
  EXPECT_EQ((*status)["running"], true);
  // The whole reply is compared, so a stop with nothing to report must not add `note` or `notes`.
  EXPECT_EQ(*call_body("codex_proxy_stop"), (json{{"running", false}}));
  EXPECT_EQ((*call_body("codex_proxy_status"))["on_proxy"], false);
}

// A stop that could not give back what the route replaced says so: the note
// as before, and the same as a switch's warning note.
TEST_F(CodexRouteCommandsTest, StopTellsWhatCouldNotComeBack) {
  const fs::path codex = home.root() / "codex-sandbox";
  home.write_file("codex-sandbox/config.toml", "model = \"o3\"\nmodel_provider = \"mine\"\n");
  ASSERT_TRUE(call_body("codex_proxy_start", {{"route", nullptr}}));
  // The record and every backup gone: nothing says what the user had.
  fs::remove_all(home.root() / ".kavio");
  // The backups sit beside config.toml and share its name as a prefix. Matching up to "kavio-"
  // removes them and leaves the live config.toml in place for the stop to work on.
  for (const auto& e : fs::directory_iterator(codex)) {
    if (e.path().filename().string().starts_with("config.toml.kavio-")) fs::remove(e.path());
  }
  auto stopped = call_body("codex_proxy_stop");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["running"], false);
  // A missing `note` reads as the empty string, so the search below fails the test instead of
  // throwing.
  const std::string note = stopped->value("note", "");
  EXPECT_NE(note.find("没法还原"), std::string::npos) << stopped->dump();
  EXPECT_EQ((*stopped)["notes"], json::array({{{"kind", "not_restored"}, {"text", note}, {"warning", true}}}));
}

TEST_F(CodexRouteCommandsTest, PrepareOpenclawHomeKeepsOtherSettings) {
  const fs::path file = home.root() / ".kavio" / "openclaw" / "openclaw.json";
  home.write_file(".kavio/openclaw/openclaw.json",
                  R"({"agents":{"x":1},"gateway":{"mode":"remote","auth":{"token":"old"},"port":1}})");
  ASSERT_TRUE(call_body("prepare_openclaw_home"));
  auto doc = json::parse(slurp(file));
  // Only the token changes: "old" is replaced, while `mode` stays "remote" and `port` stays 1.
  EXPECT_EQ(doc["gateway"], (json{{"mode", "remote"}, {"auth", {{"token", "qorvi"}}}, {"port", 1}}));
  EXPECT_EQ(doc["agents"], (json{{"x", 1}}));
  EXPECT_EQ(*call_body("openclaw_webui_url"), "http://127.0.0.1:18789/#token=qorvi");

  // A file that does not parse is replaced, but what it held is kept beside it.
  home.write_file(".kavio/openclaw/openclaw.json", "{broken");
  auto reply = call_body("prepare_openclaw_home");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  // With nothing readable to keep, the file is built anew and `mode` becomes "local"; above, an
  // existing mode was left alone.
  EXPECT_EQ(json::parse(slurp(file)), (json{{"gateway", {{"mode", "local"}, {"auth", {{"token", "qorvi"}}}}}}));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with("openclaw.json.kavio-unreadable.")) {
      kept.push_back(slurp(entry.path()));
    }
  }
  // Comparing the whole list demands exactly one kept copy, with the broken text unchanged.
  EXPECT_EQ(kept, std::vector<std::string>{"{broken"});
}

TEST_F(CodexRouteCommandsTest, WebuiUrlFallsBackToTheFixedToken) {
  struct Case {
    std::string file;
    std::string url;
  } cases[] = {
      {R"({"gateway":{"auth":{"token":"abc"}}})", "http://127.0.0.1:18789/#token=abc"},
      {R"({"gateway":{"auth":{"token":""}}})", "http://127.0.0.1:18789/#token=qorvi"},
      {R"({"gateway":{"auth":{"token":5}}})", "http://127.0.0.1:18789/#token=qorvi"},
      {"not json", "http://127.0.0.1:18789/#token=qorvi"},
  };
  // The same file is rewritten for each case, so the URL must follow what is on disk at the time
  // of the call. An empty token, a number and unparsable text all lead to the fixed token.
  for (const auto& c : cases) {
    home.write_file(".kavio/openclaw/openclaw.json", c.file);
    EXPECT_EQ(*call_body("openclaw_webui_url"), c.url) << c.file;
  }
}

}  // namespace
}  // namespace kavio
