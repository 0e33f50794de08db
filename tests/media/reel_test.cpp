// Reels and the media scripts: the program's side with scripts of the test's
// own, then the released scripts themselves under the real node, curl and
// ffmpeg against the loopback server, and the two self-test switches.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "image/image_test_support.hpp"
#include "lib/child_env.hpp"
#include "lib/topic_log.hpp"
#include "media/media.hpp"
#include "media/media_test_support.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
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
using imagetest::kPng;

// A gen-reel.mjs that prints a progress line, its arguments as JSON, then
// another progress line.
constexpr const char* kEchoReel =
    "console.log('working…');\n"
    "console.log(JSON.stringify({ok: true, argv: process.argv.slice(2)}));\n"
    "console.log('still talking');\n";

// Fixture for two ways into the media code: direct calls and page commands in this process, and
// released scripts run as node processes. Both talk to the loopback server, where the tests
// register answers under the real https addresses and later read back the recorded requests. The
// home folder is temporary, so keys, logs and scripts start out empty for each test.
class ReelTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_media();
    // Must come before any script or page call, so that https requests reach the loopback server.
    home.route_https_to(server);
  }
  fs::path resources() const { return home.root() / "res"; }
  // Writes into the same folder that resources() leads to, in the place where ensure_reel_scripts
  // looks for packaged scripts.
  void write_resource_script(const std::string& name, const std::string& text) const {
    home.write_file(fs::path("res/skills/aigc/scripts") / name, text);
  }
  // Where scripts end up when no resources folder is given.
  fs::path released() const { return home.root() / ".kavio/skills/aigc/scripts"; }
  // Runs one released script under node with the child environment.
  Captured run_script(const std::string& name, std::vector<std::string> args, const fs::path& cwd) {
    // Releasing comes first, as the script path below points into the released folder. Files
    // already there are kept, so repeated calls within a test are harmless.
    ensure_reel_scripts(std::nullopt);
    Command command(node_executable(), {(released() / name).string()});
    command.args(args).cwd(cwd);
    child_command_env(command);
    auto done = run_captured(command, std::chrono::seconds(90));
    // If node cannot be started the test is marked failed and an empty result is returned, on
    // which last_json would throw.
    EXPECT_TRUE(done) << done.error();
    return done ? *done : Captured{};
  }
  // Takes the last line of standard output, since progress lines may stand before the JSON.
  static json last_json(const Captured& c) {
    auto text = c.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The trailing line feeds have to be gone by now; otherwise the last one would be found and an
    // empty string parsed. Output of a single line has no line feed left and is parsed from its
    // start.
    return json::parse(text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1));
  }

  testkit::LoopbackServer server;
  testkit::FakePage page;
};

TEST_F(ReelTest, TheSpecBecomesTheScriptsCommandLine) {
  write_resource_script("gen-reel.mjs", kEchoReel);
  struct Case {
    json spec;
    std::vector<std::string> argv;  // "{out}" and "{log}" stand for those paths
  };
  // In the first case texts are trimmed, a picture and its motion are joined as "海::推进", and the
  // shot with a blank picture is dropped. Its 1080P becomes 720p and its 3 seconds become 5, but
  // the blanks around the output path stay. In the second, 20 seconds become 15 and i2v adds its
  // flag. In the third, a null duration gives 5 and a blank output path a file on the desktop.
  const std::vector<Case> cases = {
      {{{"shots", {{{"image", "  城市夜景 "}, {"motion", ""}}, {{"image", "海"}, {"motion", " 推进 "}}, {{"image", " "}}}},
        {"style", " 电影感 "}, {"resolution", "1080P"}, {"duration", 3}, {"out", " a.mp4 "}},
       {"--shot", "城市夜景", "--shot", "海::推进", "--style", "电影感", "--resolution", "720p", "--duration", "5",
        "--out", " a.mp4 ", "--progress", "{log}", "--json"}},
      {{{"shots", {{{"image", "x"}}}}, {"resolution", "480p"}, {"duration", 20}, {"i2v", true}, {"out", "b.mp4"}},
       {"--shot", "x", "--resolution", "480p", "--duration", "15", "--i2v", "--out", "b.mp4", "--progress", "{log}",
        "--json"}},
      {{{"shots", {{{"image", " "}}}}, {"resolution", " 720p"}, {"duration", nullptr}, {"out", "  "}},
       {"--resolution", "720p", "--duration", "5", "--out", "{out}", "--progress", "{log}", "--json"}},
  };
  for (const auto& c : cases) {
    auto result = run_reel_job(resources(), c.spec);
    ASSERT_TRUE(result) << result.error();
    auto argv = (*result)["argv"].get<std::vector<std::string>>();
    // Stops the test on a different length, because the loop indexes both lists together.
    ASSERT_EQ(argv.size(), c.argv.size()) << c.spec.dump();
    for (std::size_t i = 0; i < argv.size(); ++i) {
      if (c.argv[i] == "{log}") {
        EXPECT_EQ(argv[i], reel_progress_log_path().string());
      } else if (c.argv[i] == "{out}") {
        // The program picks this name itself, so only its folder, its prefix and its ending are
        // compared.
        EXPECT_TRUE(argv[i].starts_with((home.root() / "Desktop" / "clipora-reel-").string())) << argv[i];
        EXPECT_TRUE(argv[i].ends_with(".mp4"));
      } else {
        EXPECT_EQ(argv[i], c.argv[i]) << c.spec.dump();
      }
    }
  }
  // What is refused is an empty or absent list. The third case above, with one blank shot, still
  // reached the script.
  EXPECT_EQ(run_reel_job(resources(), {{"shots", json::array()}}).error(), "请至少填一个镜头");
  EXPECT_FALSE(run_reel_job(resources(), {{"style", "x"}}));
  const std::string log = slurp(reel_progress_log_path());
  // The header counts the shots as given in the spec: 3 here, although the blank one produced no
  // --shot argument.
  EXPECT_NE(log.find("镜头=3 分辨率=720p 模式=文生视频 ====="), std::string::npos) << log;
  EXPECT_NE(log.find("镜头=1 分辨率=480p 模式=图生视频 ====="), std::string::npos) << log;
}

TEST_F(ReelTest, AnOversizedProgressLogStartsAfresh) {
  write_resource_script("gen-reel.mjs", kEchoReel);
  const json spec = {{"shots", {{{"image", "x"}}}}};
  // The two sizes lie on either side of the limit: a log of 300 KiB is started anew, one of 200
  // KiB is appended to.
  for (const auto& [size, kept] : std::vector<std::pair<std::size_t, bool>>{{300 * 1024, false}, {200 * 1024, true}}) {
    // No run has happened yet in this home, so the log's folder may not exist.
    fs::create_directories(reel_progress_log_path().parent_path());
    { std::ofstream(reel_progress_log_path()) << std::string(size, 'a'); }
    ASSERT_TRUE(run_reel_job(resources(), spec));
    const std::string log = slurp(reel_progress_log_path());
    // The filler at the front survives only if the old log was kept.
    EXPECT_EQ(log.starts_with("aaaa"), kept) << size;
    EXPECT_NE(log.find("===== 成片开始 ts="), std::string::npos);
  }
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::size_t read;
  };
  { std::ofstream(reel_progress_log_path()) << std::string(70000, 'b') << "end"; }
  // The requested size is held between 256 and 65536 bytes, with 4096 when none is given. The file
  // has 70003 bytes, more than the largest tail, so each reply has exactly the size of its limit.
  for (const Case& c : {Case{10, 256}, Case{std::nullopt, 4096}, Case{1000000, 65536}}) {
    json args = json::object();
    if (c.bytes) args["bytes"] = *c.bytes;
    auto tail = page.call("clipora_progress_tail", args).value().get<std::string>();
    EXPECT_EQ(tail.size(), c.read);
    EXPECT_TRUE(tail.ends_with("end"));
  }
  // Chinese progress lines, the cut 256 bytes before the end inside a character:
  // the tail starts at the next whole one.
  std::string chinese;
  // Nine bytes a round, 1800 in all, with each character starting at a multiple of three.
  for (int i = 0; i < 200; ++i) chinese += "渲染中";
  { std::ofstream(reel_progress_log_path()) << chinese; }
  auto tail = page.call("clipora_progress_tail", {{"bytes", 10}}).value().get<std::string>();
  // The cut falls at byte 1800 - 256 = 1544, the last byte of a character. The next one starts at
  // 1545, which leaves 255 bytes.
  EXPECT_EQ(tail, chinese.substr(chinese.size() - 255));
  fs::remove(reel_progress_log_path());
  // A log that does not exist gives null, which the page can tell from an empty one.
  EXPECT_TRUE(page.call("clipora_progress_tail").value().is_null());
}

TEST_F(ReelTest, ScriptsAreReleasedOnceAndNeverReplaced) {
  // Put in place before the first release, as a script the user has changed.
  home.write_file(".kavio/skills/aigc/scripts/gen-video.mjs", "// mine\n");
  const fs::path folder = ensure_reel_scripts(std::nullopt);
  EXPECT_EQ(folder, released());
  for (const auto& [name, text] : builtin_reel_scripts()) {
    // Holds the user's text and is checked on its own below.
    if (name == "gen-video.mjs") continue;
    EXPECT_EQ(slurp(folder / name), text) << name;
  }
  EXPECT_EQ(slurp(folder / "gen-video.mjs"), "// mine\n");
  EXPECT_EQ(builtin_reel_scripts().size(), 8u);

  write_resource_script("gen-reel.mjs", kEchoReel);
  // When the resources folder has the reel script, that folder itself is returned and the released
  // copies are not used.
  EXPECT_EQ(ensure_reel_scripts(resources()), resources() / "skills/aigc/scripts");
}

TEST_F(ReelTest, AScriptThatGivesNoJsonOrRunsTooLongIsAnError) {
  const std::string node = node_executable();
  // A missing script is reported with its full path, apart from the errors of a node that ran.
  auto missing = run_reel_script(node, home.root() / "nope.mjs", {}, std::nullopt);
  EXPECT_EQ(missing.error(), "技能脚本缺失：" + (home.root() / "nope.mjs").string() + "（请重装或确认 resources 已打包）");
  // The output looks like the start of an object but does not parse. The message then quotes the
  // last line of standard error, not the first.
  auto quiet = home.write_file("quiet.mjs", "console.log('{broken'); console.error('first'); console.error('last words');");
  EXPECT_EQ(run_reel_script(node, quiet, {}, std::nullopt).error(), "脚本无有效 JSON 输出：last words");
  // Nothing on either stream: the message has a placeholder where the last error line would stand.
  auto silent = home.write_file("silent.mjs", "process.exit(3)");
  EXPECT_EQ(run_reel_script(node, silent, {}, std::nullopt).error(), "脚本无有效 JSON 输出：(空)");
  // Valid JSON wins over the exit status: the script ends with 2, yet its object comes back as a
  // value, and the caller has to look at "ok".
  auto failing = home.write_file("failing.mjs", "console.log(JSON.stringify({ok:false,error:'x'})); process.exit(2)");
  EXPECT_EQ(run_reel_script(node, failing, {}, std::nullopt).value(), json({{"ok", false}, {"error", "x"}}));
  // Would print valid JSON after five seconds, so the one-second limit is what makes it fail.
  auto slow = home.write_file("slow.mjs", "setTimeout(() => console.log('{}'), 5000)");
  EXPECT_EQ(run_reel_script(node, slow, {}, std::chrono::seconds(1)).error(), "拉取超时（>1s），多半是网络不通/没配 Key");
  EXPECT_TRUE(run_reel_script("/no/such/node", failing, {}, std::nullopt).error().starts_with("启动 node 失败（/no/such/node）："));
}

TEST_F(ReelTest, TheModelListIsGroupedByKind) {
  imagetest::give_device_key(home);
  // The list mixes shapes on purpose: a bare string is accepted like an object with an id, and an
  // empty id is dropped. gpt-4o-mini-tts has to land under speech and not be counted as chat,
  // which leaves deepseek-chat as the single chat model.
  server.route("GET", "https://api.zeplon.cn/v1/models",
               HttpResponse::json(R"({"data":[{"id":"gpt-image-2"},{"id":"veo-3"},{"id":"gpt-4o-mini-tts"},
                                  {"id":"deepseek-chat"},"whisper-1",{"id":""},{"id":"wan2.5-t2i-image"}]})"));
  auto reply = page.call("clipora_models");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  json v = reply.value();
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["models"]["image"], json({"gpt-image-2", "wan2.5-t2i-image"}));
  EXPECT_EQ(v["models"]["video"], json({"veo-3"}));
  EXPECT_EQ(v["models"]["tts"], json({"gpt-4o-mini-tts"}));
  EXPECT_EQ(v["models"]["asr"], json({"whisper-1"}));
  EXPECT_EQ(v["models"]["chat_count"], 1);
  EXPECT_EQ(v["note"], "有语音/TTS 模型可用，可加 gen-tts 用法");
  EXPECT_EQ(requests_to(server, "/api.zeplon.cn/v1/models").back().headers["authorization"], "Bearer " + kKey);

  // With the key file gone the script prints an error and no JSON. The page call still returns a
  // value, but it is the message as a string instead of the object.
  fs::remove(home.root() / ".kavio/device.json");
  EXPECT_EQ(page.call("clipora_models").value(),
            "脚本无有效 JSON 输出：错误：找不到 API Key（--key / ZEPLON_API_KEY / ~/.kavio/device.json）");
}

TEST_F(ReelTest, ArgumentErrorsEndWithStatusTwoBeforeAnythingIsSent) {
  // The key is present, so a failure below comes from the arguments and not from a missing key.
  imagetest::give_device_key(home);
  std::vector<std::string> many_prompts, many_shots;
  // One more than the limit of 64 jobs; the shots on the next line are likewise one more than
  // their limit of 12.
  for (int i = 0; i < 65; ++i) many_prompts.insert(many_prompts.end(), {"--prompt", "p" + std::to_string(i)});
  for (int i = 0; i < 13; ++i) many_shots.insert(many_shots.end(), {"--shot", "镜" + std::to_string(i)});
  struct Case {
    std::string script;
    std::vector<std::string> args;
    std::string error;
  };
  // The shot "  ::推进" has a motion but a blank picture, so it counts as no shot at all. Neither
  // input of the stitch case exists, and the message names the first.
  const std::vector<Case> cases = {
      {"gen-batch.mjs", many_prompts, "一次最多 64 个任务（避免把额度一次跑空）"},
      {"gen-batch.mjs", {}, "没有任务。用 --jobs jobs.json，或 --prompt \"...\" --prompt \"...\"（可加 --type video）"},
      {"gen-reel.mjs", many_shots, "镜头太多（上限 12，避免烧太多额度）"},
      {"gen-reel.mjs", {"--shot", "  ::推进"}, "没有分镜（--shot \"画面::运动\" 可重复，或 --storyboard sb.json）"},
      {"gen-image.mjs", {"--size", "1024x1024"}, "缺少 --prompt（要画的内容）"},
      {"gen-tts.mjs", {"--voice", "nova"}, "缺少要合成的文字（--text \"...\"，或管道 stdin）"},
      {"gen-stitch.mjs", {"--in", "a.mp4", "--in", "missing.mp4"}, "找不到输入文件：a.mp4"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Makes the script put its error on standard output as an object, where last_json finds it.
    args.push_back("--json");
    auto done = run_script(c.script, args, home.root());
    EXPECT_EQ(done.exit_code, 2) << c.script;
    EXPECT_EQ(last_json(done), json({{"ok", false}, {"error", c.error}})) << c.script;
  }
  // Recorded requests cover all the cases above, so one that spent quota before checking its
  // arguments would show here.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReelTest, TheVideoScriptClampsItsOptionsAndStopsOnPermanentErrors) {
  imagetest::give_device_key(home);
  // An error about the balance will not go away by itself, so the script must give up after a
  // single request.
  server.route("POST", kSubmit, HttpResponse::json(R"({"error":{"message":"余额不足"}})"));
  auto permanent = run_script("gen-video.mjs", {"--prompt", "海", "--duration", "3", "--resolution", "720P", "--json"},
                              home.root());
  EXPECT_EQ(permanent.exit_code, 1);
  EXPECT_EQ(last_json(permanent), json({{"ok", false}, {"error", "余额不足"}}));
  auto sent = requests_to(server, "/api.zeplon.cn/v1/video/generations");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  // Three seconds are raised to the minimum of 5.
  EXPECT_EQ(body["duration"], 5);
  // The upper-case "720P" is not taken as 720p: the request goes out with 480p.
  EXPECT_EQ(body["resolution"], "480p");
  EXPECT_EQ(body["model"], "doubao-seedance-2-0-mini-260615");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer " + kKey);

  server.route("POST", kSubmit, HttpResponse::json(R"({"error":{"message":"upstream overloaded"}})"));
  auto retried = run_script("gen-video.mjs", {"--prompt", "海", "--retries", "2", "--json", "--quiet"}, home.root());
  EXPECT_EQ(retried.exit_code, 1);
  EXPECT_EQ(last_json(retried)["error"], "upstream overloaded");
  // The server keeps the earlier request, so four means one from the first run and three from this
  // one: the first try and two retries.
  EXPECT_EQ(requests_to(server, "/api.zeplon.cn/v1/video/generations").size(), 4u);
  // --quiet must silence the retry messages too, not just the ordinary progress.
  EXPECT_EQ(retried.err, "");

  auto no_prompt = run_script("gen-video.mjs", {"--json"}, home.root());
  EXPECT_EQ(no_prompt.exit_code, 2);
  fs::remove(home.root() / ".kavio/device.json");
  auto no_key = run_script("gen-video.mjs", {"--prompt", "海", "--json"}, home.root());
  // A missing key is treated like a bad argument, with status 2, while an error from the cloud
  // gives 1.
  EXPECT_EQ(no_key.exit_code, 2);
  EXPECT_EQ(last_json(no_key)["error"], "找不到 API Key（--key / 环境变量 ZEPLON_API_KEY / ~/.kavio/device.json）");
}

TEST_F(ReelTest, TheVideoScriptSendsTheKeyOnlyToTheCloudWhenDownloading) {
  imagetest::give_device_key(home);
  const std::string mp4 = make_mp4(home.root());
  server.route("POST", kSubmit, HttpResponse::json(R"({"id":"t-js"})"));
  // The result lies on a different host from the API, which is what makes the header checks below
  // meaningful.
  server.route("GET", status_url("t-js"),
               HttpResponse::json(R"({"data":{"status":"SUCCESS","result_url":"https://cdn.example.net/c.mp4"}})"));
  server.route("GET", "https://cdn.example.net/c.mp4", HttpResponse::text(mp4));
  // The folder "out" does not exist yet; the script has to create it, relative to its working
  // folder.
  auto done = run_script("gen-video.mjs", {"--prompt", "海", "--out", "out/clip.mp4", "--json", "--quiet"}, home.root());
  ASSERT_EQ(done.exit_code, 0) << done.out << done.err;
  json result = last_json(done);
  // A relative path was given, but the full one is reported, so a caller with another working
  // folder can use it.
  EXPECT_EQ(result["file"], (home.root() / "out/clip.mp4").string());
  EXPECT_EQ(result["task_id"], "t-js");
  EXPECT_EQ(result["attempts"], 1);
  EXPECT_EQ(slurp(home.root() / "out/clip.mp4"), mp4);
  auto downloads = requests_to(server, "/cdn.example.net/c.mp4");
  ASSERT_EQ(downloads.size(), 1u);
  // The key would otherwise be handed to whatever host the result address names. The status
  // request to the API, checked next, does carry it.
  EXPECT_FALSE(downloads[0].headers.contains("authorization"));
  EXPECT_EQ(requests_to(server, "/api.zeplon.cn/v1/video/generations/t-js").back().headers["authorization"], "Bearer " + kKey);
  // No temporary or partial download may stay beside the finished clip.
  for (const auto& e : fs::directory_iterator(home.root() / "out")) {
    EXPECT_EQ(e.path().filename(), "clip.mp4");
  }
}

TEST_F(ReelTest, TheImageScriptWritesEveryPictureAndUploadsReferences) {
  imagetest::give_device_key(home);
  const std::string b64 = base64_encode(kPng);
  server.route("POST", imagetest::kGenerations,
               HttpResponse::json(json{{"data", json::array({{{"b64_json", b64}}, {{"b64_json", b64}}, {{"b64_json", b64}}})}}.dump()));
  auto three = run_script("gen-image.mjs", {"--prompt", "猫", "--n", "3", "--out", "out.png", "--json", "--quiet"}, home.root());
  ASSERT_EQ(three.exit_code, 0) << three.err;
  EXPECT_EQ(last_json(three)["count"], 3);
  // The first picture takes the name as given; later ones get their number before the extension.
  for (const char* name : {"out.png", "out-2.png", "out-3.png"}) EXPECT_EQ(slurp(home.root() / name), kPng) << name;
  // One request asks for three pictures, rather than three requests for one each.
  EXPECT_EQ(json::parse(server.requests().back().body)["n"], 3);

  server.route("POST", imagetest::kEdits, HttpResponse::json(R"({"data":[{"url":"https://cdn.example.net/e.png"}]})"));
  server.route("GET", "https://cdn.example.net/e.png", HttpResponse::text(kPng + std::string(600, '\0')));
  home.write_file("a.png", kPng);
  home.write_file("b.png", kPng);
  // The form field depends on the number of references: one goes as image, two as image[]. --ref
  // and --image fill the same list, so mixing them gives two.
  for (const auto& [refs, field] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--ref", "a.png"}, "name=\"image\""}, {{"--ref", "a.png", "--image", "b.png"}, "name=\"image[]\""}}) {
    std::vector<std::string> args = {"--prompt", "改成水彩", "--out", "e.png", "--json"};
    args.insert(args.end(), refs.begin(), refs.end());
    auto edited = run_script("gen-image.mjs", args, home.root());
    ASSERT_EQ(edited.exit_code, 0) << edited.err;
    std::string body = requests_to(server, "/api.zeplon.cn/v1/images/edits").back().body;
    EXPECT_NE(body.find(field), std::string::npos) << field;
    EXPECT_NE(body.find("改成水彩"), std::string::npos);
    // The edit request must leave this field out.
    EXPECT_EQ(body.find("response_format"), std::string::npos);
    EXPECT_FALSE(requests_to(server, "/cdn.example.net/e.png").back().headers.contains("authorization"));
  }
}

// A picture or video address that answers something else than what was asked
// for: the script fails and leaves nothing under the file's name.
TEST_F(ReelTest, TheScriptsKeepOnlyADownloadOfTheKindAskedFor) {
  imagetest::give_device_key(home);
  // An error text under a video content type, padded with blanks so that it is not tiny either.
  // The script has to look at the content to refuse it.
  HttpResponse json_as_video = HttpResponse::text(R"({"error":{"message":"expired"}})" + std::string(2000, ' '));
  json_as_video.headers = {{"Content-Type", "video/mp4"}};
  struct Case {
    const char* name;
    HttpResponse answer;
    bool video;
    const char* failure;
  };
  const Case cases[] = {
      {"a 404 for a picture", HttpResponse::json(R"({"error":{"message":"not found"}})", 404), false,
       "图片下载失败"},
      {"an error page for a picture", HttpResponse::text("<html>" + std::string(2000, 'x') + "</html>"), false,
       "图片下载失败"},
      {"a JSON error sent as a video", json_as_video, true, "视频下载失败"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so the emptiness check at the end cannot be disturbed by an
    // earlier one.
    const std::string folder = "out" + std::to_string(++n);
    fs::create_directories(home.root() / folder);
    const std::string url = "https://cdn.example.net/" + folder + (c.video ? ".mp4" : ".png");
    // Registered before the script runs; the cloud's answer below then points to this address.
    server.route("GET", url, c.answer);
    Captured done;
    if (c.video) {
      const std::string task = "t-" + folder;
      server.route("POST", kSubmit, HttpResponse::json(json{{"id", task}}.dump()));
      server.route("GET", status_url(task),
                   HttpResponse::json(json{{"data", {{"status", "SUCCESS"}, {"result_url", url}}}}.dump()));
      done = run_script("gen-video.mjs", {"--prompt", "海", "--out", folder + "/clip.mp4", "--json", "--quiet"},
                        home.root());
    } else {
      server.route("POST", imagetest::kGenerations, HttpResponse::json(json{{"data", {{{"url", url}}}}}.dump()));
      done = run_script("gen-image.mjs", {"--prompt", "猫", "--out", folder + "/p.png", "--json", "--quiet"},
                        home.root());
    }
    EXPECT_NE(done.exit_code, 0) << done.out << done.err;
    EXPECT_NE((done.out + done.err).find(c.failure), std::string::npos) << done.out << done.err;
    // Cutting off the seven characters of "https:/" leaves "/cdn.example.net/out1.png", the form
    // in which the server records the request. A single entry shows that the download was tried
    // and not repeated.
    EXPECT_EQ(requests_to(server, url.substr(std::string("https:/").size())).size(), 1u);
    // Covers temporary files as well as the final name.
    EXPECT_TRUE(fs::is_empty(home.root() / folder));
  }
}

TEST_F(ReelTest, TheStitchScriptJoinsClipsOfDifferentSizes) {
  make_mp4(home.root(), "320x240");
  make_mp4(home.root(), "200x200");
  // One clip is nothing to join, and is rejected as an argument error with status 2.
  auto one = run_script("gen-stitch.mjs", {"--in", "clip-320x240.mp4", "--json"}, home.root());
  EXPECT_EQ(one.exit_code, 2);
  // The first clip is given as a bare argument and the second through --in; both count as inputs.
  auto joined = run_script("gen-stitch.mjs", {"clip-320x240.mp4", "--in", "clip-200x200.mp4", "--resolution", "480p",
                                              "--out", "film.mp4", "--json", "--quiet"},
                           home.root());
  ASSERT_EQ(joined.exit_code, 0) << joined.out << joined.err;
  EXPECT_EQ(last_json(joined)["inputs"], 2);
  auto probe = run_captured(Command("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=width,height", "-of", "csv=p=0", (home.root() / "film.mp4").string()}));
  ASSERT_TRUE(probe);
  // The film has one frame size, which is neither clip's own, so both were scaled or padded to
  // fit.
  EXPECT_EQ(probe->out, "854,480\n");
}

TEST_F(ReelTest, AReelIsRenderedShotByShotAndJoined) {
  imagetest::give_device_key(home);
  const std::string small = make_mp4(home.root(), "320x240");
  const std::string square = make_mp4(home.root(), "200x200");
  // Shared with the server's handler and atomic, because two shots may be submitted at the same
  // time and each needs an id of its own.
  auto tasks = std::make_shared<std::atomic<int>>(0);
  server.route("POST", kSubmit, [tasks](const HttpRequest&) {
    return HttpResponse::json(json{{"task_id", "shot-" + std::to_string(++*tasks)}}.dump());
  });
  // These status answers have their fields at the top level, while the single-clip test nests them
  // under "data"; the script has to read both forms.
  for (int i = 1; i <= 2; ++i) {
    server.route("GET", status_url("shot-" + std::to_string(i)),
                 HttpResponse::json(json{{"status", "SUCCESS"},
                                         {"result_url", "https://api.zeplon.cn/r/" + std::to_string(i) + ".mp4"}}
                                        .dump()));
  }
  // The two clips differ in size, so joining them works only if they are brought to a common frame
  // first.
  server.route("GET", "https://api.zeplon.cn/r/1.mp4", HttpResponse::text(small));
  server.route("GET", "https://api.zeplon.cn/r/2.mp4", HttpResponse::text(square));
  const fs::path out = home.root() / "reel.mp4";
  // Runs the whole chain with real node and ffmpeg processes, hence the long timeout.
  auto reply = page.call("clipora_reel",
                         {{"spec",
                           {{"shots", {{{"image", "城市"}, {"motion", "推进"}}, {{"image", "海"}}}},
                            {"style", "电影感"},
                            {"resolution", "480p"},
                            {"out", out.string()}}}},
                         std::chrono::seconds(90));
  ASSERT_TRUE(reply.ok) << reply.value_text;
  json result = reply.value();
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["clips"], 2);
  EXPECT_EQ(result["video_model"], "doubao-seedance-2-0-fast-260128");
  EXPECT_GT(fs::file_size(out), 1024u);
  std::vector<std::string> prompts;
  for (const auto& r : requests_to(server, "/api.zeplon.cn/v1/video/generations")) {
    prompts.push_back(json::parse(r.body)["prompt"]);
  }
  // Submissions may arrive in either order, so the prompts are sorted before they are compared.
  std::sort(prompts.begin(), prompts.end());
  // Style, picture and motion are joined by a Chinese comma. The second shot has no motion and
  // must not end in one.
  EXPECT_EQ(prompts, (std::vector<std::string>{"电影感，城市，推进", "电影感，海"}));
  const std::string log = slurp(reel_progress_log_path());
  // Written by the script itself into the log it was given, so this also proves that the path was
  // passed on.
  EXPECT_NE(log.find("【4/4】拼接 2 段成片…"), std::string::npos) << log;
}

TEST_F(ReelTest, TheSelfTestSwitchesReportWithoutAWindow) {
  imagetest::give_device_key(home);
  server.route("GET", "https://api.zeplon.cn/v1/models", HttpResponse::json(R"({"data":[{"id":"veo-3"}]})"));
  // A separate process: it finds the key and the loopback server through the environment set up
  // for this test.
  auto listed = run_captured(Command(KAVIO_MINI_BIN, {"--clipora-test"}), std::chrono::seconds(60));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->exit_code, 0) << listed->err;
  EXPECT_EQ(json::parse(listed->out)["models"]["video"], json({"veo-3"}));

  const std::string mp4 = make_mp4(home.root());
  server.route("POST", kSubmit, HttpResponse::json(R"({"task_id":"t-self"})"));
  server.route("GET", status_url("t-self"),
               HttpResponse::json(R"({"status":"SUCCESS","progress":100,"result_url":"https://api.zeplon.cn/s.mp4"})"));
  server.route("GET", "https://api.zeplon.cn/s.mp4", HttpResponse::text(mp4));
  // The switch is given a folder; the result is a file of a fixed name in it.
  const fs::path folder = home.root() / "results";
  // The switch does not create its folder, as the last part of this test shows.
  fs::create_directories(folder);
  const fs::path report = folder / "video-test-result.json";
  // The last argument names a reference picture that does not exist. The run goes on without it,
  // which the missing image_url in the request confirms.
  Command self(KAVIO_MINI_BIN, {"--video-test", "狗", folder.string(), (home.root() / "missing.png").string()});
  self.set_env("KAVIO_TEST_VIDEO_MODEL", "m-test");
  auto ran = run_captured(self, std::chrono::seconds(60));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
  json r = json::parse(slurp(report));
  EXPECT_EQ(r["ok"], true) << r.dump();
  // The first status answer already says finished, so there is a single progress entry.
  EXPECT_EQ(r["progress"], json({"done 100%"}));
  EXPECT_EQ(r["result"]["status"], "done");
  EXPECT_EQ(r["result"]["have_video"], true);
  EXPECT_EQ(r["result"]["task_id"], "t-self");
  json body = json::parse(requests_to(server, "/api.zeplon.cn/v1/video/generations").back().body);
  EXPECT_EQ(body["model"], "m-test");
  EXPECT_EQ(body["prompt"], "狗");
  EXPECT_FALSE(body.contains("image_url"));

  server.route("POST", kSubmit, HttpResponse::json(R"({"error":{"message":"invalid token"}})"));
  auto failed = run_captured(Command(KAVIO_MINI_BIN, {"--video-test", "狗", folder.string()}), std::chrono::seconds(60));
  ASSERT_TRUE(failed);
  // A failed generation still exits with 0, because the report was written; the failure is told by
  // "ok" and "error" inside it.
  EXPECT_EQ(failed->exit_code, 0);
  // Same folder and same file name: the new report has replaced the successful one.
  r = json::parse(slurp(report));
  EXPECT_EQ(r["ok"], false);
  // The cloud's "invalid token" is turned into a message meant for the user.
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("Key 暂时不可用"));
  // The submission itself was refused, so no progress was ever reported.
  EXPECT_EQ(r["progress"], json::array());

  // A folder that is not there leaves no result to read: the switch says so
  // and fails instead of exiting as if it had reported.
  const fs::path nowhere = home.root() / "no-such-folder";
  auto unwritten = run_captured(Command(KAVIO_MINI_BIN, {"--video-test", "狗", nowhere.string()}), std::chrono::seconds(60));
  ASSERT_TRUE(unwritten);
  EXPECT_NE(unwritten->exit_code, 0);
  // The message has to name the report that could not be written.
  EXPECT_NE(unwritten->err.find("video-test-result.json"), std::string::npos) << unwritten->err;
  // The missing folder must not be created along the way either.
  EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
}  // namespace kavio
