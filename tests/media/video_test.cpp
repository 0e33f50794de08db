// Video generation against a loopback server playing the cloud's task API
// (submit, poll, download of a real MP4), the video history and the page's
// video commands.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "image/image_test_support.hpp"
#include "lib/clock.hpp"
#include "media/media.hpp"
#include "media/media_test_support.hpp"
#include "platform/save_dialog.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::slurp;
using namespace mediatest;
using imagetest::kKey;
using imagetest::requests_to;

// The defaults describe a successful MP4 reply, so a caller names a type or status only when the
// test is about a wrong one.
HttpResponse video_response(std::string body, const std::string& type = "video/mp4", int status = 200) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", type}};
  r.body = std::move(body);
  return r;
}

// Gives each test its own home folder, loopback server and fake page. Submissions, polls and
// downloads all reach the same server, so a test routes addresses first, then calls the page or
// the library, and afterwards reads what was requested or stored.
class VideoTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_media();
    // The page commands take no key argument; the one stored here is what they later send as the
    // bearer token.
    imagetest::give_device_key(home);
    home.route_https_to(server);
    set_current_app(page.app);
    // Each reading moves the clock on by one millisecond, so ids taken from it are large and
    // increasing. The lambda holds this fixture, which is why TearDown has to remove it.
    set_wall_clock([this] { return now_ms++; });
    // Four polls and three download attempts are the limits the tests count against, with pauses
    // short enough to run through them. The previous timing comes back from the call and is kept
    // for TearDown.
    saved_timing_ = set_video_timing({.max_polls = 4,
                                      .poll_pause = std::chrono::milliseconds(10),
                                      .download_attempts = 3,
                                      .download_pause = std::chrono::milliseconds(10)});
    mp4 = make_mp4(home.root());
  }
  // Clock, timing and save dialog are set process-wide and would outlive the test. The clock and
  // the dialog may also hold references to the fixture or to a test's locals, so they must not
  // survive it.
  void TearDown() override {
    set_wall_clock({});
    set_video_timing(saved_timing_);
    set_save_dialog({});
  }
  // The task answers these poll replies in turn, the last one for ever.
  void script_task(const std::string& task, std::vector<std::string> replies) {
    // The counter is shared, so copies of the handler go on counting together, and atomic, as
    // requests may be answered on another thread. With two replies the indexes run 0, 1, 1, 1. The
    // list must not be empty: size() - 1 would wrap and index 0 would be read from nothing.
    auto polls = std::make_shared<std::atomic<std::size_t>>(0);
    server.route("GET", status_url(task), [replies, polls](const HttpRequest&) {
      std::size_t n = (*polls)++;
      return HttpResponse::json(replies[std::min(n, replies.size() - 1)]);
    });
  }

  testkit::LoopbackServer server;
  testkit::FakePage page;
  std::int64_t now_ms = 1700000000000;
  std::string mp4;
  VideoTiming saved_timing_;
};

TEST_F(VideoTest, TheSubmissionCarriesThePictureAsADataUrlOrAddress) {
  server.route("POST", kSubmit, HttpResponse::json(R"({"task_id":"t1"})"));
  struct Case {
    std::optional<std::string> image;
    std::optional<std::string> sent;
  };
  // No picture and a blank one both leave the field out. An address is trimmed, a data URL passes
  // unchanged, and bare base64 is taken as PNG: "iVBORw0" becomes "data:image/png;base64,iVBORw0".
  for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"   ", std::nullopt},
                        Case{" https://x.example/a.png ", "https://x.example/a.png"},
                        Case{"data:image/jpeg;base64,AAAA", "data:image/jpeg;base64,AAAA"},
                        Case{"iVBORw0", "data:image/png;base64,iVBORw0"}}) {
    auto task = create_video_task(kKey, "m1", " 海浪 ", c.image);
    // value_or turns a failed submission into a plain mismatch with "?" instead of reading a value
    // that is not there.
    ASSERT_EQ(task.value_or("?"), "t1");
    const auto request = server.requests().back();
    json body = json::parse(request.body);
    // Unlike the picture, the prompt keeps its surrounding spaces.
    EXPECT_EQ(body["prompt"], " 海浪 ");
    EXPECT_EQ(body["model"], "m1");
    // Without a picture the key has to be absent altogether, not null or empty.
    EXPECT_EQ(body.contains("image_url"), c.sent.has_value());
    if (c.sent) EXPECT_EQ(body["image_url"], *c.sent);
    EXPECT_EQ(request.headers.at("authorization"), "Bearer " + kKey);
  }
  // The default model depends on whether there is a picture, and a blank string counts as none,
  // just as in the submission.
  EXPECT_EQ(default_video_model(std::nullopt), "wanx2.1-t2v-turbo");
  EXPECT_EQ(default_video_model(std::string("  ")), "wanx2.1-t2v-turbo");
  EXPECT_EQ(default_video_model(std::string("https://x/a.png")), "dreamina-seedance-2-0");
}

TEST_F(VideoTest, SubmissionRepliesAreReadForTheTaskIdOrTheReason) {
  struct Case {
    std::string reply;
    std::string outcome;  // the task id, or the start of the error
  };
  // "id" stands in only when task_id is missing: a task_id of the wrong type is an error even with
  // an "id" beside it. A "code" of "success" is no failure. Amounts lose their trailing zeros, so
  // 12.50 is shown as 12.5 and 3.00 as 3, and without amounts the shorter sentence is used.
  const std::vector<Case> cases = {
      {R"({"id":"only-id"})", "only-id"},
      {R"({"code":"success","task_id":"t"})", "t"},
      {R"({"task_id":5,"id":"ignored"})", "提交响应缺少 task_id："},
      {R"({"code":"E1","message":"quota is not enough, need quota: 12.50, remain quota: 3.00"})",
       "余额不足：AI 视频成本较高，本条约需 ¥12.5，当前余额 ¥3。"},
      {R"({"code":"E1","message":"quota is not enough"})", "余额不足：AI 视频成本较高。"},
      {R"({"error":{"message":"task failed"}})", "视频生成失败（上游偶发"},
      {"<html>oops</html>", "响应不是 JSON：<html>oops</html>"},
  };
  for (const auto& c : cases) {
    server.route("POST", kSubmit, HttpResponse::json(c.reply));
    auto task = create_video_task(kKey, "m", "p", std::nullopt);
    // Task id and error are folded into one string so that both kinds of case share a single
    // prefix check; long messages need only their start in the table.
    const std::string got = task ? *task : task.error();
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.reply << " -> " << got;
  }
  // The count is taken before the two calls with a blank key and a blank prompt, to show that both
  // are refused before anything is sent.
  const auto sent = server.requests().size();
  EXPECT_EQ(create_video_task(" ", "m", "p", std::nullopt).error(), "缺少 API Key（请先充值开通zeplon云）");
  EXPECT_EQ(create_video_task(kKey, "m", "  ", std::nullopt).error(),
            "请先输入视频画面描述（图生视频也要写：希望首帧怎么动）");
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(VideoTest, AGenerationPollsReportsProgressAndDownloadsTheVideo) {
  server.route("POST", kSubmit, HttpResponse::json(R"({"task_id":"t-ok"})"));
  // An unreadable reply must not end the polling. The others vary what the parser has to accept:
  // fields at the top or under "data", progress as the number 42 or the text "60%", and a status
  // in mixed case. The result comes with the fourth poll, the last one the timing allows.
  script_task("t-ok", {"not json", R"({"data":{"status":"queued","progress":42}})",
                       R"({"status":"running","progress":"60%"})",
                       R"({"data":{"status":"Succeeded","result_url":"https://api.zeplon.com/files/v.mp4"}})"});
  // Only the .cn address is routed, while the task names the .com one, so the download succeeds
  // only if the host is rewritten first.
  server.route("GET", "https://api.zeplon.cn/files/v.mp4", video_response(mp4));

  auto reply = page.call("generate_video", {{"prompt", "海浪"}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  // The command answers with the record's id, which also names the video file and marks the
  // progress events.
  const auto id = reply.value().get<std::uint64_t>();

  std::vector<std::string> seen;
  for (const auto& e : page.desktop->events()) {
    if (e.name != "kavio:video_progress") continue;
    json p = e.payload();
    EXPECT_EQ(p["id"], id);
    seen.push_back(p["phase"].get<std::string>() + " " + p["progress"].get<std::string>());
  }
  // Phase and progress are joined by a space; the final event has an empty progress, hence "done "
  // with the space at the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"running 0%", "running 42%", "running 60%", "done "}));
  EXPECT_EQ(json::parse(requests_to(server, "/api.zeplon.cn/v1/video/generations").back().body)["model"], "wanx2.1-t2v-turbo");

  // The alternate host became the API host, so the key went along.
  auto downloads = requests_to(server, "/api.zeplon.cn/files/v.mp4");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].headers["authorization"], "Bearer " + kKey);

  const fs::path file = video_dir() / (std::to_string(id) + ".mp4");
  EXPECT_EQ(slurp(file), mp4);
  EXPECT_EQ(testkit::file_mode(file), 0644u);
  auto listed = page.call("list_video_history").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "done");
  EXPECT_EQ(listed[0]["have_video"], true);
  EXPECT_EQ(listed[0]["task_id"], "t-ok");
  // The page learns from have_video that there is a file, not what it is called; read_video gives
  // the path.
  EXPECT_FALSE(listed[0].contains("file"));
  EXPECT_EQ(page.call("read_video", {{"id", id}}).value(), file.string());
}

TEST_F(VideoTest, TheKeyGoesOnlyToTheCloudsOwnHost) {
  struct Case {
    std::string url;
    bool cloud;
  };
  // Scheme and host are compared without regard to case, and an explicit :443 is the same as none.
  // Plain http does not count. Text before an "@" is user information, so the host there is
  // evil.example; a longer host name or an address inside the query does not match either.
  for (const Case& c : {Case{"https://api.zeplon.cn/v.mp4", true}, Case{"HTTPS://API.ZEPLON.CN:443/v.mp4", true},
                        Case{"http://api.zeplon.cn/v.mp4", false}, Case{"https://cdn.example.net/v.mp4", false},
                        Case{"https://api.zeplon.cn@evil.example/v.mp4", false},
                        Case{"https://api.zeplon.cn.evil.example/v.mp4", false},
                        Case{"https://evil.example/?u=https://api.zeplon.cn/", false}, Case{"not a url", false}}) {
    EXPECT_EQ(url_is_cloud_api(c.url), c.cloud) << c.url;
  }
  // Both occurrences are rewritten, the one inside the query too.
  EXPECT_EQ(video_download_url("https://api.zeplon.com/a?x=https://api.zeplon.com/b"),
            "https://api.zeplon.cn/a?x=https://api.zeplon.cn/b");

  server.route("POST", kSubmit, HttpResponse::json(R"({"task_id":"t-cdn"})"));
  script_task("t-cdn", {R"({"status":"SUCCESS","result_url":"https://cdn.example.net/v.mp4"})"});
  // A generic content type is accepted as long as the body is a video.
  server.route("GET", "https://cdn.example.net/v.mp4", video_response(mp4, "application/octet-stream"));
  auto reply = page.call("generate_video", {{"prompt", "海浪"}, {"image", "https://x.example/first.png"}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  auto downloads = requests_to(server, "/cdn.example.net/v.mp4");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_FALSE(downloads[0].headers.contains("authorization"));
  // The call named no model, so the first-frame picture decided which default was used.
  EXPECT_EQ(json::parse(requests_to(server, "/api.zeplon.cn/v1/video/generations").back().body)["model"],
            "dreamina-seedance-2-0");
}

TEST_F(VideoTest, FailedTimedOutAndAddresslessTasksEndAsTheHistorySays) {
  struct Case {
    std::string task;
    std::vector<std::string> polls;
    std::string error;
    std::string status;
  };
  // "done" is not among the statuses that end a task, so t-slow uses up its four polls and times
  // out; the 20 minutes in the message are fixed text, whatever the timing. A finished task
  // without an address stays "running", which is what lets it be resumed.
  const std::vector<Case> cases = {
      {"t-fail", {R"({"status":"FAILED","fail_reason":"task failed"})"}, "视频生成失败（上游偶发", "failed"},
      {"t-cancel", {R"({"status":"CANCELLED"})"}, "视频生成失败（上游偶发", "failed"},
      {"t-slow", {R"({"status":"done"})"}, "视频生成超时（20 分钟未完成）", "failed"},
      {"t-nourl", {R"({"status":"COMPLETED"})"}, "任务成功但缺少视频地址", "running"},
  };
  for (const auto& c : cases) {
    server.route("POST", kSubmit, HttpResponse::json(json{{"task_id", c.task}}.dump()));
    script_task(c.task, c.polls);
    auto reply = page.call("generate_video", {{"prompt", "p"}, {"model", "m"}});
    ASSERT_FALSE(reply.ok) << c.task;
    const std::string error = reply.value().get<std::string>();
    EXPECT_TRUE(error.starts_with(c.error)) << c.task << ": " << error;
    // The newest record comes first, so front() is the one this round created.
    const auto record = load_video_history().items.front();
    EXPECT_EQ(record.task_id, c.task);
    EXPECT_EQ(record.status, c.status) << c.task;
    // For t-nourl the page gets an error while the record stores none, because that task is not
    // over.
    EXPECT_EQ(record.error.has_value(), c.status == "failed");
    EXPECT_FALSE(record.file);
  }
  // The task without an address is polled again on resume.
  const auto running = load_video_history().items.front();
  // Routing the task again replaces its replies and starts a fresh count.
  script_task("t-nourl", {R"({"status":"COMPLETED","result_url":"https://api.zeplon.cn/r.mp4"})"});
  server.route("GET", "https://api.zeplon.cn/r.mp4", video_response(mp4));
  auto resumed = page.call("resume_video", {{"id", running.id}});
  ASSERT_TRUE(resumed.ok) << resumed.value_text;
  // Resuming finishes the existing record under its old id and does not add another.
  EXPECT_EQ(resumed.value(), running.id);
  EXPECT_EQ(load_video_history().items.front().status, "done");
  // Ids here come from the fixture's clock, so 1 can never belong to a record.
  EXPECT_EQ(page.call("resume_video", {{"id", 1}}).value(), "找不到该视频任务");
}

TEST_F(VideoTest, DownloadsAreCheckedForStatusSizeAndKind) {
  std::string small = mp4.substr(0, 4096);
  // Pads the video with zeros to at least 10240 bytes, so that size cannot be the reason for a
  // refusal. std::min keeps the subtraction from wrapping: 3000 bytes get 7240 zeros, 12000 get
  // none.
  std::string html_mp4 = mp4 + std::string(10240 - std::min<std::size_t>(mp4.size(), 10240), '\0');
  struct Case {
    std::string name;
    HttpResponse response;
    std::string error;  // "" = accepted
  };
  // The body outweighs the header: a real video sent as text/html is accepted, while 4096 bytes of
  // one are refused despite status 200 and the right type. The message quotes the error text of
  // the reply, or the content type when the body is empty.
  const std::vector<Case> cases = {
      {"html-but-mp4", video_response(html_mp4, "text/html"), ""},
      {"too-small", video_response(small, "video/mp4"), "下载失败(http=200)："},
      {"unauthorized", video_response(R"({"error":{"message":"no"}})", "application/json", 401), "Key 暂时不可用"},
      {"server-error", video_response(R"({"error":{"message":"boom"}})", "application/json", 500),
       "下载失败(http=500)：boom"},
      {"empty", video_response("", "text/plain", 503), "下载失败(http=503, 类型=text/plain)"},
  };
  for (const auto& c : cases) {
    const std::string task = "t-" + c.name;
    server.route("POST", kSubmit, HttpResponse::json(json{{"task_id", task}}.dump()));
    script_task(task, {json{{"status", "SUCCESS"}, {"result_url", "https://api.zeplon.cn/d/" + c.name}}.dump()});
    server.route("GET", "https://api.zeplon.cn/d/" + c.name, c.response);
    auto reply = page.call("generate_video", {{"prompt", "p"}});
    EXPECT_EQ(reply.ok, c.error.empty()) << c.name << ": " << reply.value_text;
    if (!c.error.empty()) {
      EXPECT_TRUE(reply.value().get<std::string>().starts_with(c.error)) << c.name << ": " << reply.value_text;
      // Each failure uses all three attempts, the 401 included, before the record is marked
      // failed.
      EXPECT_EQ(requests_to(server, "/api.zeplon.cn/d/" + c.name).size(), 3u) << c.name;
      EXPECT_EQ(load_video_history().items.front().status, "failed");
    }
  }
  // No partial download is left in the folder.
  for (const auto& e : fs::directory_iterator(video_dir())) {
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  }
}

TEST_F(VideoTest, APartialDownloadNeverShowsUnderTheVideosName) {
  // The long pause after the refused first attempt keeps that state in place for 300 ms, so a
  // watcher looking about every 2 ms would meet a wrongly named file many times.
  set_video_timing({.max_polls = 2,
                    .poll_pause = std::chrono::milliseconds(10),
                    .download_attempts = 3,
                    .download_pause = std::chrono::milliseconds(300)});
  auto attempts = std::make_shared<std::atomic<int>>(0);
  server.route("POST", kSubmit, HttpResponse::json(R"({"task_id":"t-part"})"));
  script_task("t-part", {R"({"status":"SUCCESS","result_url":"https://api.zeplon.cn/p.mp4"})"});
  const std::string not_video(5000, 'x');
  server.route("GET", "https://api.zeplon.cn/p.mp4", [&, attempts](const HttpRequest&) {
    // The first attempt gets a body that is not a video.
    return ++*attempts == 1 ? video_response(not_video, "text/plain") : video_response(mp4);
  });
  std::atomic<bool> done = false;
  std::atomic<bool> saw_partial = false;
  // The id is not known until the command returns, so the watcher takes it from the history, where
  // the record stands while the download runs. A missing file is fine and only sets ec; a file of
  // any size but the full one counts as partial.
  std::thread watcher([&] {
    while (!done) {
      for (const auto& r : load_video_history().items) {
        const fs::path file = video_dir() / (std::to_string(r.id) + ".mp4");
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        if (!ec && size != mp4.size()) saw_partial = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto reply = page.call("generate_video", {{"prompt", "p"}});
  // The flag must be set before the join, or the loop would never end. The assertion waits until
  // after the join, since returning early with a joinable thread would terminate the process.
  done = true;
  watcher.join();
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(*attempts, 2);
  EXPECT_FALSE(saw_partial);
}

TEST_F(VideoTest, TheHistoryKeepsTwelveRecordsAndReadsStrictly) {
  auto first = add_running_video_record("p0", "m", "t0");
  ASSERT_TRUE(first);
  home.write_file(".kavio/video/" + std::to_string(*first) + ".mp4", mp4);
  finish_video_record(*first, std::to_string(*first) + ".mp4", std::nullopt);
  // Twelve more records make thirteen, so p0 drops out and its video file is deleted with it. The
  // rest are listed newest first.
  for (int i = 1; i <= 12; ++i) ASSERT_TRUE(add_running_video_record("p" + std::to_string(i), "m", "t"));
  auto items = load_video_history().items;
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items.front().prompt, "p12");
  EXPECT_EQ(items.back().prompt, "p1");
  EXPECT_FALSE(fs::exists(video_dir() / (std::to_string(*first) + ".mp4")));

  // An unfamiliar version number and an extra field are tolerated, and a missing file or error
  // reads as absent.
  home.write_file(".kavio/video/history.json",
                  R"({"version":7,"items":[{"id":5,"prompt":"p","model":"m","task_id":"t","status":"running","ts":5,"extra":1}]})");
  auto read = load_video_history();
  EXPECT_EQ(read.version, 7u);
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_FALSE(read.items[0].file);
  EXPECT_FALSE(read.items[0].error);
  finish_video_record(5, std::nullopt, "坏了");
  EXPECT_EQ(load_video_history().items[0].status, "failed");

  // A wrong top-level type, a record without ts and text after the closing brace each make the
  // whole history read as empty; records are not rescued one by one.
  for (const std::string damaged :
       {"[]", R"({"version":1,"items":[{"id":5,"prompt":"p","model":"m","task_id":"t","status":"running"}]})",
        R"({"version":1,"items":[]} trailing)"}) {
    // Clears the .damaged copy of the round before, which could otherwise be mistaken for this
    // round's.
    fs::remove_all(video_dir());
    home.write_file(".kavio/video/history.json", damaged);
    EXPECT_TRUE(load_video_history().items.empty()) << damaged;
    EXPECT_TRUE(page.call("list_video_history").value().empty());
    finish_video_record(5, std::nullopt, "x");
    // Finishing a record that cannot be found must leave the unreadable file as it is; only adding
    // a record moves it aside and starts a new history.
    EXPECT_EQ(slurp(video_history_path()), damaged);
    ASSERT_TRUE(add_running_video_record("new", "m", "t"));
    EXPECT_EQ(slurp(video_dir() / "history.json.damaged"), damaged);
    EXPECT_EQ(load_video_history().items.size(), 1u);
  }

  const std::string before = slurp(video_history_path());
  // The link keeps pointing at the old file's data. Had the history been rewritten in place, the
  // new record would show through the link; unchanged content proves that a new file took its
  // place.
  fs::create_hard_link(video_history_path(), video_dir() / "old-link.json");
  ASSERT_TRUE(add_running_video_record("newer", "m", "t"));
  EXPECT_EQ(slurp(video_dir() / "old-link.json"), before);
}

// Two generations started in the same millisecond (here: a stopped clock) get
// ids of their own, so each download finishes its own record; an id whose
// video file is already there (left by a lost record) is not given out.
TEST_F(VideoTest, GenerationsOfOneMillisecondKeepRecordsOfTheirOwn) {
  set_wall_clock([] { return std::int64_t{1700000005000}; });
  home.write_file(".kavio/video/1700000005000.mp4", "left by a lost record");
  auto a = add_running_video_record("first", "m", "ta");
  auto b = add_running_video_record("second", "m", "tb");
  ASSERT_TRUE(a && b);
  // The leftover file occupies ...5000, so the first record gets ...5001, and the second, finding
  // that taken as well, gets ...5002.
  EXPECT_EQ(*a, 1700000005001u);
  EXPECT_EQ(*b, 1700000005002u);
  finish_video_record(*b, std::to_string(*b) + ".mp4", std::nullopt);
  auto items = load_video_history().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].prompt, "second");
  EXPECT_EQ(items[0].status, "done");
  EXPECT_EQ(items[1].status, "running");
  // The timestamp follows the id that was given out, not the clock, which still says ...5000.
  EXPECT_EQ(items[0].ts, items[0].id);
}

TEST_F(VideoTest, ReadClearAndExportWorkOnFinishedFilesOnly) {
  EXPECT_EQ(page.call("read_video", {{"id", 1}}).value(), "找不到该视频（可能未下完或已清空）");
  auto id = add_running_video_record("p", "m", "t");
  ASSERT_TRUE(id);
  const std::string name = std::to_string(*id) + ".mp4";
  home.write_file(".kavio/video/" + name, mp4);
  // The file is already on disk, but its record is still running, so it is refused just like an
  // unknown id.
  EXPECT_EQ(page.call("export_video", {{"id", *id}}).value(), "找不到该视频（可能未下完或已清空）");
  finish_video_record(*id, name, std::nullopt);

  std::vector<SaveDialogRequest> asked;
  // An empty optional stands for a dialog closed without a choice. The handler reads this variable
  // by reference, so assigning to it later changes the next answer.
  SaveDialogResult answer = std::optional<std::string>();
  set_save_dialog([&](const SaveDialogRequest& r) -> SaveDialogResult {
    asked.push_back(r);
    return answer;
  });
  // Cancelling is no error: the reply is ok with null, while a completed export returns the chosen
  // path.
  EXPECT_TRUE(page.call("export_video", {{"id", *id}}).value().is_null());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_name, "kavio-video-" + std::to_string(*id) + ".mp4");
  EXPECT_EQ(asked[0].filter_name, "MP4 视频");
  const fs::path target = home.root() / "mine.mp4";
  answer = std::optional<std::string>(target.string());
  EXPECT_EQ(page.call("export_video", {{"id", *id}}).value(), target.string());
  EXPECT_EQ(slurp(target), mp4);

  // No record names this file, so clearing has to leave it while removing the recorded video and
  // the history itself.
  home.write_file(".kavio/video/other.mp4", "keep");
  EXPECT_TRUE(page.call("clear_video_history").value().is_null());
  EXPECT_FALSE(fs::exists(video_dir() / name));
  EXPECT_FALSE(fs::exists(video_history_path()));
  EXPECT_TRUE(fs::exists(video_dir() / "other.mp4"));
}

}  // namespace
}  // namespace kavio
