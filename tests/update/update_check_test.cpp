// The update check against a loopback server, the health file of failed
// self-updates and the update flag.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "lib/version.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"
#include "update/update_check.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpResponse;

// Runs the update check, the failure record and the update flag against a loopback server and an
// application folder in the test home. The check tests route replies for some of these three
// sources, which are asked in this order, may write a health file, and then inspect the UpdateInfo
// that check() returns. The failure and flag tests call their functions on app_dir directly and
// look at the files left there. Since HTTPS is routed to the loopback server, its request list
// shows how far a search went.
const std::vector<std::string> kSources = {"https://one.test/kavio/version.json", "https://two.test/kavio/version.json",
                                           "https://three.test/version.json"};

class UpdateCheck : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.route_https_to(server);
    fs::create_directories(app_dir);
  }
  // The current version is pinned to 0.9.90 so that the expected comparisons do not move with the
  // build; only the last test asks for the real one.
  UpdateInfo check() { return fetch_update_info_from("0.9.90", kSources, app_dir); }
  void write_health(const std::string& text) { home.write_file("app/.kavio-update-health.json", text); }

  testkit::LoopbackServer server;
  // Built from the base class's home, which is constructed before the members of this class.
  fs::path app_dir = home.root() / "app";
};

TEST_F(UpdateCheck, NoSourceAnsweringGivesTheDefaultsAndIgnoresTheHealthFile) {
  // The target is 0.9.90, the very version that latest falls back to, so the zero count below
  // comes from no source having answered and not from a target mismatch.
  write_health(R"({"failed":3,"reason":"x","target":"0.9.90"})");
  const UpdateInfo info = check();
  const ordered_json reply = update_info_to_json(info);
  // ordered_json keeps the insertion order, so comparing the dumps checks the order of the members
  // as well as their values; parsing first drops the line breaks of the literal.
  EXPECT_EQ(reply.dump(), ordered_json::parse(R"({"current":"0.9.90","latest":"0.9.90","has_update":false,"notes":"",
      "download_url":"https://www.zeplon.cn/kavio/","history":[],"failed_attempts":0,"fail_reason":"",
      "installer_url":"https://www.zeplon.cn/kavio/","checked":false})").dump());
  EXPECT_EQ(server.requests().size(), 3u);  // every source was asked
}

// With nothing listening (the sources down, the network gone) the answer says
// it could not check, rather than naming the running version the latest.
TEST_F(UpdateCheck, NoSourceReachableIsToldApartFromUpToDate) {
  server.route("GET", kSources[0], HttpResponse::json(R"({"version":"0.9.90"})"));
  const UpdateInfo up_to_date = check();
  EXPECT_TRUE(up_to_date.checked);
  EXPECT_FALSE(up_to_date.has_update);
  EXPECT_EQ(update_info_to_json(up_to_date)["checked"], true);

  server.stop();
  const UpdateInfo unreachable = check();
  EXPECT_FALSE(unreachable.checked);
  EXPECT_FALSE(unreachable.has_update);
  EXPECT_EQ(unreachable.latest, "0.9.90");  // the other members keep their meaning
  EXPECT_EQ(update_info_to_json(unreachable)["checked"], false);
}

TEST_F(UpdateCheck, TheFirstSourceWithJsonWinsAndItsDocumentIsRead) {
  // A reply that does not parse as JSON sends the search on to the next source.
  server.route("GET", kSources[0], HttpResponse::text("<html>not json</html>"));
  // Of the four history entries two survive: the one without a version and the one with an empty
  // version are dropped, while the one whose notes are a number stays with empty notes.
  server.route("GET", kSources[1], HttpResponse::json(R"({
      "version": "0.9.92", "notes": "修复若干问题", "download_url": "https://dl.test/k.zip", "extra": 1,
      "history": [{"version": "0.9.92", "date": "2026-12-01", "notes": "n2"},
                  {"date": "2026-11-01", "notes": "no version"},
                  {"version": "", "notes": "empty"},
                  {"version": "0.9.91", "notes": 5}]})"));
  // A higher version on the last source shows that the search stops at the first JSON and does not
  // look for the newest.
  server.route("GET", kSources[2], HttpResponse::json(R"({"version":"9.9.9"})"));
  // The target equals the latest version just read, so both the count and the reason are taken
  // over.
  write_health(R"({"failed":2,"reason":"下载 Mac 更新包失败","target":"0.9.92"})");

  const UpdateInfo info = check();
  EXPECT_EQ(info.latest, "0.9.92");
  EXPECT_TRUE(info.has_update);
  EXPECT_EQ(info.notes, "修复若干问题");
  EXPECT_EQ(info.download_url, "https://dl.test/k.zip");
  EXPECT_EQ(info.installer_url, "https://www.zeplon.cn/kavio/");
  ASSERT_EQ(info.history.size(), 2u);
  EXPECT_EQ(info.history[0].version, "0.9.92");
  EXPECT_EQ(info.history[0].date, "2026-12-01");
  EXPECT_EQ(info.history[1].version, "0.9.91");
  EXPECT_EQ(info.history[1].notes, "");  // not a text
  EXPECT_EQ(info.failed_attempts, 2u);
  EXPECT_EQ(info.fail_reason, "下载 Mac 更新包失败");
  EXPECT_TRUE(info.checked);
  // The loopback server sees the host as the first part of the path, so this is how a request to
  // the third source would look.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/three.test/version.json");
}

TEST_F(UpdateCheck, JsonThatIsNoObjectStopsTheSearchAndTheHealthFileIsReadForTheCurrentVersion) {
  // An array is valid JSON, so the second source is not asked, but it holds no version and latest
  // stays 0.9.90. The health file names that version and is counted, unlike when no source
  // answers.
  server.route("GET", kSources[0], HttpResponse::json("[]"));
  server.route("GET", kSources[1], HttpResponse::json(R"({"version":"2.0"})"));
  write_health(R"({"failed":1,"reason":"r","target":"0.9.90"})");
  const UpdateInfo info = check();
  EXPECT_EQ(info.latest, "0.9.90");
  EXPECT_FALSE(info.has_update);
  EXPECT_EQ(info.failed_attempts, 1u);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheck, AHealthFileForAnotherTargetOrDamagedCountsNothing) {
  server.route("GET", kSources[0], HttpResponse::json(R"({"version":"0.9.92"})"));
  // The first file names 0.9.91 while the latest is 0.9.92, the second is not JSON, and the third
  // has the right target but a negative count and a reason that is not text.
  for (const char* health : {R"({"failed":4,"reason":"r","target":"0.9.91"})", "{not json", R"({"failed":-1,"reason":7,"target":"0.9.92"})"}) {
    write_health(health);
    const UpdateInfo info = check();
    EXPECT_EQ(info.failed_attempts, 0u) << health;
    EXPECT_EQ(info.fail_reason, "") << health;
  }
}

TEST_F(UpdateCheck, FailuresAreCountedPerTargetAndLogged) {
  record_update_failure_in(app_dir, "0.9.92", "下载 Mac 更新包失败");
  record_update_failure_in(app_dir, "0.9.92", "解压 Mac 更新包失败");
  // The second failure for the same target reads the stored 1, writes 2 and replaces the reason;
  // only the log keeps both reasons.
  EXPECT_EQ(testkit::slurp(app_dir / ".kavio-update-health.json"),
            R"({"failed":2,"reason":"解压 Mac 更新包失败","target":"0.9.92"})");
  const std::string log = testkit::slurp(topic_log_file_path("update"));
  EXPECT_NE(log.find("自动升级到 0.9.92 失败第 1 次：下载 Mac 更新包失败\n"), std::string::npos) << log;
  EXPECT_NE(log.find("自动升级到 0.9.92 失败第 2 次：解压 Mac 更新包失败\n"), std::string::npos) << log;

  // Another target starts again at 1.
  record_update_failure_in(app_dir, "0.9.93", "r");
  EXPECT_EQ(testkit::slurp(app_dir / ".kavio-update-health.json"), R"({"failed":1,"reason":"r","target":"0.9.93"})");

  // Without a folder nothing is written, not even the log line.
  record_update_failure_in(std::nullopt, "0.9.94", "nowhere");
  EXPECT_EQ(testkit::slurp(topic_log_file_path("update")).find("0.9.94"), std::string::npos);
}

TEST_F(UpdateCheck, TheUpdateFlagAnswersOnceAndClearsTheLeftovers) {
  EXPECT_FALSE(take_update_flag_in(app_dir));
  write_health(R"({"failed":1,"reason":"r","target":"0.9.91"})");
  EXPECT_FALSE(take_update_flag_in(app_dir));
  EXPECT_TRUE(fs::exists(app_dir / ".kavio-update-health.json"));  // nothing deleted without a marker

  // An empty marker is enough: its presence counts, not its content.
  home.write_file("app/.kavio-updated", "");
  home.write_file("app/.Kavio.bak.exe", "x");
  home.write_file("app/kavio-mini", "program");
  EXPECT_TRUE(take_update_flag_in(app_dir));
  // The first call removed the marker, so the same update is not announced twice.
  EXPECT_FALSE(take_update_flag_in(app_dir));
  EXPECT_FALSE(fs::exists(app_dir / ".kavio-updated"));
  EXPECT_FALSE(fs::exists(app_dir / ".kavio-update-health.json"));
  EXPECT_FALSE(fs::exists(app_dir / ".Kavio.bak.exe"));
  // The clean-up takes the marker, the health file and the backup but must leave the program
  // itself.
  EXPECT_TRUE(fs::exists(app_dir / "kavio-mini"));
  EXPECT_FALSE(take_update_flag_in(std::nullopt));
}

TEST_F(UpdateCheck, TheCurrentVersionIsTheRunningBuild) {
  // The real sources, sent to the loopback server, which knows none of them.
  const UpdateInfo info = fetch_update_info();
  EXPECT_EQ(info.current, kAppVersion);
  EXPECT_EQ(info.latest, kAppVersion);
  EXPECT_FALSE(info.checked);
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace kavio
