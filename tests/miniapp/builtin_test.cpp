// The built-in apps: installed on first start, upgraded when ours is newer,
// left alone otherwise; and their actions run headless under the real node
// with the real image engine, leaving their results in the artifact inbox.
#include <gtest/gtest.h>

#include <fstream>

#include "image/image.hpp"
#include "imaging/imaging.hpp"
#include "lib/topic_log.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/desktop_bridge.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

// Checks the bundled mini-apps at three depths: the table itself, the start-up routine that
// installs it, and the actions of the apps once installed. BuiltinApps supplies the folders and
// can plant an altered copy; BuiltinActions builds on it by setting the image engine and
// installing everything before each test. Pictures travel as PNG, by file path or data URL, inside
// the JSON input, and come back as an artifact id that is looked up and decoded to pixels.
// ModelHost takes the window's place where an action needs an image model. Several checks index
// into the table or the log lines, so the order idcard, imagefix, resize matters.
constexpr const char* kIdcard = "org.kavio.app.idcard";
constexpr const char* kImagefix = "org.kavio.app.imagefix";
constexpr const char* kResizeApp = "org.example.app.resize";

// Collects what the routine reports, in order, so a test can compare the whole list; an empty
// result means that it reported nothing.
std::vector<std::string> install_lines() {
  std::vector<std::string> lines;
  install_builtin_miniapps([&](const std::string& line) { lines.push_back(line); });
  return lines;
}

class BuiltinApps : public IsolatedAppsRootTest {
 protected:
  // Installs a built-in app from our table with its manifest's version changed,
  // as an earlier version of the program would have.
  void install_with_version(const std::string& id, const std::string& version) {
    // The id has to be one from the table: for another one the loop ends with nothing installed
    // and no failure raised.
    for (const auto& app : builtin_miniapps()) {
      if (app.id != id) continue;
      const fs::path dir = home.root() / ("old-" + id);
      for (const auto& f : app.files) {
        // A copy, so that rewriting the version leaves the table as it is.
        std::string text(f.contents);
        // Both documents carry the version, one under "app" and the other under "application";
        // they are changed together so that the pair still agrees.
        if (f.path == "kavio-app.json" || f.path == "action-parity.json") {
          json doc = json::parse(text);
          (f.path == "kavio-app.json" ? doc["app"] : doc["application"])["version"] = version;
          text = doc.dump();
        }
        write_text(dir / std::string(f.path), text);
      }
      auto installed = install_miniapp_package(dir, "bundled");
      // An ASSERT leaves only this helper, not the test that called it.
      ASSERT_TRUE(installed) << installed.error();
    }
  }
};

// Writes each app out as a folder and reads it back with the ordinary manifest loader, so a
// version raised in the manifest but not in the table, or the other way round, fails here.
TEST_F(BuiltinApps, TheTableMatchesTheManifestsItCarries) {
  ASSERT_EQ(builtin_miniapps().size(), 3u);
  for (const auto& app : builtin_miniapps()) {
    SCOPED_TRACE(std::string(app.id));
    const fs::path dir = home.root() / std::string(app.id);
    for (const auto& f : app.files) write_text(dir / std::string(f.path), std::string(f.contents));
    auto loaded = load_miniapp_manifest(dir);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->manifest.app.id, app.id);
    EXPECT_EQ(loaded->manifest.app.version, app.version);
  }
  // Both indexes lean on table order: app 1 is imagefix and its file 2 is the icon. Moving either
  // entry means changing these lines.
  const auto& fix = builtin_miniapps()[1];
  auto icon = decode_png(fix.files[2].contents);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
}

TEST_F(BuiltinApps, FirstStartInstallsAllThreeInTableOrder) {
  // Comparing whole lists checks the count and the order as well as the wording.
  EXPECT_EQ(install_lines(), (std::vector<std::string>{"[bundled] org.kavio.app.idcard 首次安装",
                                                       "[bundled] org.kavio.app.imagefix 首次安装",
                                                       "[bundled] org.example.app.resize 首次安装"}));
  const Registry registry = load_miniapp_registry();
  ASSERT_EQ(registry.apps.size(), 3u);
  for (const auto& entry : registry.apps) EXPECT_EQ(entry.source, "bundled") << entry.id;
  // A second start has nothing to do.
  EXPECT_TRUE(install_lines().empty());
  // The line given to the callback also reaches the topic log. It is looked for as a substring, so
  // whatever the log puts around it doesn't matter.
  EXPECT_NE(testkit::slurp(topic_log_file_path("miniapp")).find("[bundled] org.kavio.app.idcard 首次安装"),
            std::string::npos);
}

TEST_F(BuiltinApps, OlderCopiesAreUpgradedKeepingTheirDataNewerOnesAreLeft) {
  // Each app takes a different path: idcard is older than the built-in 0.1.1, resize is newer than
  // the built-in, and imagefix is unreadable.
  install_with_version(kIdcard, "0.1.0");
  install_with_version(kResizeApp, "0.2.0");
  // App data lies under .data, beside the app folders and not inside them, and has to come through
  // the upgrade unchanged.
  write_text(root() / ".data" / kIdcard / "kv" / "mine.json", "\"kept\"");
  // A broken copy counts as missing and is installed over.
  write_text(root() / kImagefix / "kavio-app.json", "{broken");
  // Resize has no line here: a newer copy is passed over silently.
  EXPECT_EQ(install_lines(), (std::vector<std::string>{"[bundled] org.kavio.app.idcard 本机 v0.1.0 比内置 v0.1.1 旧，升级",
                                                       "[bundled] org.kavio.app.imagefix 首次安装"}));
  EXPECT_EQ(miniapp_info_by_id(kIdcard)->version, "0.1.1");
  EXPECT_EQ(miniapp_info_by_id(kResizeApp)->version, "0.2.0");
  EXPECT_EQ(testkit::slurp(root() / ".data" / kIdcard / "kv" / "mine.json"), "\"kept\"");
  EXPECT_TRUE(miniapp_info_by_id(kImagefix));
}

TEST_F(BuiltinApps, AFailedRowIsLoggedAndTheOthersGoOn) {
  // No temporary folder to write the apps into: every row fails on its own
  // and the routine still goes through all three.
  const fs::path not_a_folder = home.root() / "tmp-file";
  // The unnamed stream closes at the end of this statement, so the file exists before TMPDIR
  // points at it. Creating a folder below a regular file then fails with "Not a directory".
  std::ofstream(not_a_folder) << "x";
  testkit::ScopedEnv tmp("TMPDIR", not_a_folder.string());
  const auto lines = install_lines();
  // Two lines for each of the three apps, first the intent and then the failure. Index 2 is
  // therefore the second app's intent and index 5 the last app's failure.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "[bundled] org.kavio.app.imagefix 首次安装");
  EXPECT_EQ(lines[5], "[bundled] org.example.app.resize 安装失败（跳过）：建目录失败: Not a directory");
  // A failed install must leave no registry entry behind.
  EXPECT_TRUE(load_miniapp_registry().apps.empty());
}

TEST(BuiltinVersions, ComparePieceByPiece) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"0.1.1.0", "0.1.1", 0}, {"0.1.1-beta", "0.1.1", -1}, {"0.10.0", "0.9.9", 1},
               {" 1 . 2 ", "1.2", 0},  {"99999999999.1", "0.1", 0},  {"", "0", 0}};
  // The result is matched exactly, so it must be -1, 0 or 1 and not just carry the right sign.
  for (const auto& c : cases) EXPECT_EQ(compare_builtin_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// The apps' actions as the command line and MCP run them.
class BuiltinActions : public BuiltinApps {
 protected:
  void SetUp() override {
    BuiltinApps::SetUp();
    // The engine is set through a global setter and outlives the fixture, so TearDown clears it
    // again; otherwise later tests in the same process would still have it.
    set_miniapp_image_engine({image_ops, release_image_owner});
    install_lines();
  }
  void TearDown() override {
    set_miniapp_image_engine({});
    BuiltinApps::TearDown();
  }
  // Returns the path of a finished PNG: the stream is closed before the return. A second call with
  // the same name overwrites the first picture, which the resize loop relies on.
  std::string photo(const RgbaImage& image, const std::string& name) {
    const fs::path file = home.root() / name;
    std::ofstream(file, std::ios::binary) << encode_png(image);
    return file.string();
  }
  // Follows the artifact id in the result to the stored file and decodes that, so tests judge the
  // real output and not the reported numbers. The checks are EXPECT because ASSERT can't be used
  // in a function that returns a value; on failure an empty image comes back and the size checks
  // fail too.
  RgbaImage artifact_picture(const json& result) {
    auto path = find_artifact(result["artifact"]["id"].get<std::string>());
    EXPECT_TRUE(path);
    auto image = decode_png(testkit::slurp(path ? *path : fs::path()));
    EXPECT_TRUE(image) << image.error();
    return image ? *image : RgbaImage{};
  }
};

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{w, h, {}};
  // Four bytes a pixel, fully opaque. The count is widened before multiplying so that it can't
  // wrap in 32 bits.
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

// The smaller of the two ratios decides: 1600/4000 = 0.4 against 1600/3000 = 0.53 gives 1600×1200.
// For 800×600 the ratio is 2, which is applied only when allow_upscale is set.
TEST_F(BuiltinActions, ResizeFitsIntoTheBox) {
  struct Case {
    std::uint32_t w, h;
    json input;
    std::string message;
    std::uint32_t tw, th;
  } cases[] = {
      {4000, 3000, {{"max_w", 1600}, {"max_h", 1600}}, "4000×3000 → 1600×1200", 1600, 1200},
      {800, 600, {{"max_w", 1600}, {"max_h", 1600}}, "原图 800×600 已经在范围内，未缩放", 800, 600},
      {800, 600, {{"max_w", 1600}, {"max_h", 1600}, {"allow_upscale", true}}, "800×600 → 1600×1200", 1600, 1200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    c.input["image"] = photo(filled(c.w, c.h, 30, 90, 200), "in.png");
    auto r = run_miniapp_action_headless("app.resize.image.fit", c.input);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["message"], c.message);
    EXPECT_EQ((*r)["from"], (json{{"w", c.w}, {"h", c.h}}));
    EXPECT_EQ((*r)["to"], (json{{"w", c.tw}, {"h", c.th}}));
    const RgbaImage out = artifact_picture(*r);
    EXPECT_EQ(out.width, c.tw);
    EXPECT_EQ(out.height, c.th);
  }
  // Every result is in the inbox, from the resize app, unseen.
  const auto records = list_artifact_records();
  // The picture that needed no scaling leaves an artifact too, hence three records.
  ASSERT_EQ(records.size(), 3u);
  for (const auto& a : records) {
    EXPECT_EQ(a.source, kResizeApp);
    EXPECT_EQ(a.action, "app.resize.image.fit");
    // Looking the files up through find_artifact above must not mark them as seen.
    EXPECT_FALSE(a.seen);
  }
}

TEST_F(BuiltinActions, CardExtractFlattensTheQuadrilateral) {
  // A 1200 × 800 photo; corners given in scrambled order.
  const std::string image = photo(filled(1200, 800, 200, 180, 150), "card.jpg.png");
  json input = {{"image", image},
                {"corners", json::array({json::array({1100, 700}), json::array({100, 100}), json::array({100, 700}),
                                         json::array({1100, 100})})},
                {"preset", "id-card"}};
  auto r = run_miniapp_action_headless("app.idcard.card.extract", input);
  ASSERT_TRUE(r) << r.error();
  // The corners span 1000×600, but the preset decides the shape: the width stays 1000 and the
  // height becomes 631.
  EXPECT_EQ((*r)["to"], (json{{"w", 1000}, {"h", 631}}));
  EXPECT_EQ((*r)["message"], "已抠正 · 1000×631 · 按id-card比例");
  // The corners are put in order before use: top left, then clockwise.
  EXPECT_EQ((*r)["corners_used"], json::parse("[[100,100],[1100,100],[1100,700],[100,700]]"));
  const RgbaImage out = artifact_picture(*r);
  EXPECT_EQ(out.width, 1000u);
  // The photo has one colour, so the first output pixel must be exactly that; a corner sampled
  // from outside the photo would show as a blend or as transparency.
  EXPECT_EQ(std::vector<std::uint8_t>(out.pixels.begin(), out.pixels.begin() + 4),
            (std::vector<std::uint8_t>{200, 180, 150, 255}));

  // Caps the longer side; the height follows the same preset ratio.
  input["max_side"] = 500;
  EXPECT_EQ((*run_miniapp_action_headless("app.idcard.card.extract", input))["to"], (json{{"w", 500}, {"h", 315}}));

  // Four points on one line enclose no area, so the action must refuse them and produce no
  // picture.
  input["corners"] = json::parse("[[0,0],[10,0],[20,0],[30,0]]");
  auto flat = run_miniapp_action_headless("app.idcard.card.extract", input);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error(), "invalid_input: 这四个点圈不出一个有效的四边形，重新拖一下");
}

TEST_F(BuiltinActions, ImageRepairRedrawsTextLocallyOnAFlatSign) {
  // White text on a flat blue sign: the local engine, no credits.
  RgbaImage sign = filled(400, 200, 20, 60, 160);
  for (std::uint32_t y = 90; y < 110; ++y) {
    for (std::uint32_t x = 150; x < 250; ++x) {
      // Stripes six pixels wide stand in for letters: 150/6 = 25 is odd and stays blue, 156/6 = 26
      // is even and turns white. Only three bytes are filled, which leaves alpha at 255.
      if ((x / 6) % 2 == 0) std::fill_n(sign.pixels.begin() + (y * 400 + x) * 4, 3, std::uint8_t(250));
    }
  }
  // The picture goes in as a data URL here, not as a path. The selection leaves 10 pixels of blue
  // at the sides of the text and 5 above and below.
  json input = {{"image", "data:image/png;base64," + base64_encode(encode_png(sign))},
                {"region", {{"x", 140}, {"y", 85}, {"w", 120}, {"h", 30}}},
                {"new_text", "新品上市"}};
  auto r = run_miniapp_action_headless("app.imagefix.text.replace", input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["engine_used"], "local");
  EXPECT_EQ((*r)["message"], "已改为「新品上市」· 本地精确重绘 · 未消耗额度");
  // Of the 3600 selected pixels 960 are white (8 stripes × 6 columns × 20 rows), so the median is
  // the sign's exact blue.
  EXPECT_EQ((*r)["measured"]["bg_median"], json({20, 60, 160}));
  EXPECT_EQ((*r)["measured"]["text_color"], json({250, 250, 250}));
  const RgbaImage out = artifact_picture(*r);
  ASSERT_EQ(out.width, 400u);
  // Outside the selection nothing changed; inside, the old stripes are gone.
  EXPECT_EQ(std::vector<std::uint8_t>(out.pixels.begin(), out.pixels.begin() + 4),
            (std::vector<std::uint8_t>{20, 60, 160, 255}));
  const std::uint8_t* stripe = out.pixels.data() + (88 * 400 + 150) * 4;
  EXPECT_EQ(stripe[0], 20);

  // Three pixels of width are too few even with a height of 50.
  auto small = run_miniapp_action_headless(
      "app.imagefix.text.replace",
      json{{"image", input["image"]}, {"region", {{"x", 10}, {"y", 10}, {"w", 3}, {"h", 50}}}, {"new_text", "x"}});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "invalid_input: 选区太小了，拖大一点");
  // The AI engine needs the image model, which a headless run cannot reach.
  input["engine"] = "ai";
  auto ai = run_miniapp_action_headless("app.imagefix.text.replace", input);
  ASSERT_FALSE(ai);
  EXPECT_EQ(ai.error(), "capability_unavailable: 无头模式的 AI 图像能力尚未接入");
}

}  // namespace
}  // namespace kavio

namespace kavio {
namespace {

// The image model of a window, answered here: either the picture it was sent
// (a model that changed nothing) or a flat red square (one that repainted all).
class ModelHost final : public MiniAppHost {
 public:
  explicit ModelHost(bool repaint) : repaint_(repaint) {}
  ActionResult image_edit(const json& args) override {
    // Recorded before answering, so the length of sent is the number of calls made.
    sent.push_back(args);
    // Hands back the same base64 text without decoding it, so the reply is the sent picture byte
    // for byte.
    if (!repaint_) return json{{"b64", std::string(data_url_payload(args["image"].get<std::string>()))}};
    RgbaImage red{1024, 1024, {}};
    for (int i = 0; i < 1024 * 1024; ++i) red.pixels.insert(red.pixels.end(), {220, 0, 0, 255});
    return json{{"b64", base64_encode(encode_png(red))}};
  }
  // The other capabilities refuse, so an action that strayed to one of them would get an error
  // back.
  ActionResult image_generate(const json&) override { return std::unexpected(std::string("no")); }
  ActionResult chat(const json&) override { return std::unexpected(std::string("no")); }
  ActionResult save_file(const std::string&, const std::string&) override { return std::unexpected(std::string("no")); }
  ActionResult open_file(const std::vector<std::string>&) override { return std::unexpected(std::string("no")); }
  ActionResult run_host_action(const std::string&, const json&) override { return std::unexpected(std::string("no")); }
  std::vector<json> sent;

 private:
  bool repaint_;
};

TEST_F(BuiltinActions, WatermarkRemovalSendsOnlyTheContextBoxAndKeepsEverythingOutside) {
  RgbaImage photo{600, 400, {}};
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) {
      // The colour changes with the position, so a patch pasted back in the wrong place would
      // show. The largest values, 599/3 and 399/2, are both 199 and fit a byte.
      photo.pixels.insert(photo.pixels.end(), {std::uint8_t(x / 3), std::uint8_t(y / 2), 90, 255});
    }
  }
  // The selection sits near the lower left corner on purpose. A 256 square centred on (80, 370)
  // would start at (-48, 242) and run past the bottom at 498, so it is moved to x = 0 and y = 400
  // - 256 = 144.
  const json input = {{"image", "data:image/png;base64," + base64_encode(encode_png(photo))},
                      {"region", {{"x", 30}, {"y", 350}, {"w", 100}, {"h", 40}}}};
  ModelHost echo(false);
  auto r = run_miniapp_headless("app.imagefix.watermark.remove", input, echo, InputFrom::Caller);
  ASSERT_TRUE(r) << r.error();
  // A 100 × 40 selection: pad 35, a 256 square (170 raised), moved inside the picture.
  EXPECT_EQ((*r)["context_box"], (json{{"x", 0}, {"y", 144}, {"w", 256}, {"h", 256}}));
  // The model returned what it was sent, so enlarging to 1024 and shrinking back must not shift
  // the colours, and there is nothing to note.
  EXPECT_EQ((*r)["ring_delta"], json({0, 0, 0}));
  EXPECT_EQ((*r)["message"], "已去除水印 · 600×400");
  EXPECT_FALSE(r->contains("notes"));
  ASSERT_EQ(echo.sent.size(), 1u);
  EXPECT_EQ(echo.sent[0]["size"], "1024x1024");
  // Decodes what was really sent: the 256 box has been enlarged to match the size named in the
  // request.
  auto sent = decode_png(*base64_decode(std::string(data_url_payload(echo.sent[0]["image"].get<std::string>()))));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->width, 1024u);
  const RgbaImage out = artifact_picture(*r);
  ASSERT_EQ(out.width, 600u);
  // Outside the box every pixel is the source's own.
  for (std::uint32_t y : {0u, 143u}) {
    // Row 143 is the last one above the box, so an error of one row would show; the columns are
    // the left edge, the middle and the right edge.
    for (std::uint32_t x : {0u, 300u, 599u}) {
      const std::size_t at = (std::size_t(y) * 600 + x) * 4;
      EXPECT_TRUE(std::equal(out.pixels.begin() + at, out.pixels.begin() + at + 4, photo.pixels.begin() + at))
          << x << "," << y;
    }
  }

  // A model that repainted the whole square: the result is kept, with the note and no colour offset.
  ModelHost repaint(true);
  r = run_miniapp_headless("app.imagefix.watermark.remove", input, repaint, InputFrom::Caller);
  ASSERT_TRUE(r) << r.error();
  // Without a note this conversion throws, which fails the test.
  const std::string notes = (*r)["notes"];
  EXPECT_TRUE(notes.starts_with("环带色差 ")) << notes;
  EXPECT_EQ((*r)["message"], "已去除水印 · 600×400 · " + notes);
}

}  // namespace
}  // namespace kavio
