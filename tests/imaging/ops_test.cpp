// The image operations as mini-apps call them: each operation against a golden
// picture made by an independent implementation (golden/make_golden.py), the
// argument rules, the errors, text drawn by the real ffmpeg with the CJK font,
// and the handle table's owners.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "imaging/imaging.hpp"
#include "imaging_test_support.hpp"
#include "platform/desktop_bridge.hpp"

namespace kavio {
namespace {

using namespace imaging_test;
using nlohmann::json;

std::string data_url(const RgbaImage& image) { return "data:image/png;base64," + base64_encode(encode_png(image)); }

// Gives each test its own owner in the handle table and wraps image_ops, so a test reads as a list
// of operations and expected replies. put turns a picture into a handle, and got turns a handle or
// a reply back into pixels.
class ImageOps : public testkit::HomeTest {
 protected:
  // The handle table is not part of the fixture, so pictures left under this owner would outlive
  // the test without this release.
  void TearDown() override { release_image_owner(owner); }

  // A failure is recorded but does not stop the test: the caller gets a null json. Code that then
  // reads a string id from it, as put does, throws and ends the test there.
  json call(std::string_view op, json args) {
    auto r = image_ops(owner, op, args);
    EXPECT_TRUE(r) << op << ": " << r.error();
    return r ? *r : json();
  }
  // Returns the error text so that tests can compare it exactly. An operation that wrongly
  // succeeds is recorded and gives an empty string.
  std::string fails(std::string_view op, json args) {
    auto r = image_ops(owner, op, args);
    EXPECT_FALSE(r) << op << " gave " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }
  // Goes through PNG encoding and the decode operation instead of insert_image, so the picture
  // enters the table the way a caller's data URL does. PNG is lossless, so pixels can still be
  // compared exactly.
  std::string put(const RgbaImage& image) { return call("decode", json::array({data_url(image)}))["id"]; }
  // Accepts a bare id or a reply object with an "id" member, because in-place operations are
  // checked by handle and the others by their reply.
  RgbaImage got(const json& reply) {
    auto image = get_image(owner, reply.is_string() ? reply.get<std::string>() : reply["id"].get<std::string>());
    EXPECT_TRUE(image) << image.error();
    return image ? *image : RgbaImage{};
  }

  // Built from the running test's name, for example "test:ResizeSizes", so tests in one process do
  // not see each other's handles.
  std::string owner = "test:" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// The sizes are asserted first, so the index below stays inside both pictures. ASSERT and FAIL
// return from this function only; the calling test carries on.
void expect_same(const RgbaImage& actual, const RgbaImage& expected) {
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    if (actual.pixels[i] != expected.pixels[i]) {
      // Four bytes make a pixel: at width 10, byte 173 is channel 1 of pixel 43, which is x=3,
      // y=4.
      const std::size_t pixel = i / 4;
      FAIL() << "first difference at x=" << pixel % expected.width << " y=" << pixel / expected.width << " channel "
             << i % 4 << ": " << int(actual.pixels[i]) << " instead of " << int(expected.pixels[i]);
    }
  }
}

TEST_F(ImageOps, EachOperationMatchesItsGoldenPictureExactly) {
  const std::string src = put(load_png(golden("source.png")));
  struct Case {
    const char* golden;
    // Kept as a callable so that the operation runs inside the loop, after SCOPED_TRACE has named
    // the golden picture, and its failures carry that name.
    std::function<json()> run;
  } cases[] = {
      {"crop.png", [&] { return call("crop", {src, {{"x", -3.4}, {"y", 2.5}, {"w", 10}, {"h", 9}}}); }},
      {"resize_down.png", [&] { return call("resize", {src, 9, 7}); }},
      {"resize_up.png", [&] { return call("resize", {src, 40, 31}); }},
      {"warp.png",
       [&] { return call("warpPerspective", {src, {{2.5, 1}, {{"x", 20}, {"y", 3.25}}, {19, 15}, {1, 14.5}}, 16, 12}); }},
      {"fill_noise.png",
       [&] {
         // fillRect changes the picture it is given, so it gets a clone. Filling src itself would
         // spoil the composite case and the final check of the source.
         const std::string copy = call("clone", {src})["id"];
         json reply = call("fillRect", {copy, {{"x", 4}, {"y", 3}, {"w", 10}, {"h", 8}}, "#3366cc", {{"noise", 10}}});
         EXPECT_EQ(reply["id"], copy);  // in place
         return reply;
       }},
      {"composite.png",
       [&] {
         // The patch is the same 9 by 7 reduction as in the resize_down case, so a fault in resize
         // shows up in both pictures.
         const std::string patch = call("resize", {src, 9, 7})["id"];
         return call("compositeFeather",
                     {src, patch, {{"x", 6}, {"y", 4}}, {{"x", 8}, {"y", 5}, {"w", 4}, {"h", 3}}, 3, {10, -20, 5.5}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_same(got(c.run()), load_png(golden(c.golden)));
  }
  // The source handle was never changed by any of them.
  expect_same(got(json(src)), load_png(golden("source.png")));
}

TEST_F(ImageOps, RectanglesAreFittedIntoThePicture) {
  const std::string id = put(pattern(100, 40));
  // Worked cases: x -20 moves to 0 while w stays 50; x 99 leaves room for one column of 100; 10.5
  // rounds up to 11 and 2.49 down to 2; sizes 0 and -5 become 1. A string such as "5" counts as
  // not given, so x is 0, and a null rectangle means the whole picture.
  struct Case {
    json rect;
    std::uint32_t x, y, w, h;
  } cases[] = {
      {{{"x", -20}, {"w", 50}}, 0, 0, 50, 40},
      {{{"x", 99}, {"w", 50}}, 99, 0, 1, 40},
      {nullptr, 0, 0, 100, 40},
      {{{"x", 10.5}, {"y", 2.49}, {"w", 0}, {"h", -5}}, 11, 2, 1, 1},
      {{{"x", 1e12}, {"y", 1e12}}, 99, 39, 1, 1},
      {{{"x", "5"}, {"w", 3}}, 0, 0, 3, 40},
  };
  const RgbaImage whole = pattern(100, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect.dump());
    json reply = call("crop", {id, c.rect});
    EXPECT_EQ(reply["w"], c.w);
    EXPECT_EQ(reply["h"], c.h);
    const RgbaImage cut = got(reply);
    // One pixel is enough to prove the corner. Blue, 255 - 3x modulo 256, differs for each of the
    // 100 columns, and within a column red differs for each of the 40 rows.
    EXPECT_TRUE(std::equal(cut.pixels.begin(), cut.pixels.begin() + 4,
                           whole.pixels.begin() + (std::size_t(c.y) * 100 + c.x) * 4));
  }
}

TEST_F(ImageOps, ResizeSizes) {
  const std::string id = put(pattern(30, 20));
  // Only whole numbers from 0 up are taken as sizes: 0 becomes 1 and 20000 is capped at 8192. For
  // 100.5, -4, null or "7" the source's own side is used, 30 or 20.
  struct Case {
    json w, h;
    std::uint32_t ew, eh;
  } cases[] = {{0, 0, 1, 1}, {20000, 1, 8192, 1}, {100.5, 10, 30, 10}, {-4, nullptr, 30, 20}, {"7", 3, 30, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w.dump() + " " + c.h.dump());
    json reply = call("resize", {id, c.w, c.h});
    EXPECT_EQ(reply["w"], c.ew);
    EXPECT_EQ(reply["h"], c.eh);
  }
  json same = call("resize", {id, 30, 20});
  // Even a resize that changes nothing gives a new handle, so a later in-place fill of the result
  // cannot alter the source.
  EXPECT_NE(same["id"], id);
  EXPECT_EQ(got(same).pixels, pattern(30, 20).pixels);
  // Without sizes a picture wider than the cap comes down to it.
  const json wide = call("resize", {put(solid(10000, 2, 1, 2, 3))});
  EXPECT_EQ(wide["w"], 8192);
  EXPECT_EQ(wide["h"], 2);
}

TEST_F(ImageOps, PixelsAndRingStats) {
  // Larger than 1024 in both directions, so the rectangles below lie inside the picture. In a
  // smaller one they would be fitted down and never reach the limit.
  const std::string big = put(solid(1100, 1030, 10, 20, 30));
  // 1024 × 1024 is 1048576 pixels, the largest area accepted; one more column makes 1049600 and is
  // refused.
  EXPECT_EQ(call("pixels", {big, {{"w", 1024}, {"h", 1024}}})["w"], 1024);
  EXPECT_EQ(fails("pixels", {big, {{"w", 1025}, {"h", 1024}}}),
            "invalid_input: 取像素区域过大（>1M 像素）；大区域统计请用 image.ringStats");
  const json block = call("pixels", {put(pattern(5, 4)), {{"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}}});
  const RgbaImage p = pattern(5, 4);
  std::string expected;
  // Takes 8 bytes from each of rows 1 and 2, at offsets 24 and 44. The reply must hold the two
  // rows packed together, without the rest of the 5-pixel source rows.
  for (int y = 1; y < 3; ++y) expected.append(reinterpret_cast<const char*>(p.pixels.data()) + (y * 5 + 1) * 4, 8);
  EXPECT_EQ(block, (json{{"h", 2}, {"rgba_b64", base64_encode(expected)}, {"w", 2}}));

  // Uniform: that colour, no spread. Inner rectangle covering everything: no samples.
  EXPECT_EQ(call("ringStats", {big, {{"w", 50}, {"h", 50}}, nullptr}), (json{{"median", {10, 20, 30}}, {"stddev", 0}}));
  EXPECT_EQ(call("ringStats", {big, {{"w", 50}, {"h", 50}}, {{"x", -5}, {"y", 0}, {"w", 100}, {"h", 50}}}),
            (json{{"median", {0, 0, 0}}, {"stddev", 0}}));
  // Samples 0, 0, 100, 100 in red: the upper middle is the median, spread 50.
  RgbaImage four = solid(2, 2, 0, 7, 7);
  // Bytes 8 and 12 are the red of the third and fourth pixels. The mean is 50 and each sample is
  // 50 away from it, so the spread is 50; it is not averaged with the zero spread of green and
  // blue.
  four.pixels[8] = four.pixels[12] = 100;
  // The inner rectangle counts from the outer corner and leaves the ring.
  RgbaImage framed = solid(4, 4, 255, 255, 255);
  // An inner rectangle of size 0 removes nothing, whereas crop would raise it to 1 × 1. Losing the
  // first pixel would leave 0, 100, 100 and a spread of about 47.
  json stats = call("ringStats", {put(four), nullptr, {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}});
  EXPECT_EQ(stats, (json{{"median", {100, 7, 7}}, {"stddev", 50}}));
  stats = call("ringStats", {put(framed), {{"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}}, {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 2}}});
  EXPECT_EQ(stats["median"], json({255, 255, 255}));
}

TEST_F(ImageOps, FillRectWritesInPlace) {
  // Starts with alpha 0, so the written pixels, which become opaque, can be told from the
  // untouched ones.
  const std::string id = put(solid(6, 6, 1, 2, 3, 0));
  call("fillRect", {id, {{"x", 1}, {"y", 1}, {"w", 3}, {"h", 2}}, "#FF8000", {{"noise", 0.5}}});
  const RgbaImage once = got(json(id));
  // Row 1, column 1 of a 6-wide picture is pixel 7. A noise of 0.5 leaves the colour exact there.
  EXPECT_EQ(std::vector<std::uint8_t>(once.pixels.begin() + (6 + 1) * 4, once.pixels.begin() + (6 + 2) * 4),
            (std::vector<std::uint8_t>{255, 128, 0, 255}));
  EXPECT_EQ(once.pixels[3], 0);  // outside the rectangle alpha stays
  call("fillRect", {id, nullptr, {40, 50, 60}, {{"noise", 10}}});
  const RgbaImage first = got(json(id));
  call("fillRect", {id, nullptr, {40, 50, 60}, {{"noise", 10}}});
  // Noise depends on nothing that changes between calls: the same fill repeated gives the same
  // bytes, which golden pictures rely on.
  EXPECT_EQ(got(json(id)).pixels, first.pixels);
  EXPECT_EQ(fails("fillRect", {"img0", nullptr}), "invalid_input: 图像句柄 img0 不存在（可能已被释放）");
}

TEST_F(ImageOps, CompositeFeatherRules) {
  const std::string base = put(solid(10, 10, 0, 0, 0));
  const std::string patch = put(solid(4, 4, 200, 200, 200));
  // Feather 0 counts as 1: only the core and its edge are pasted, at full strength.
  RgbaImage out = got(call("compositeFeather", {base, patch, {{"x", 3}, {"y", 3}}, {{"x", 4}, {"y", 4}, {"w", 1}, {"h", 1}}, 0}));
  // The patch covers x and y from 3 to 6, and its core is the single pixel (4, 4), given in the
  // base's coordinates.
  EXPECT_EQ(out.pixels[(4 * 10 + 4) * 4], 200);
  EXPECT_EQ(out.pixels[(3 * 10 + 3) * 4], 0);
  // No feather number means 8: the whole patch is blended in.
  out = got(call("compositeFeather", {base, patch, {{"x", 3}, {"y", 3}}, {{"x", 4}, {"y", 4}, {"w", 1}, {"h", 1}}, "x"}));
  // The same corner pixel that stayed black with the narrow feather. It is blended in only partly,
  // so a lower bound is checked and not the full 200.
  EXPECT_GT(out.pixels[(3 * 10 + 3) * 4], 150);
  // Partly outside the base: only the overlap changes; the base keeps its picture.
  out = got(call("compositeFeather", {base, patch, {{"x", -2}, {"y", 8}}, {{"x", -2}, {"y", 8}, {"w", 4}, {"h", 4}}}));
  // The patch spans x -2 to 1 and y 8 to 11, so only x 0 to 1 and y 8 to 9 fall on the base. Pixel
  // (1, 9) is inside that overlap, and (1, 7) is just above it.
  EXPECT_EQ(out.pixels[(9 * 10 + 1) * 4], 200);
  EXPECT_EQ(out.pixels[(7 * 10 + 1) * 4], 0);
  EXPECT_EQ(got(json(base)).pixels, solid(10, 10, 0, 0, 0).pixels);
  EXPECT_EQ(fails("compositeFeather", {base, "img0"}), "invalid_input: 图像句柄 img0 不存在（可能已被释放）");
}

// Corners are given in coordinates where pixel centres are whole numbers, so a 12 × 9 picture
// reaches from -0.5 to 11.5 across and from -0.5 to 8.5 down.
TEST_F(ImageOps, WarpPerspectiveRules) {
  const RgbaImage source = pattern(12, 9);
  const std::string id = put(source);
  // Corners on the outer pixel edges reproduce the picture exactly.
  expect_same(got(call("warpPerspective", {id, {{-0.5, -0.5}, {11.5, -0.5}, {11.5, 8.5}, {-0.5, 8.5}}, 12, 9})), source);
  // Four corners on one line: a copy of the source.
  json line = call("warpPerspective", {id, {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 5, 5});
  // The copy keeps the source's width of 12; the requested 5 × 5 is not applied.
  EXPECT_EQ(line["w"], 12);
  EXPECT_EQ(got(line).pixels, source.pixels);
  // Without an output size the width is 1, unlike resize, which falls back to the source's size.
  EXPECT_EQ(call("warpPerspective", {id, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}})["w"], 1);
  struct Case {
    // Point lists start with numbers, so the json library keeps them as arrays. It would turn a
    // list of pairs that each start with a string into an object.
    json corners;
    const char* error;
  } cases[] = {
      {json::object(), "invalid_input: 需要 4 个角点"},
      {{{0, 0}, {1, 1}, {2, 2}}, "invalid_input: 需要恰好 4 个角点，收到 3"},
      {{{0, 0}, {1, 1}, {2, 2}, 7}, "invalid_input: 角点要么是 [x,y] 要么是 {x,y}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("warpPerspective", {id, c.corners, 4, 4}), c.error);
}

TEST_F(ImageOps, DecodeSources) {
  const std::string png64 = base64_encode(encode_png(pattern(3, 2)));
  std::string wrapped;
  // Breaks the base64 every 10 characters. Together with the loop that strips the trailing
  // padding, this shows that decode accepts both line breaks and missing "=" signs.
  for (std::size_t i = 0; i < png64.size(); i += 10) wrapped += png64.substr(i, 10) + "\r\n";
  while (!wrapped.empty() && (wrapped.back() == '=' || wrapped.back() == '\n' || wrapped.back() == '\r')) wrapped.pop_back();
  EXPECT_EQ(got(call("decode", {"data:whatever;base64," + wrapped})).pixels, pattern(3, 2).pixels);
  const fs::path file = home.root() / "p.png";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // decode opens it.
  std::ofstream(file, std::ios::binary) << encode_png(pattern(3, 2));
  EXPECT_EQ(call("decode", {file.string()})["w"], 3);
  // Each source fails at a different stage: not a string, a "-" outside the standard base64
  // alphabet, a URL without base64, a device that would never stop giving bytes, and valid base64
  // that holds no picture.
  struct Case {
    json source;
    std::string error;
  } cases[] = {
      {42, "invalid_input: decode 需要 data URL 或路径"},
      {"data:image/png;base64,iVBOR-w0", "非法 base64"},
      {"data:image/png,iVBORw0", "invalid_input: 只支持 base64 形式的 data URL"},
      {"/dev/zero", "读不到图片 /dev/zero: 不是普通文件"},
      {"data:;base64,AAAA", "这张图解不开（格式不认识或文件损坏）"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("decode", {c.source}), c.error);
  EXPECT_EQ(fails("crop", {7}), "invalid_input: 缺少图像句柄");
  // Names are case-sensitive, and an unknown one is reported even though the arguments are null.
  EXPECT_EQ(fails("Crop", {}), "unknown_capability: image.Crop");
  EXPECT_EQ(fails("rotate", {}), "unknown_capability: image.rotate");
}

// A large picture's PNG is base64-encoded in pieces: the URL is still the
// base64 of the whole file.
TEST_F(ImageOps, EncodeGivesAPngDataUrl) {
  for (auto [w, h] : {std::pair{4u, 4u}, {700u, 500u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbaImage image = pattern(w, h);
    const std::string id = put(image);
    const std::string url = call("encode", {id});
    ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
    const std::string png = encode_png(image);
    if (w > 4) {
      ASSERT_GT(png.size(), 200000u);  // large enough to be encoded in several pieces
    }
    // Pieces of base64 can be joined only if every piece but the last encodes a multiple of 3
    // bytes; otherwise padding would land in the middle. Comparing with a single-pass encoding
    // shows this. The prefix is 22 characters long.
    EXPECT_EQ(url.substr(22), base64_encode(png));
    auto bytes = base64_decode(url.substr(22));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decode_png(*bytes)->pixels, image.pixels);
  }
}

TEST_F(ImageOps, DrawTextDrawsChineseWithTheRealFfmpeg) {
  if (!find_cjk_font()) GTEST_SKIP() << "no CJK font on this machine";
  const RgbaImage blank = solid(160, 60, 255, 255, 255);
  const json rect = {{"x", 20}, {"y", 10}, {"w", 120}, {"h", 40}};
  // The second line is small enough to stay inside the box; "Left" is not
  // "left", so both are centred.
  for (auto [text, fit] : {std::pair<const char*, json>{"你好世界", nullptr}, {"a:b 'c' 100% \\d", 12}}) {
    SCOPED_TRACE(text);
    const std::string id = put(blank);
    // The second text holds a colon, quotes, a percent sign and a backslash, all special to
    // ffmpeg's drawtext filter, so it also tests the escaping end to end.
    json options = {{"text", text}, {"rect", rect}, {"color", "#102030"}, {"align", "Left"}};
    // Added only when there is a value, so the first text runs with the option absent, not null.
    if (!fit.is_null()) options["fit_height"] = fit;
    json reply = call("drawText", {id, options});
    EXPECT_EQ(reply, (json{{"h", 60}, {"id", id}, {"w", 160}}));
    const RgbaImage drawn = got(json(id));
    int inked = 0, outside = 0;
    for (std::uint32_t y = 0; y < 60; ++y) {
      for (std::uint32_t x = 0; x < 160; ++x) {
        const std::uint8_t* p = drawn.pixels.data() + (y * 160 + x) * 4;
        // The background's red is 255 and the text's is 16 (0x10), so a value below 128 means that
        // a smoothed edge pixel is more than half covered.
        const bool ink = p[0] < 128;
        if (ink && x >= 20 && x < 140 && y >= 10 && y < 50) ++inked;
        // Allows two pixels around the box for glyph edges: ink at x 18, 19, 140 or 141 counts
        // neither as inside nor as outside.
        if (ink && (x < 18 || x >= 142 || y < 8 || y >= 52)) ++outside;
      }
    }
    // Glyph rendering belongs to ffmpeg and its font: only where ink lands is checked.
    EXPECT_GT(inked, 100);
    EXPECT_EQ(outside, 0);
  }
  EXPECT_EQ(fails("drawText", {put(blank), {{"text", ""}}}), "invalid_input: drawText 缺少 text");
  EXPECT_EQ(fails("drawText", {"img0", {{"text", "x"}}}), "invalid_input: 图像句柄 img0 不存在（可能已被释放）");
}

TEST_F(ImageOps, EscapingAndColours) {
  // Each backslash, colon, quote and percent sign gets one backslash in front. The backslashes
  // added for the others must not be doubled in turn.
  EXPECT_EQ(escape_drawtext(R"(a\b:c'd%e)"), R"(a\\b\:c\'d\%e)");
  // Text is read as three pairs of characters after any leading "#" signs. "#fff" is no shorthand,
  // "+f" reads as 15, an unreadable pair such as "zz" gives 0 for its channel alone, and
  // characters after the sixth are ignored. Array entries are clamped and cut to whole numbers, so
  // 300, -5, 12.9 become 255, 0, 12; missing ones are 0.
  struct Case {
    json value;
    Rgb rgb;
  } cases[] = {
      {"#FF8000", {255, 128, 0}}, {"##ff8000", {255, 128, 0}}, {"#fff", {0, 0, 0}},   {"ff8000cc", {255, 128, 0}},
      {"+f+f+f", {15, 15, 15}},   {"zz8000", {0, 128, 0}},     {"中文字", {0, 0, 0}}, {json::array({300, -5, 12.9}), {255, 0, 12}},
      {nullptr, {0, 0, 0}},       {12, {0, 0, 0}},             {json::array({1}), {1, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color(c.value), c.rgb) << c.value.dump();
}

TEST_F(ImageOps, OwnersKeepTheirOwnHandles) {
  const std::string mine = put(pattern(2, 2));
  ASSERT_TRUE(mine.starts_with("img"));
  auto other = insert_image("test:other", pattern(2, 2));
  ASSERT_TRUE(other);
  // The number after "img" comes from one count shared by all owners, so an id is not handed out
  // again and an old one cannot come to name a different picture.
  EXPECT_GT(std::stoull(other->substr(3)), std::stoull(mine.substr(3)));
  // Another owner's id is unknown here, and releasing it leaves ours.
  EXPECT_FALSE(get_image(owner, *other));
  release_image_owner("test:other");
  EXPECT_TRUE(get_image(owner, mine));
  EXPECT_FALSE(get_image("test:other", *other));
  // Replacing does not bring a released handle back.
  EXPECT_FALSE(replace_image("test:other", *other, pattern(1, 1)));
  // After release the count goes on.
  EXPECT_GT(std::stoull(put(pattern(1, 1)).substr(3)), std::stoull(other->substr(3)));
}

// A large resize is done in bands on several threads: every row, those at the
// bands' edges included, must be the one the formula gives for its place.
TEST_F(ImageOps, LargeResizeInBandsMatchesTheFormulaOnEveryRow) {
  const RgbaImage source = pattern(1500, 1100);
  const std::uint32_t nw = 1001, nh = 777;
  const RgbaImage out = resize_bilinear(source, nw, nh);
  ASSERT_EQ(out.pixels.size(), std::size_t(nw) * nh * 4);
  // Maps output index d to two neighbouring source indices and the weight of the second, matching
  // pixel centres. For d=0, n=1001, size=1500, s is about 0.249: indices 0 and 1, weight 0.249.
  // For d=1000 it is about 1498.75: indices 1498 and 1499, weight 0.75.
  auto tap = [](std::uint32_t d, std::uint32_t n, std::uint32_t size) {
    const float s = (float(d) + 0.5f) * float(size) / float(n) - 0.5f;
    const float fl = std::floor(s);
    const std::uint32_t i0 = fl > 0 ? static_cast<std::uint32_t>(fl) : 0;
    return std::tuple{i0, std::min(i0 + 1, size - 1), std::clamp(s - float(i0), 0.0f, 1.0f)};
  };
  auto at = [&](std::uint32_t x, std::uint32_t y, int k) { return float(source.pixels[(std::size_t(y) * 1500 + x) * 4 + k]); };
  for (std::uint32_t dy = 0; dy < nh; ++dy) {
    const auto [y0, y1, fy] = tap(dy, nh, 1100);
    // Bands divide the rows, so every row is checked, while four columns including both edges are
    // enough for each.
    for (std::uint32_t dx : {0u, 1u, nw / 2, nw - 1}) {
      const auto [x0, x1, fx] = tap(dx, nw, 1500);
      for (int k = 0; k < 4; ++k) {
        // Blends across first and then down, in float. The comparison is exact, so a different
        // order of operations could push a value near a half to the other side.
        const float v = ((at(x0, y0, k) * (1 - fx) + at(x1, y0, k) * fx) * (1 - fy)) +
                        ((at(x0, y1, k) * (1 - fx) + at(x1, y1, k) * fx) * fy);
        // Adding 0.5 before the floor would not do: in float, the largest value below 0.5 plus 0.5
        // rounds to 1.
        const float rounded = v - std::floor(v) >= 0.5f ? std::floor(v) + 1 : std::floor(v);  // halves up, exactly
        ASSERT_EQ(out.pixels[(std::size_t(dy) * nw + dx) * 4 + k], std::uint8_t(std::clamp(rounded, 0.0f, 255.0f)))
            << "row " << dy << " column " << dx << " channel " << k;
      }
    }
  }
}

// Operations that only read a picture share the stored one instead of copying
// it; what they hold must not change under them when the handle is replaced
// or its owner released meanwhile.
TEST_F(ImageOps, AViewOutlivesReplaceAndRelease) {
  const std::string id = put(pattern(3, 2));
  auto view = view_image(owner, id);
  ASSERT_TRUE(view) << view.error();
  // Puts a new picture under the same id and leaves the old pixels alone, so the view still sees
  // the 3 × 2 picture while get_image sees the 1 × 1 one.
  ASSERT_TRUE(replace_image(owner, id, solid(1, 1, 9, 9, 9)));
  EXPECT_EQ((*view)->pixels, pattern(3, 2).pixels);
  EXPECT_EQ(get_image(owner, id)->width, 1u);
  release_image_owner(owner);
  // The handle is gone by now, so the view itself must keep the picture alive.
  EXPECT_EQ((*view)->width, 3u);
  EXPECT_EQ((*view)->pixels, pattern(3, 2).pixels);
  EXPECT_EQ(view_image(owner, id).error(), "invalid_input: 图像句柄 " + id + " 不存在（可能已被释放）");
}

TEST_F(ImageOps, AnOwnerHoldsABoundedNumberOfPictures) {
  const std::string first = put(pattern(1, 1));
  // Together with the first picture this is one more than the limit. Each insert still succeeds,
  // because a full owner loses its oldest picture instead of being refused.
  for (std::size_t i = 0; i < kMaxHandlesPerOwner; ++i) ASSERT_TRUE(insert_image(owner, pattern(1, 1)));
  EXPECT_EQ(image_handle_count(owner), kMaxHandlesPerOwner);
  // The oldest made room.
  EXPECT_EQ(get_image(owner, first).error(), "invalid_input: 图像句柄 " + first + " 不存在（可能已被释放）");
}

}  // namespace
}  // namespace kavio
