// The feedback page's commands: pasted screenshots stored under names of their
// own (never one over another), the report sent to the loopback stand-in, the
// folder handed to the desktop opener; and remote assistance, which on this
// platform only refuses to start, with its status, stop and audit folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/remote_assist.hpp"
#include "host/fake_page.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/environment.hpp"
#include "testkit/expected_error.hpp"
#include "testkit/http_server.hpp"
#include "testkit/planted_secrets.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::HttpResponse;

std::string data_url(std::string_view mime, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", mime, base64_encode(bytes));
}

class Feedback : public testkit::HomeTest {
 protected:
  Feedback() { wire_diagnostics(); }
  // The desktop opener's helper, noting what it was asked to open.
  fs::path fake_opener() {
    const fs::path record = home.root() / "opened.txt";
    home.write_program("xdg-open", "echo \"$1\" >> '" + record.string() + "'");
    return record;
  }
  testkit::ScopedEnv path{"PATH", home.bin_dir().string() + ":/usr/bin:/bin"};
  // The remote assistance's audit folder is made in the temporary folder: this
  // test's own, not the machine's.
  testkit::ScopedEnv tmp{"TMPDIR", [this] {
                           const fs::path dir = home.root() / "tmp";
                           fs::create_directories(dir);
                           return dir.string();
                         }()};
  testkit::FakePage page;
};

TEST_F(Feedback, PastedShotsAreCheckedAndStored) {
  struct Case {
    std::string url, error;
  } refused[] = {
      {"image/png;base64,AAAA", "不是有效的图片数据"},
      {"data:image/png,AAAA", "不是有效的图片数据"},
      {"data:text/plain;base64,AAAA", "只支持粘贴图片"},
      {"data:image/png;base64,ab-_", "图片数据损坏（非法 base64）"},
      {"data:image/png;base64, == \n", "图片数据为空"},
      {data_url("image/png", std::string(kFeedbackShotMaxBytes + 1, 'x')), "图片太大（超过 10MB），请压缩后再试"},
  };
  for (const auto& c : refused) EXPECT_EQ(testkit::error_text(save_feedback_shot(c.url, 5)), c.error) << c.url.substr(0, 40);

  struct Stored {
    std::string mime, name;
  } stored[] = {{"image/png", "shot-5.png"},        {"image/jpeg", "shot-5.jpg"}, {"image/gif", "shot-5.gif"},
                {"image/webp", "shot-5.webp"},      {"image/bmp", "shot-5-1.png"}, {"image/svg+xml", "shot-5-2.png"}};
  for (const auto& s : stored) {
    auto path = save_feedback_shot(data_url(s.mime, "pic:" + s.mime), 5);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, feedback_dir() / s.name);
    EXPECT_EQ(testkit::slurp(*path), "pic:" + s.mime);
  }
  // Lines and "=" inside the payload are skipped; exactly 10 MiB is accepted.
  auto broken = save_feedback_shot("data:image/png;base64,aGVs\r\nbG8g\td29y==bGQ=", 6);
  ASSERT_TRUE(broken);
  EXPECT_EQ(testkit::slurp(*broken), "hello world");
  EXPECT_TRUE(save_feedback_shot(data_url("image/png", std::string(kFeedbackShotMaxBytes, 'x')), 7));

  auto reply = page.call("save_feedback_shot", {{"dataUrl", data_url("image/png", "p")}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_TRUE(reply.value().get<std::string>().starts_with((feedback_dir() / "shot-").string()));
}

TEST_F(Feedback, ShotsOfOneMillisecondNeverOverwriteEachOther) {
  constexpr int kPastes = 16;
  std::vector<std::thread> threads;
  std::vector<std::expected<fs::path, std::string>> paths(kPastes, std::unexpected(std::string("not run")));
  for (int i = 0; i < kPastes; ++i)
    threads.emplace_back([&, i] { paths[i] = save_feedback_shot(data_url("image/png", fmt::format("paste {}", i)), 42); });
  for (auto& t : threads) t.join();
  std::set<fs::path> names;
  for (int i = 0; i < kPastes; ++i) {
    ASSERT_TRUE(paths[i]) << paths[i].error();
    names.insert(*paths[i]);
    EXPECT_EQ(testkit::slurp(*paths[i]), fmt::format("paste {}", i));  // each file holds its own paste
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kPastes));
  EXPECT_TRUE(names.contains(feedback_dir() / "shot-42.png"));
  EXPECT_TRUE(names.contains(feedback_dir() / "shot-42-15.png"));
}

TEST_F(Feedback, SubmittedReportIsRedactedAndCarriesTheShotData) {
  testkit::LoopbackServer server;
  home.route_https_to(server);
  server.route("POST", bug_report_endpoints()[0], HttpResponse::json("{\"ok\":true}"));
  env_set("USER", "alicewong");
  env_unset("USERNAME");

  auto reply = page.call("submit_feedback", {{"message", " \n\t "}, {"includeDiagnostics", true}});
  EXPECT_EQ(reply.value(), "请先写一句你遇到的问题或建议");
  EXPECT_TRUE(server.requests().empty());

  reply = page.call("submit_feedback", {{"message", "  装不上 claude\r\n第二行 alice@example.com  "},
                                        {"includeDiagnostics", false},
                                        {"shots", {"/home/alicewong/.kavio/feedback/shot-1.png"}},
                                        {"shotData", {"/9j/4AAQ", "iVBORw0"}}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), "反馈已提交，谢谢！我们会尽快查看。");
  ASSERT_EQ(server.requests().size(), 1u);
  json sent = json::parse(server.requests()[0].body);
  EXPECT_EQ(sent["kind"], "user_feedback");
  EXPECT_EQ(sent["summary"], "装不上 claude");
  EXPECT_EQ(sent["detail"],
            "【用户反馈】\n装不上 claude\r\n第二行 ***@***\n"
            "\n【用户附了 1 张截图（在客户机本地，需要时请向用户索取）】\n- /home/用户/.kavio/feedback/shot-1.png\n");
  EXPECT_EQ(sent["shots"], json::array({"/9j/4AAQ", "iVBORw0"}));

  // Diagnostics follow after one empty line; missing lists count as empty.
  reply = page.call("submit_feedback", {{"message", "卡住了"}, {"includeDiagnostics", true}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  sent = json::parse(server.requests().back().body);
  EXPECT_TRUE(sent["detail"].get<std::string>().starts_with("【用户反馈】\n卡住了\n\n== Kavio 诊断（已脱敏）==\n"));
  EXPECT_EQ(sent["shots"], json::array());

  server.stop();
  reply = page.call("submit_feedback", {{"message", "x"}, {"includeDiagnostics", false}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value().get<std::string>().starts_with("提交失败（网络不通？可改用邮件反馈）：curl 退出码 "));
}

// The planted-secret table as feedback messages: the report built from each
// (what the page's submit sends) and the body that reaches the server hold
// none of the planted values.
TEST_F(Feedback, NoPlantedSecretReachesTheFeedbackRecordOrTheServer) {
  testkit::LoopbackServer server;
  home.route_https_to(server);
  server.route("POST", bug_report_endpoints()[0], HttpResponse::json("{\"ok\":true}"));
  const auto cases = testkit::planted_secrets();
  std::size_t record_held = 0, upload_held = 0;
  for (const auto& c : cases) {
    const std::string message = "装不上，日志里有这段：\n" + c.text;
    auto report = build_feedback_report(message, false, {});
    ASSERT_TRUE(report) << report.error();
    const auto kept = testkit::masked_whole(c, report->summary + "\n" + report->detail);
    EXPECT_TRUE(kept) << "kept";
    record_held += kept ? 1 : 0;

    const auto reply = page.call("submit_feedback", {{"message", message}, {"includeDiagnostics", false}});
    ASSERT_TRUE(reply.ok) << reply.value_text;
    const auto sent = testkit::masked_whole(c, server.requests().back().body);
    EXPECT_TRUE(sent) << "sent";
    upload_held += sent ? 1 : 0;
  }
  EXPECT_EQ(server.requests().size(), cases.size());
  EXPECT_EQ(record_held, cases.size());
  EXPECT_EQ(upload_held, cases.size());
}

TEST(FeedbackSummary, LongFirstLinesAreCut) {
  testkit::TempHome home;
  std::string line;
  for (int i = 0; i < 200; ++i) line += "错";
  auto report = build_feedback_report(line, false, {});
  ASSERT_TRUE(report);
  std::string expected;
  for (int i = 0; i < 159; ++i) expected += "错";
  EXPECT_EQ(report->summary, expected + "…");
  const std::string ascii(160, 'a');
  EXPECT_EQ(build_feedback_report(ascii + "\nmore", false, {})->summary, ascii);
  // The detail keeps its first 10240 characters.
  const std::string detail = build_feedback_report(std::string(20000, 'b'), false, {})->detail;
  EXPECT_EQ(detail, "【用户反馈】\n" + std::string(10240 - 7, 'b'));
}

TEST_F(Feedback, FoldersGoThroughTheDesktopOpener) {
  const fs::path record = fake_opener();
  auto reply = page.call("open_feedback_shots_dir");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_TRUE(fs::is_directory(feedback_dir()));
  for (int i = 0; i < 2; ++i) {
    reply = page.call("remote_assist_open_audit");
    ASSERT_TRUE(reply.ok) << reply.value_text;
    EXPECT_TRUE(reply.value().is_null());
  }
  EXPECT_TRUE(fs::is_directory(remote_assist_audit_dir()));
  const std::string audit = remote_assist_audit_dir().string();
  ASSERT_TRUE(testkit::wait_until([&] { return testkit::slurp(record).size() >= feedback_dir().string().size() + 2 * audit.size() + 3; }));
  // The openers run on their own, so their lines may land in any order.
  std::multiset<std::string> opened;
  std::istringstream lines(testkit::slurp(record));
  for (std::string line; std::getline(lines, line);) opened.insert(line);
  EXPECT_EQ(opened, (std::multiset<std::string>{feedback_dir().string(), audit, audit}));

  env_set("PATH", (home.root() / "empty").string());
  reply = page.call("remote_assist_open_audit");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value().get<std::string>().starts_with("打开目录失败: ")) << reply.value_text;
  reply = page.call("open_feedback_shots_dir");
  EXPECT_TRUE(reply.value().get<std::string>().starts_with("打开文件夹失败：")) << reply.value_text;
}

TEST_F(Feedback, RemoteAssistanceRefusesToStartAndItsSlotStaysEmpty) {
  const auto idle = nlohmann::ordered_json::parse(fmt::format(R"({{"running":false,"device_id":null,"remaining_secs":null,"audit_log":{},"supported":false}})",
                                            json(remote_assist_audit_dir().string()).dump()));
  EXPECT_TRUE(remote_assist_audit_dir().string().ends_with("/vantor/sessions"));
  auto reply = page.call("remote_assist_status");
  EXPECT_EQ(reply.value_text, idle.dump());
  reply = page.call("remote_assist_start");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), std::string(kRemoteAssistUnsupported));
  EXPECT_EQ(page.call("remote_assist_status").value_text, idle.dump());
  reply = page.call("remote_assist_stop");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value().is_null());
}

TEST(RemoteAssistSlot, SessionsEndByExitTimeLimitOrStop) {
  auto agent = [] {
    auto child = spawn(Command("sleep", {"30"}));
    EXPECT_TRUE(child);
    return std::move(*child);
  };
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));

  detail::place_assist_session({"123 456 789", agent(), now - 100});
  auto status = remote_assist_snapshot();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.device_id, "123 456 789");
  ASSERT_TRUE(status.remaining_secs);
  EXPECT_GE(*status.remaining_secs, 7098u);
  EXPECT_LE(*status.remaining_secs, 7100u);
  ASSERT_TRUE(stop_remote_assist());
  EXPECT_FALSE(remote_assist_snapshot().running);

  Child expired = agent();
  const pid_t pid = expired.pid();
  detail::place_assist_session({"1", std::move(expired), now - kAssistSessionSecs});
  EXPECT_FALSE(remote_assist_snapshot().running);
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped

  auto quick = spawn(Command("true"));
  ASSERT_TRUE(quick);
  quick->wait();
  detail::place_assist_session({"2", std::move(*quick), now});
  EXPECT_FALSE(remote_assist_snapshot().running);
  EXPECT_TRUE(stop_remote_assist());  // the slot was emptied
}

}  // namespace
}  // namespace kavio
