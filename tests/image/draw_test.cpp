// The drawing view's commands as the page calls them: the draw history with
// its picture files, export through the save dialog, and the QR poster.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "image/image.hpp"
#include "image/image_test_support.hpp"
#include "lib/clock.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/save_dialog.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::HttpResponse;
using testkit::slurp;
using namespace imagetest;

// Calls the drawing commands through a fake page and checks both the replies and the files left in
// the draw folder of a test home. SetUp sends https calls to the loopback server and replaces the
// wall clock and the save dialog with hooks; a test steers the dialog by setting answer and reads
// what it was asked from asked. Records are made either by generate_image, with the server's reply
// deciding the outcome, or directly by save_draw_record. TearDown must clear both hooks because
// they capture the fixture, which is destroyed after each test.
class DrawTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_image();
    give_device_key(home);
    home.route_https_to(server);
    // Each reading is one millisecond later than the last, so record ids, which are taken from the
    // clock, differ without any waiting.
    set_wall_clock([this] { return now_ms++; });
    // The hook reads answer when the dialog is asked, so a test can change the outcome between two
    // exports.
    set_save_dialog([this](const SaveDialogRequest& r) -> SaveDialogResult {
      asked.push_back(r);
      return answer;
    });
  }
  void TearDown() override {
    set_wall_clock({});
    set_save_dialog({});
  }
  // Reads the file itself rather than load_draw_history(), so the tests see the stored fields,
  // including the file name that the page's listing leaves out.
  json history() { return json::parse(slurp(draw_history_path())); }

  testkit::LoopbackServer server;
  testkit::FakePage page;
  std::int64_t now_ms = 1700000000000;
  std::vector<SaveDialogRequest> asked;
  // An empty optional is a successful answer without a path, which is how a cancelled dialog
  // looks; exports then reply ok with null.
  SaveDialogResult answer = std::optional<std::string>();
};

TEST_F(DrawTest, AGenerationIsRecordedWithItsPictureAndListedInline) {
  server.route("POST", kGenerations,
               HttpResponse::json(json{{"data", json::array({{{"b64_json", base64_encode(kPng)}}})}}.dump()));
  // A blank model counts as none and becomes gpt-image-2; the size left out here is sent as
  // 1024x1024.
  auto reply = page.call("generate_image", {{"prompt", "一只猫"}, {"model", "  "}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  json result = reply.value();
  EXPECT_EQ(result["model"], "gpt-image-2");
  EXPECT_EQ(result["b64"], base64_encode(kPng));
  EXPECT_EQ(json::parse(server.requests().back().body)["size"], "1024x1024");

  json h = history();
  EXPECT_EQ(h["version"], 1);
  ASSERT_EQ(h["items"].size(), 1u);
  const json& item = h["items"][0];
  const std::string file = std::to_string(item["id"].get<std::uint64_t>()) + ".png";
  EXPECT_EQ(item["file"], file);
  // The id is the record's timestamp as long as that millisecond is free, and the picture is named
  // after the id.
  EXPECT_EQ(item["ts"], item["id"]);
  EXPECT_EQ(slurp(draw_dir() / file), kPng);

  auto listed = page.call("list_draw_history").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["src"], "data:image/png;base64," + base64_encode(kPng));
  // The page gets the picture as a data URL in src and never the stored file name.
  EXPECT_FALSE(listed[0].contains("file"));
  // With the picture deleted behind the history's back, the record must still be listed, with a
  // null src instead of an error.
  fs::remove(draw_dir() / file);
  EXPECT_TRUE(page.call("list_draw_history").value()[0]["src"].is_null());
}

TEST_F(DrawTest, AFailedGenerationIsRecordedWithTheSentenceTheUserSaw) {
  server.route("POST", kGenerations, HttpResponse::json(R"({"error":{"message":"invalid token"}})"));
  auto reply = page.call("generate_image", {{"prompt", "猫"}, {"model", "seedream-4-0"}, {"size", "3:4"}});
  ASSERT_FALSE(reply.ok);
  const std::string shown = reply.value().get<std::string>();
  EXPECT_TRUE(shown.starts_with("Key 暂时不可用")) << shown;
  const json item = history()["items"][0];
  EXPECT_TRUE(item["file"].is_null());
  // The history stores the translated sentence, not the server's "invalid token", so the list and
  // the reply agree.
  EXPECT_EQ(item["error"], shown);
  EXPECT_EQ(item["model"], "seedream-4-0");
  // The size is recorded as the user chose it, even when it is a ratio and not a pixel size.
  EXPECT_EQ(item["size"], "3:4");
}

// The cloud hands out a picture address whose answer is not a picture: the
// generation fails and no file that merely carries ".png" is kept.
TEST_F(DrawTest, APictureAddressThatAnswersSomethingElseIsRecordedAsAFailure) {
  struct Case {
    const char* name;
    HttpResponse answer;
  };
  // Status and content must both be right: the second case has a good status with HTML, the third
  // has real PNG bytes with status 500.
  const Case cases[] = {
      {"a 404 with a JSON error", HttpResponse::json(R"({"error":{"message":"not found"}})", 404)},
      {"an error page served as 200", HttpResponse::text("<html><body>" + std::string(2000, 'x') + "</body></html>")},
      {"a picture sent with a server error", HttpResponse::text(kPng, 500)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round has an address of its own (p1.png, p2.png, p3.png), so an answer set for an
    // earlier round cannot be served again.
    const std::string url = "https://cdn.example.net/p" + std::to_string(++n) + ".png";
    server.route("GET", url, c.answer);
    server.route("POST", kGenerations, HttpResponse::json(json{{"data", json::array({{{"url", url}}})}}.dump()));
    auto reply = page.call("generate_image", {{"prompt", "猫"}});
    ASSERT_FALSE(reply.ok) << reply.value_text;
    EXPECT_TRUE(reply.value().get<std::string>().starts_with("出图成功，但该模型把图片存在了境外 CDN"));
    // New records go to the front, so index 0 is this round's failure although the earlier ones
    // are still in the history.
    const json item = history()["items"][0];
    EXPECT_TRUE(item["file"].is_null());
    EXPECT_EQ(item["error"], reply.value());
    // No picture file: only the history and its lock.
    for (const auto& e : fs::directory_iterator(draw_dir())) {
      EXPECT_TRUE(e.path().filename() == "history.json" || e.path().filename() == "history.json.lock") << e.path();
    }
  }
}

TEST_F(DrawTest, TheHistoryKeepsThirtyRecordsAndDropsTheOldestWithItsPicture) {
  // The oldest record is the only one with a picture, so its file shows exactly when the record is
  // dropped.
  auto first = save_draw_record("p0", "m", "s", base64_encode(kPng), std::nullopt, std::nullopt);
  ASSERT_TRUE(first);
  // Twenty-nine more records make thirty, which is still within the limit, so the first picture
  // must exist afterwards. The next save is the thirty-first and pushes it out.
  for (int i = 1; i < 30; ++i) ASSERT_TRUE(save_draw_record("p", "m", "s", std::nullopt, std::nullopt, "e"));
  EXPECT_TRUE(fs::exists(draw_dir() / (std::to_string(*first) + ".png")));
  ASSERT_TRUE(save_draw_record("p30", "m", "s", std::nullopt, std::nullopt, "e"));
  auto items = load_draw_history().items;
  ASSERT_EQ(items.size(), 30u);
  EXPECT_EQ(items.front().prompt, "p30");
  EXPECT_NE(items.back().prompt, "p0");
  EXPECT_FALSE(fs::exists(draw_dir() / (std::to_string(*first) + ".png")));
  // Picture data that cannot be decoded makes the save return an error instead of an id.
  EXPECT_EQ(save_draw_record("p", "m", "s", "not*base64", std::nullopt, std::nullopt).error(), "base64 含非法字符");
  EXPECT_EQ(load_draw_history().items.size(), 30u);
}

// Two pictures saved in the same millisecond (a stopped clock) get two ids and
// two files; a file already named by an id (left by a lost record) is skipped.
TEST_F(DrawTest, PicturesOfOneMillisecondGetIdsAndFilesOfTheirOwn) {
  // Replaces the ticking clock from SetUp with one that stands still, so both saves ask for the
  // same id.
  set_wall_clock([] { return std::int64_t{1700000009000}; });
  home.write_file(".kavio/draw/1700000009000.png", "orphan");
  auto a = save_draw_record("a", "m", "s", base64_encode(kPng), std::nullopt, std::nullopt);
  auto b = save_draw_record("b", "m", "s", base64_encode(kJpegHead), std::nullopt, std::nullopt);
  ASSERT_TRUE(a && b);
  // The orphan file holds ...9000, so the first save moves on to ...9001; the second finds both
  // taken and gets ...9002.
  EXPECT_EQ(*a, 1700000009001u);
  EXPECT_EQ(*b, 1700000009002u);
  EXPECT_EQ(slurp(draw_dir() / "1700000009000.png"), "orphan");
  EXPECT_EQ(slurp(draw_dir() / "1700000009001.png"), kPng);
  // The file is named .png even though these bytes begin like a JPEG; the name follows the id, not
  // the content.
  EXPECT_EQ(slurp(draw_dir() / "1700000009002.png"), kJpegHead);
  EXPECT_EQ(load_draw_history().items.size(), 2u);
}

TEST_F(DrawTest, ADamagedHistoryIsKeptAsideAndTheOldFileIsNeverRewrittenInPlace) {
  // Three kinds of damage: text that is not JSON, JSON without items, and an item that lacks
  // fields such as ts. A single bad item makes the whole history count as damaged.
  for (const std::string damaged : {"{not json", R"({"version":1})",
                                    R"({"version":1,"items":[{"id":1,"prompt":"p","model":"m","size":"s"}]})"}) {
    // Removes the copy set aside in the previous round; otherwise the name history.json.damaged
    // would be taken and this round's copy would get a number.
    fs::remove_all(draw_dir());
    home.write_file(".kavio/draw/history.json", damaged);
    // Loading damaged content gives an empty history, not an error; the next save then starts a
    // new one and keeps the old text aside.
    EXPECT_TRUE(load_draw_history().items.empty()) << damaged;
    ASSERT_TRUE(save_draw_record("new", "m", "s", std::nullopt, std::nullopt, "e"));
    EXPECT_EQ(history()["items"].size(), 1u);
    EXPECT_EQ(slurp(draw_dir() / "history.json.damaged"), damaged);
  }
  // The history is replaced, not written over: a second name for the old
  // file still holds the old content afterwards.
  const std::string before = slurp(draw_history_path());
  // Both names refer to the same file, so writing in place would change the link too. Only putting
  // a new file under the old name leaves the link's content as it was.
  fs::create_hard_link(draw_history_path(), draw_dir() / "old-link.json");
  ASSERT_TRUE(save_draw_record("newer", "m", "s", std::nullopt, std::nullopt, "e"));
  EXPECT_EQ(slurp(draw_dir() / "old-link.json"), before);
  EXPECT_EQ(history()["items"].size(), 2u);

  // Clearing a damaged history keeps it aside too.
  home.write_file(".kavio/draw/history.json", "garbage");
  EXPECT_TRUE(page.call("clear_draw_history").ok);
  EXPECT_FALSE(fs::exists(draw_history_path()));
  // The last round of the loop left history.json.damaged behind, so this copy takes the next free
  // name instead of overwriting it.
  EXPECT_EQ(slurp(draw_dir() / "history.json.damaged-2"), "garbage");
}

TEST_F(DrawTest, ClearingRemovesTheRecordsPicturesButNotOtherFiles) {
  // Clearing before anything was saved succeeds as well.
  EXPECT_TRUE(page.call("clear_draw_history").ok);
  auto id = save_draw_record("p", "m", "s", base64_encode(kPng), std::nullopt, std::nullopt);
  ASSERT_TRUE(id);
  // A file no record refers to; clearing must go by the records and not empty the folder.
  home.write_file(".kavio/draw/mine.txt", "keep");
  auto reply = page.call("clear_draw_history");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value().is_null());
  EXPECT_FALSE(fs::exists(draw_history_path()));
  EXPECT_FALSE(fs::exists(draw_dir() / (std::to_string(*id) + ".png")));
  EXPECT_TRUE(fs::exists(draw_dir() / "mine.txt"));
  EXPECT_EQ(page.call("list_draw_history").value(), json::array());
}

TEST_F(DrawTest, ExportAsksWhereAndCopiesThePicture) {
  auto id = save_draw_record("p", "m", "s", base64_encode(kPng), std::nullopt, std::nullopt);
  ASSERT_TRUE(id);
  // An id without a record is refused before the dialog opens, so the user is not asked for a
  // place for nothing.
  auto missing = page.call("export_draw", {{"id", *id + 1}});
  EXPECT_EQ(missing.value(), "找不到该图片（可能已被清空）");
  EXPECT_TRUE(asked.empty());

  auto cancelled = page.call("export_draw", {{"id", *id}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value().is_null());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_name, "kavio-draw-" + std::to_string(*id) + ".png");
  EXPECT_EQ(asked[0].filter_name, "PNG 图片");
  EXPECT_EQ(asked[0].extension, "png");

  const fs::path target = home.root() / "out.png";
  // The target already exists, so the export has to replace its content.
  home.write_file("out.png", "old");
  answer = std::optional<std::string>(target.string());
  auto saved = page.call("export_draw", {{"id", *id}});
  EXPECT_EQ(saved.value(), target.string());
  EXPECT_EQ(slurp(target), kPng);

  // A file URL is not accepted as a path. The next answer is a proper path in a missing folder, so
  // it passes that check and fails only when written.
  answer = std::optional<std::string>("file:///not/a/path.png");
  EXPECT_TRUE(page.call("export_draw", {{"id", *id}}).value().get<std::string>().starts_with("路径无效: "));
  answer = std::optional<std::string>((home.root() / "no-such-dir" / "x.png").string());
  EXPECT_TRUE(page.call("export_draw", {{"id", *id}}).value().get<std::string>().starts_with("导出失败: "));
}

TEST_F(DrawTest, TheQrPosterIsDecodedLenientlyBeforeTheDialogOpens) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // none: decoding fails
  };
  const std::string b64 = base64_encode(kPng);
  // Line breaks and "=" are skipped wherever they stand. "QUJ" carries 18 bits, which give the two
  // bytes "AB" with the last two bits dropped. "-" and "_" are refused: unlike an edit's reference
  // pictures, the poster must use the standard alphabet.
  for (const Case& c : {Case{"data:image/png;base64," + b64.substr(0, 20) + "\r\n" + b64.substr(20), kPng},
                        Case{"QUJD", "ABC"}, Case{"QUJ", "AB"}, Case{"Q=U=J=D", "ABC"}, Case{"QU-J", std::nullopt},
                        Case{"QU_J", std::nullopt}}) {
    auto decoded = decode_base64_lenient(data_url_payload(c.text));
    if (c.bytes) {
      EXPECT_EQ(decoded.value_or("?"), *c.bytes) << c.text;
    } else {
      EXPECT_EQ(decoded.error(), "图片数据编码异常") << c.text;
    }
  }

  // Padding alone decodes without an error but to zero bytes, so it gets the message for an empty
  // picture, not the one for bad encoding.
  EXPECT_EQ(page.call("export_qr_merge", {{"pngBase64", "===="}, {"filename", "a.png"}}).value(),
            "图片数据为空，合成可能失败了，请重试");
  EXPECT_EQ(page.call("export_qr_merge", {{"pngBase64", "a-b"}, {"filename", "a.png"}}).value(), "图片数据编码异常");
  EXPECT_TRUE(asked.empty());

  // A blank file name falls back to the default; the null reply comes from the dialog still
  // answering as cancelled.
  EXPECT_TRUE(page.call("export_qr_merge", {{"pngBase64", b64}, {"filename", "  "}}).value().is_null());
  EXPECT_EQ(asked.back().default_name, "kavio-qrmerge.png");
  const fs::path target = home.root() / "poster.png";
  answer = std::optional<std::string>(target.string());
  auto saved = page.call("export_qr_merge", {{"pngBase64", "data:image/png;base64," + b64}, {"filename", " 海报.png "}});
  EXPECT_EQ(saved.value(), target.string());
  // A name that is not blank reaches the dialog unchanged, with its outer spaces.
  EXPECT_EQ(asked.back().default_name, " 海报.png ");
  EXPECT_EQ(slurp(target), kPng);
}

}  // namespace
}  // namespace kavio
