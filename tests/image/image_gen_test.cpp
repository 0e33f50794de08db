// Generation and edit against a loopback server standing in for the cloud:
// the request bodies as the server receives them, the one fallback, the
// user's sentences, and the temporary files of an edit.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "image/image_test_support.hpp"
#include "platform/desktop_bridge.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;
using namespace imagetest;

// Runs image generation and editing against a loopback server and checks the request bodies it
// received, the results and the error sentences. The routes decide the outcome: picture_reply
// builds a success body with one base64 picture and error_reply a failure, often chosen by the
// model in the request so that the first attempt and the fallback differ. The error classifiers
// and the response parser are also called directly, without a request. Tests that handle picture
// data finish by checking that no temporary file is left in the fixture's own folder.
std::string picture_reply(const std::string& bytes = kPng) {
  return json{{"data", json::array({{{"b64_json", base64_encode(bytes)}, {"revised_prompt", "rp"}}})}}.dump();
}

// The callers send this without an error status, so the message in the body alone has to make the
// attempt fail.
std::string error_reply(const std::string& message) { return json{{"error", {{"message", message}}}}.dump(); }

// Moves TMPDIR into the test home for the length of one test. The variable belongs to the whole
// process, so TearDown has to put the old value back.
class ImageGenTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.route_https_to(server);
    // A temporary folder of this test's own, so leftovers of other tests
    // running at the same time cannot be mistaken for ours.
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    // The folder has to exist before it is used: std::filesystem::temp_directory_path() reports an
    // error when TMPDIR does not name a directory.
    fs::create_directories(home.root() / "tmp");
    ::setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  // Lists entries directly in the temporary folder whose names start with one of the three
  // prefixes; other files there are ignored. An empty result means the calls removed what they
  // created.
  std::vector<fs::path> temp_leftovers() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      auto name = e.path().filename().string();
      if (name.starts_with("kavio-ref-") || name.starts_with("kavio-editprompt-") || name.starts_with("kavio-img-")) {
        out.push_back(e.path());
      }
    }
    return out;
  }
  testkit::LoopbackServer server;
  // A copy of the old value, because the pointer from getenv may not survive the setenv. Empty
  // means TMPDIR was not set, and TearDown then unsets it.
  std::optional<std::string> saved_tmpdir_;
};

TEST(ImageErrors, ClassifiersAndSentencesFollowTheFirstMatchingRule) {
  struct Case {
    std::string text;
    bool retryable;
    bool safety;
    std::string friendly_prefix;  // "" = returned unchanged
  };
  // Several texts match more than one rule. A 429 is retryable by itself, but not with
  // "insufficient balance" or "quota exceeded", where another attempt would not help. The 502 text
  // is retryable in both forms, yet only the HTML page is replaced by a sentence.
  const std::vector<Case> cases = {
      {"Rate limit reached (429)", true, false, ""},
      {"upstream said \"429\"", true, false, ""},
      {"insufficient balance (429)", false, false, "余额不足"},
      {"quota exceeded (429)", false, false, ""},
      {"content_policy violation", false, true, "图片安全系统"},
      {"Operation timed out (28)", false, false, "出图超时了"},
      {"请求超时", false, false, ""},
      {"<html>502 Bad Gateway nginx</html>", true, false, "服务器暂时繁忙"},
      {"502 Bad Gateway nginx", true, false, ""},
      {"401 Unauthorized", false, false, "Key 暂时不可用"},
      {"size 3:4 is not valid", false, false, "尺寸格式不对"},
      {"Invalid image format", false, false, "参考图格式"},
      {"服务繁忙", true, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_retryable_image_error(c.text), c.retryable) << c.text;
    EXPECT_EQ(is_safety_rejection(c.text), c.safety) << c.text;
    std::string friendly = friendly_image_error(c.text);
    // The empty prefix needs a branch of its own: every string starts with "", so starts_with
    // would pass for any result.
    if (c.friendly_prefix.empty()) {
      EXPECT_EQ(friendly, c.text);
    } else {
      EXPECT_TRUE(friendly.starts_with(c.friendly_prefix)) << c.text << " -> " << friendly;
    }
  }
  EXPECT_EQ(image_model_label("gpt-image-2"), "GPT Image 2");
  EXPECT_EQ(image_model_label("qwen-image-edit-plus"), "通义千问图片");
  // A model without a label is shown under its own name.
  EXPECT_EQ(image_model_label("flux"), "flux");
}

TEST_F(ImageGenTest, QualityIsSentOnlyToGptImageModelsAndOnlyInItsThreeForms) {
  server.route("POST", kGenerations, HttpResponse::json(picture_reply()));
  struct Case {
    std::string model;
    std::optional<std::string> quality;
    std::optional<std::string> sent;
  };
  // Quality is trimmed but compared with case, so "  high " is sent as "high" while "HIGH" falls
  // back to "medium", as does a missing value. For qwen-image it is dropped even when given.
  for (const Case& c : {Case{"gpt-image-2", "  high ", "high"}, Case{"gpt-image-2", "HIGH", "medium"},
                        Case{"gpt-image-2", std::nullopt, "medium"}, Case{"qwen-image", "high", std::nullopt}}) {
    auto r = request_image_generation(kKey, "猫", c.model, "1024x1024", c.quality);
    ASSERT_TRUE(r) << r.error();
    json body = json::parse(server.requests().back().body);
    EXPECT_EQ(body["model"], c.model);
    EXPECT_EQ(body["n"], 1);
    EXPECT_EQ(body["response_format"], "b64_json");
    if (c.sent) {
      EXPECT_EQ(body["quality"], *c.sent) << c.model;
    } else {
      // The field must be absent altogether; a null value would still count as contained.
      EXPECT_FALSE(body.contains("quality")) << c.model;
    }
    EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer " + kKey);
  }
}

TEST_F(ImageGenTest, ARateLimitIsRetriedOnceOnTheSecondModel) {
  // The model in the body tells the attempts apart: the first is rate limited, the second gets a
  // picture.
  server.route("POST", kGenerations, [](const HttpRequest& r) {
    json body = json::parse(r.body);
    if (body["model"] == "gpt-image-2") return HttpResponse::json(error_reply("Rate limit reached (429)"));
    // The caller asked for "high", but the quality must not be carried over to the fallback model.
    EXPECT_FALSE(body.contains("quality"));
    return HttpResponse::json(picture_reply());
  });
  auto r = generate_image_with_fallback(kKey, "猫", "gpt-image-2", "1024x1024", "high");
  ASSERT_TRUE(r) << r.error();
  // The result names the model that really drew the picture, while fallback_from holds the display
  // label of the one that was asked first.
  EXPECT_EQ(r->model, "qwen-image");
  EXPECT_EQ(r->fallback_from, "GPT Image 2");
  EXPECT_EQ(r->b64, base64_encode(kPng));
  EXPECT_EQ(r->revised_prompt, "rp");
}

TEST_F(ImageGenTest, TheUserSeesTheFirstErrorAndNoFallbackRunsWhenNoneApplies) {
  int calls = 0;
  server.route("POST", kGenerations, [&](const HttpRequest& r) {
    ++calls;
    json body = json::parse(r.body);
    // Seedream is where a safety rejection falls back to. Its own message differs from the first
    // one, so the test can tell which error reaches the user.
    if (body["model"] == "seedream-4-0") return HttpResponse::json(error_reply("seedream is down"));
    return HttpResponse::json(error_reply(body["model"] == "qwen-image" ? "Rate limit (429)" : "content_policy"));
  });
  auto safety = generate_image_with_fallback(kKey, "猫", "gpt-image-2", "1024x1024", std::nullopt);
  ASSERT_FALSE(safety);
  EXPECT_TRUE(safety.error().starts_with("图片安全系统")) << safety.error();
  // One call to gpt-image-2 and one to the fallback; when that fails too, no third model is tried.
  EXPECT_EQ(calls, 2);

  calls = 0;
  auto limited = generate_image_with_fallback(kKey, "猫", "qwen-image", "1024x1024", std::nullopt);
  ASSERT_FALSE(limited);
  // Rate limited on qwen-image itself, the request has no further model to go to: one call is made
  // and the text comes back unchanged.
  EXPECT_EQ(limited.error(), "Rate limit (429)");
  EXPECT_EQ(calls, 1);
}

TEST_F(ImageGenTest, InputErrorsComeBeforeAnyRequest) {
  EXPECT_EQ(generate_image_with_fallback(" ", "猫", "gpt-image-2", "1024x1024", std::nullopt).error(),
            kMissingCloudKeyText);
  EXPECT_EQ(generate_image_with_fallback(kKey, " \n", "gpt-image-2", "1024x1024", std::nullopt).error(),
            "请先输入要画的内容");
  EXPECT_EQ(edit_image_with_fallback(kKey, "改", "gpt-image-2", "1024x1024", {}).error(),
            "请先拖入或选择至少一张参考图");
  // The sentence is compared by its first 24 bytes, which are eight Chinese characters of three
  // UTF-8 bytes each, so what follows them does not matter here.
  EXPECT_EQ(edit_image_with_fallback(kKey, "改", "gpt-image-2", "1024x1024", {"data:image/webp;base64," +
                                                                                base64_encode("RIFF....WEBPVP8 ")})
                .error()
                .substr(0, 24),
            std::string("参考图格式不兼容").substr(0, 24));
  // A character outside the alphabet fails the whole edit, while a picture that decodes to nothing
  // is only left out. The next case ends in an error because nothing remains after leaving out
  // both.
  EXPECT_EQ(edit_image_with_fallback(kKey, "改", "gpt-image-2", "1024x1024", {"a*b"}).error(),
            "参考图 base64 含非法字符");
  EXPECT_EQ(edit_image_with_fallback(kKey, "改", "gpt-image-2", "1024x1024", {"===", ""}).error(),
            "参考图解析失败（图片数据为空或损坏）");
  // Every check above has to run before the network is used, so the server must have seen nothing.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ImageGenTest, RepliesWithoutPicturesAreNamedAndAUrlIsFetchedWithoutTheKey) {
  EXPECT_TRUE(parse_image_response(json{{"data", json::array()}}, "m").error().starts_with("作图响应缺少 data："));
  EXPECT_TRUE(parse_image_response(json{{"data", json::array({{{"x", 1}}})}}, "m")
                  .error()
                  .starts_with("作图响应既无 b64 也无 url："));

  server.route("GET", "https://cdn.example.net/p.png", HttpResponse::text(kPng));
  // A result without picture data but with an address; the download fills in b64.
  ImageResult fetched = download_image_base64({std::nullopt, "https://cdn.example.net/p.png", "m", {}, {}});
  EXPECT_EQ(fetched.b64, base64_encode(kPng));
  // The loopback server records the original host as the first part of the path, which is how
  // requests to different hosts are told apart.
  auto cdn = requests_to(server, "/cdn.example.net/p.png");
  ASSERT_EQ(cdn.size(), 1u);
  // The picture's host is not the cloud's API, so the device key must not be sent to it.
  EXPECT_FALSE(cdn[0].headers.contains("authorization"));

  server.route("GET", "https://cdn.example.net/gone.png", HttpResponse::text("", 404));
  server.route("POST", kGenerations,
               HttpResponse::json(R"({"data":[{"url":"https://cdn.example.net/gone.png"}]})"));
  auto r = generate_image_with_fallback(kKey, "猫", "gpt-image-2", "1024x1024", std::nullopt);
  // A failed download does not fail the generation: the result is a success with an empty b64.
  // Only require_image_data turns that into the error, so callers that need the bytes must go
  // through it.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->b64);
  EXPECT_TRUE(require_image_data(r).error().starts_with("出图成功，但该模型把图片存在了境外 CDN"));
  EXPECT_TRUE(temp_leftovers().empty());
}

TEST_F(ImageGenTest, AnEditUploadsEachPictureAndTheInstructionAsFormFields) {
  server.route("POST", kEdits, HttpResponse::json(picture_reply()));
  // The first picture decodes to nothing and is left out; the second is in
  // the URL-safe alphabet with line breaks and no padding.
  std::string safe = base64_encode(kPng);
  std::replace(safe.begin(), safe.end(), '+', '-');
  std::replace(safe.begin(), safe.end(), '/', '_');
  std::erase(safe, '=');
  safe.insert(10, "\n");
  // Two entries are given but only one holds a picture, so the field is named "image"; the choice
  // follows the pictures left after decoding, not the length of the list.
  auto one = edit_image_with_fallback(kKey, "把背景换成星空", "gpt-image-2", "1024x1536", {"data:,", safe});
  ASSERT_TRUE(one) << one.error();
  std::string body = server.requests().back().body;
  EXPECT_NE(body.find("name=\"image\"; filename="), std::string::npos);
  EXPECT_EQ(body.find("image[]"), std::string::npos);
  EXPECT_NE(body.find("把背景换成星空"), std::string::npos);
  // The upload holds the decoded bytes, not base64. kPng contains zero bytes, which is why it is
  // searched for as a std::string with its length.
  EXPECT_NE(body.find(kPng), std::string::npos);
  EXPECT_NE(body.find("1024x1536"), std::string::npos);
  EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer " + kKey);

  // With two pictures the field name becomes "image[]" for both. One is given as a data URL and
  // the other as bare base64.
  auto two = edit_image_with_fallback(kKey, "合成", "gpt-image-2", "1024x1024",
                                      {"data:image/png;base64," + base64_encode(kPng), base64_encode(kJpegHead)});
  ASSERT_TRUE(two) << two.error();
  body = server.requests().back().body;
  std::size_t fields = 0;
  for (auto at = body.find("name=\"image[]\""); at != std::string::npos; at = body.find("name=\"image[]\"", at + 1)) {
    ++fields;
  }
  EXPECT_EQ(fields, 2u);
  // The second picture came without a type, so the .jpg name can only come from its first bytes.
  EXPECT_NE(body.find(".jpg\""), std::string::npos);
  EXPECT_TRUE(temp_leftovers().empty());
}

TEST_F(ImageGenTest, AModelNamingAFileIsSentAsTextNotAsThatFile) {
  server.route("POST", kEdits, HttpResponse::json(error_reply("model not found")));
  // In curl's form syntax a value starting with "@" stands for the content of the named file. The
  // model is the caller's text, so it has to arrive literally, with the file's content nowhere in
  // the body.
  auto secret = home.write_file("secret.txt", "do-not-upload");
  auto r = edit_image_with_fallback(kKey, "改", "@" + secret.string(), "1024x1024", {base64_encode(kPng)});
  ASSERT_FALSE(r);
  std::string body = server.requests().back().body;
  EXPECT_EQ(body.find("do-not-upload"), std::string::npos);
  EXPECT_NE(body.find("@" + secret.string()), std::string::npos);
}

TEST_F(ImageGenTest, AFallbackEditGetsAPixelSizeAndNoTemporaryFileSurvives) {
  std::vector<std::pair<std::string, std::string>> seen;  // (model, size)
  server.route("POST", kEdits, [&](const HttpRequest& r) {
    // Takes one text field out of the multipart body, or "" if it is missing. The 11 added to the
    // name's length covers name=" (6), the closing quote (1) and the two line ends (4); the value
    // runs to the next line end.
    auto field = [&](const std::string& name) {
      auto at = r.body.find("name=\"" + name + "\"\r\n\r\n");
      if (at == std::string::npos) return std::string();
      at += name.size() + 11;
      return r.body.substr(at, r.body.find("\r\n", at) - at);
    };
    seen.emplace_back(field("model"), field("size"));
    if (field("model") == "gpt-image-2") return HttpResponse::json(error_reply("service unavailable 503"));
    return HttpResponse::json(picture_reply());
  });
  // The fallback model needs a complete pixel size. A ratio or the unfinished "1024x" becomes
  // 1024x1024, and a valid size is only trimmed.
  for (const auto& [size, sent] : std::vector<std::pair<std::string, std::string>>{
           {"3:4", "1024x1024"}, {" 1024x1536 ", "1024x1536"}, {"1024x", "1024x1024"}}) {
    // Starts each round empty so that seen[0] is the first attempt and seen[1] the fallback.
    seen.clear();
    auto r = edit_image_with_fallback(kKey, "改", "gpt-image-2", size, {base64_encode(kPng)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->model, "qwen-image-edit-plus");
    EXPECT_EQ(r->fallback_from, "GPT Image 2");
    ASSERT_EQ(seen.size(), 2u);
    // The first model gets the size exactly as given, including the outer spaces; only the
    // fallback's size is adjusted.
    EXPECT_EQ(seen[0].second, size);
    EXPECT_EQ(seen[1].second, sent) << size;
  }
  EXPECT_TRUE(temp_leftovers().empty());
}

TEST_F(ImageGenTest, TwoEditsAtOnceEachUploadTheirOwnPicture) {
  // Each reply waits a little so that the two calls overlap.
  server.route("POST", kEdits, [](const HttpRequest&) {
    HttpResponse r = HttpResponse::json(picture_reply());
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  // Text added after a whole PNG leaves its leading bytes intact, so the picture is still
  // accepted, and it marks which call the upload belongs to.
  const std::string first = kPng + "first-picture";
  const std::string second = kPng + "second-picture";
  // Both threads use the fixture and the local strings by reference, so they must be joined before
  // the test can return.
  std::thread a([&] { EXPECT_TRUE(edit_image_with_fallback(kKey, "甲", "gpt-image-2", "1024x1024", {base64_encode(first)})); });
  std::thread b([&] { EXPECT_TRUE(edit_image_with_fallback(kKey, "乙", "gpt-image-2", "1024x1024", {base64_encode(second)})); });
  a.join();
  b.join();
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    // The order of arrival is not fixed, so each request is recognised by its instruction. It must
    // then carry the matching picture and nothing of the other call, which would fail if the two
    // shared a temporary file.
    const bool is_first = r.body.find("甲") != std::string::npos;
    EXPECT_NE(r.body.find(is_first ? "first-picture" : "second-picture"), std::string::npos);
    EXPECT_EQ(r.body.find(is_first ? "second-picture" : "first-picture"), std::string::npos);
    EXPECT_EQ(r.body.find(is_first ? "乙" : "甲"), std::string::npos);
  }
  EXPECT_TRUE(temp_leftovers().empty());
}

}  // namespace
}  // namespace kavio
