// The built-in chat's picture and video tools, wired to the real image and
// media modules by wire_modules(), against a loopback server playing the
// cloud's image and video task endpoints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/wiring.hpp"
#include "chat/chat_kit.hpp"
#include "chat/tools.hpp"
#include "image/image_test_support.hpp"
#include "platform/desktop_bridge.hpp"
#include "media/media.hpp"
#include "media/media_test_support.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::HttpResponse;

// Drives the chat's picture and video tools through execute_chat_tool while a loopback server
// answers their HTTPS requests. SetUp wires the modules, supplies a device key and redirects the
// traffic before a test adds its routes. Tool events pass through the sink into the recorder,
// where the tests read them back beside the returned text.
class ChatMediaWiring : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_modules();
    imagetest::give_device_key(home);
    home.route_https_to(server);
    // Allows four polls with 10 ms pauses, so waiting stays in the tens of milliseconds. The call
    // hands back the previous timing, which TearDown reinstates for later tests.
    saved_timing = set_video_timing({.max_polls = 4,
                                     .poll_pause = std::chrono::milliseconds(10),
                                     .download_attempts = 2,
                                     .download_pause = std::chrono::milliseconds(10)});
    sink = recorder.sink(std::nullopt);
  }
  void TearDown() override { set_video_timing(saved_timing); }

  std::string call(const std::string& tool, const json& args) {
    // The context holds a pointer to the fixture's sink, so the sink must outlive the call.
    ChatToolContext ctx{"t1", std::nullopt, "full", "", &sink, nullptr};
    return execute_chat_tool(tool, args.dump(), ctx);
  }

  testkit::LoopbackServer server;
  chat_test::Recorder recorder;
  ChatEventSink sink;
  VideoTiming saved_timing;
};

TEST_F(ChatMediaWiring, APictureFromTheCloudReachesTheChat) {
  server.route("POST", imagetest::kGenerations,
               HttpResponse::json(json{{"data", json::array({{{"b64_json", base64_encode(imagetest::kPng)}}})}}.dump()));
  EXPECT_EQ(call("generate_image", {{"prompt", "a cat"}}), "已生成图片并展示给用户。");
  auto results = recorder.of_kind("tool");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back()["phase"], "result") << results.back();
  EXPECT_EQ(results.back()["b64"], base64_encode(imagetest::kPng));
}

TEST_F(ChatMediaWiring, AVideoIsRecordedPolledAndFoundByItsTask) {
  const std::string mp4 = mediatest::make_mp4(home.root());
  // The id t-chat links the steps: the status route is built from it, and the event and history
  // record must carry it.
  server.route("POST", mediatest::kSubmit, HttpResponse::json(R"({"task_id":"t-chat"})"));
  // The first poll already reports success, and its result_url matches the route serving the video
  // bytes.
  server.route("GET", mediatest::status_url("t-chat"),
               HttpResponse::json(R"({"status":"succeeded","result_url":"https://api.zeplon.cn/files/c.mp4"})"));
  HttpResponse video;
  video.headers = {{"Content-Type", "video/mp4"}};
  video.body = mp4;
  server.route("GET", "https://api.zeplon.cn/files/c.mp4", video);

  EXPECT_EQ(call("generate_video", {{"prompt", "海浪"}}), "已生成视频并展示在右侧预览。");
  auto events = recorder.of_kind("tool");
  ASSERT_FALSE(events.empty());
  const json result = events.back();
  EXPECT_EQ(result["phase"], "result") << result;
  EXPECT_EQ(result["id"], "t-chat");
  const std::string path = result["path"].get<std::string>();
  ASSERT_FALSE(path.empty());
  // Compares the saved file with the served bytes, which catches a truncated or altered download.
  EXPECT_EQ(testkit::slurp(path), mp4);
  // The video history holds the finished record under the chat's task.
  auto history = load_video_history();
  // Stops the test here if the count is wrong, since items[0] needs an entry.
  ASSERT_EQ(history.items.size(), 1u);
  EXPECT_EQ(history.items[0].task_id, "t-chat");
  EXPECT_EQ(history.items[0].status, "done");
}

}  // namespace
}  // namespace kavio
