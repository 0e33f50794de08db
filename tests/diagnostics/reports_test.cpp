// Error and crash reports reach the maker's loopback stand-in redacted, from a
// private temporary file, and not at all once the user has switched uploads off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "diagnostics/diagnostics.hpp"
#include "host/fake_page.hpp"
#include "lib/home.hpp"
#include "lib/version.hpp"
#include "metrics/store.hpp"
#include "platform/environment.hpp"
#include "providers/user_providers.hpp"
#include "shell/shell.hpp"
#include "testkit/http_server.hpp"
#include "testkit/planted_secrets.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpRequest;
using testkit::HttpResponse;

const std::string kDeviceKey = "sk-" + std::string(64, 'c');
constexpr std::string_view kPlantedSecret = "Zq7vWm2Lp9";  // short and shapeless: known by value only
constexpr std::string_view kProviderKey = "Prov1derKeyXy";

class Reports : public testkit::HomeTest {
 protected:
  Reports() {
    // No upload of an earlier test reaches this one's server.
    wait_for_report_uploads();
    env_unset("USERNAME");
    env_set("USER", "alicewong");
    env_set("EXAMPLE_SERVICE_TOKEN", std::string(kPlantedSecret));
    home.write_file(".kavio/device.json", "{\"key\":\"" + kDeviceKey + "\"}");
    home.route_https_to(server);
    ProviderPreset provider;
    provider.id = "custom-relay";
    provider.name = "Relay";
    provider.openai_base = "https://relay.example.invalid/v1";
    provider.api_key = std::string(kProviderKey);
    EXPECT_TRUE(save_provider(provider));
  }
  ~Reports() override {
    wait_for_report_uploads();
    env_unset("EXAMPLE_SERVICE_TOKEN");
  }

  // Every bug endpoint answers `status`; the temporary file that holds the
  // body sent is noted (another upload of this process, a test's before this
  // one in the same run, may have a file of its own there meanwhile).
  void answer_all(int status) {
    for (const auto& url : bug_report_endpoints()) {
      server.route("POST", url, [this, status](const HttpRequest& request) {
        std::error_code ec;
        for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec)) {
          const auto name = it->path().filename().string();
          const fs::path body = it->path() / "body";
          if (name.starts_with(fmt::format("kavio-curl-{}-", ::getpid())) && testkit::slurp(body) == request.body) {
            std::lock_guard lock(mutex);
            seen_files.emplace_back(body, testkit::file_mode(body) & 0777);
          }
        }
        return HttpResponse::text("nope", status);
      });
    }
  }

  testkit::LoopbackServer server;
  std::mutex mutex;
  std::vector<std::pair<fs::path, unsigned>> seen_files;
};

TEST_F(Reports, APlantedKeyMailAndUserNameNeverReachTheServer) {
  answer_all(500);  // any answer counts as delivered
  const std::string detail =
      fmt::format("at /home/alicewong/x.txt for alice.wong@example.com using {} and {} and {} and {}", kDeviceKey,
                  kPlantedSecret, "sk-ant-short1", kProviderKey);
  ASSERT_TRUE(upload_bug_report({"install_failed", "装不上 alicewong", detail, {}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);  // the first endpoint took it
  EXPECT_EQ(requests[0].path, "/zeplon.cn/kavio/bug");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("x-kavio-version"), kAppVersion);
  const std::string& body = requests[0].body;
  for (std::string_view secret : {std::string_view(kDeviceKey), kPlantedSecret, std::string_view("alicewong"),
                                  std::string_view("alice.wong@example.com"), std::string_view("sk-ant-short1"), kProviderKey})
    EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
  const auto sent = nlohmann::json::parse(body);
  EXPECT_EQ(sent["summary"], "装不上 用户");
  EXPECT_EQ(sent["device"], kDeviceKey.substr(0, 12));
  EXPECT_EQ(sent["shots"], nlohmann::json::array());
  EXPECT_EQ(body.substr(0, 8), "{\"app\":\"");  // members in name order

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen_files.size(), 1u);
  EXPECT_EQ(seen_files[0].second, 0600u);
  EXPECT_FALSE(fs::exists(seen_files[0].first));  // removed after the upload
}

TEST_F(Reports, ReportErrorRecordsLocallyAndUploadsUnlessSwitchedOff) {
  answer_all(200);
  report_error("ai_diagnose_failed", "AI 诊断失败 for alicewong " + std::string(300, 'x'), "detail");
  wait_for_report_uploads();
  ASSERT_EQ(server.requests().size(), 1u);
  const auto sent = nlohmann::json::parse(server.requests()[0].body);
  EXPECT_EQ(sent["kind"], "ai_diagnose_failed");
  EXPECT_EQ(sent["summary"], "AI 诊断失败 for 用户 " + std::string(145, 'x'));  // masked, then cut to 160 characters
  const std::string events = testkit::slurp(metrics_month_file(unix_now_secs()));
  EXPECT_NE(events.find("用户"), std::string::npos) << events;
  EXPECT_EQ(events.find("alicewong"), std::string::npos) << events;

  ASSERT_TRUE(write_consent(false));
  EXPECT_FALSE(automatic_reports_enabled());
  report_error("install_failed", "again", "detail");
  wait_for_report_uploads();
  wire_diagnostics();
  crash_reporter().upload_bug_report("panic", "应用崩溃", "panicked at x.cpp:1:1");  // the crash path
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(write_consent(true));
  EXPECT_TRUE(automatic_reports_enabled());
}

// The local error event keeps the redacted summary: a header value named as
// the key reaches neither the metrics store nor the report.
TEST_F(Reports, AKeyNamedInAnErrorReachesNeitherTheEventNorTheReport) {
  answer_all(200);
  report_error("request_failed", "请求失败 x-api-key: Mk4short",
               "curl -H 'x-api-key: Mk4short' https://api.example.com");
  wait_for_report_uploads();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body.find("Mk4short"), std::string::npos) << server.requests()[0].body;
  const std::string events = testkit::slurp(metrics_month_file(unix_now_secs()));
  EXPECT_NE(events.find("x-api-key: ***"), std::string::npos) << events;
  EXPECT_EQ(events.find("Mk4short"), std::string::npos) << events;
}

// The planted-secret table, each text sent as it is (the crash path and the
// feedback send what they hold): the body that reaches the server holds none of
// the planted values.
TEST_F(Reports, NoPlantedSecretReachesTheServer) {
  answer_all(200);
  const auto cases = testkit::planted_secrets();
  std::size_t held = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(upload_bug_report({"install_failed", c.text, "出错时的输出：\n" + c.text, {}})) << c.shape;
    const auto sent = testkit::masked_whole(c, server.requests().back().body);
    EXPECT_TRUE(sent) << "sent";
    held += sent ? 1 : 0;
  }
  EXPECT_EQ(server.requests().size(), cases.size());
  EXPECT_EQ(held, cases.size());
}

// The page's bug report, as the page sends it: the kept record (the crash
// history, the crash log and the error event) and the report it uploads hold
// none of the planted values.
TEST_F(Reports, NoPlantedSecretReachesTheBugRecordOrItsUpload) {
  static std::once_flag wired;
  std::call_once(wired, [] { wire_shell(); });
  wire_diagnostics();
  answer_all(200);
  testkit::FakePage page;
  const auto cases = testkit::planted_secrets();
  std::size_t record_held = 0, upload_held = 0;
  for (const auto& c : cases) {
    const std::size_t before = server.requests().size();
    const auto reply = page.call("report_bug", {{"kind", "page_error"}, {"summary", c.text}, {"detail", "页面出错：\n" + c.text}});
    ASSERT_TRUE(reply.ok) << reply.value_text;
    wait_for_report_uploads();
    const auto history = read_crash_history(logs_dir());
    ASSERT_FALSE(history.empty()) << c.shape;
    const std::string record = history.back().dump() + testkit::slurp(logs_dir() / "crash.log") +
                               testkit::slurp(metrics_month_file(unix_now_secs()));
    const auto kept = testkit::masked_whole(c, record);
    EXPECT_TRUE(kept) << "kept";
    record_held += kept ? 1 : 0;
    ASSERT_EQ(server.requests().size(), before + 1) << c.shape;
    const auto sent = testkit::masked_whole(c, server.requests().back().body);
    EXPECT_TRUE(sent) << "sent";
    upload_held += sent ? 1 : 0;
  }
  EXPECT_EQ(record_held, cases.size());
  EXPECT_EQ(upload_held, cases.size());
}

TEST_F(Reports, EveryEndpointIsTriedWhenCurlFails) {
  server.stop();  // nothing listens: each curl run fails
  auto r = upload_bug_report({"panic", "应用崩溃", "boom", {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl 退出码 ")) << r.error();
  std::error_code ec;
  for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec))
    EXPECT_FALSE(it->path().filename().string().starts_with(fmt::format("kavio-curl-{}-", ::getpid())));
}

}  // namespace
}  // namespace kavio
