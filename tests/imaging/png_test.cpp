// The PNG codec: files from another encoder with every filter and colour
// type, the refusals with their texts, damaged files, and the bounds that keep
// a hostile header from taking the machine's memory.
#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "imaging/imaging.hpp"
#include "imaging_test_support.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using namespace imaging_test;

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunk(const std::string& type, const std::string& data, bool with_crc = true) {
  std::string out = be32(static_cast<std::uint32_t>(data.size())) + type + data;
  if (with_crc) out += be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), out.size() - 4)));
  return out;
}

std::string ihdr(std::uint32_t w, std::uint32_t h, int depth = 8, int color = 6, int interlace = 0) {
  return chunk("IHDR", be32(w) + be32(h) + std::string{char(depth), char(color), 0, 0, char(interlace)});
}

std::string zlib_of(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

const std::string kSig("\x89PNG\r\n\x1a\n", 8);

// A 2 × 2 RGB picture, filter 0 rows.
std::string tiny_rgb_png() {
  std::string raw = std::string("\0", 1) + "\x01\x02\x03\x04\x05\x06" + std::string("\0", 1) + "\x07\x08\x09\x0a\x0b\x0c";
  return kSig + ihdr(2, 2, 8, 2) + chunk("IDAT", zlib_of(raw)) + chunk("IEND", "");
}

class Png : public testkit::HomeTest {};

TEST_F(Png, EncodeThenDecodeGivesThePictureBack) {
  for (auto [w, h] : {std::pair{1u, 1u}, {37u, 5u}, {0u, 0u}, {0u, 3u}, {300u, 2u}, {257u, 64u}}) {
    const RgbaImage image = pattern(w, h);
    auto back = decode_png(encode_png(image));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->pixels, image.pixels);
  }
}

// Large pictures are compressed in bands on several threads: whatever the
// bands, the file is sound to every reader (each chunk's CRC, one zlib stream
// with its Adler-32, the same pixels to ffmpeg).
TEST_F(Png, PicturesEncodedInBandsAreOneSoundStream) {
  for (auto [w, h] : {std::pair{1024u, 1024u}, {70000u, 3u}, {2u, 140000u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbaImage image = pattern(w, h);
    const std::string png = encode_png(image);
    std::string stream;
    for (std::size_t at = 8; at + 12 <= png.size();) {
      const std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
                                   static_cast<unsigned char>(png[at + 1]) << 16 |
                                   static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]);
      const std::string body = png.substr(at + 4, 4 + length);
      EXPECT_EQ(png.substr(at + 8 + length, 4),
                be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()))))
          << body.substr(0, 4);
      if (body.starts_with("IDAT")) stream += body.substr(4);
      at += 12 + length;
    }
    std::string raw(std::size_t(w * 4 + 1) * h, '\0');
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                         stream.size()),
              Z_OK);
    EXPECT_EQ(size, raw.size());
    auto back = decode_png(png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pixels, image.pixels);
    if (w == 1024) {
      const fs::path file = home.root() / "bands.png";
      std::ofstream(file, std::ios::binary) << png;
      const fs::path out = home.root() / "bands.rgba";
      ASSERT_EQ(run_ffmpeg({"-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", out.string()}).exit_code, 0);
      EXPECT_EQ(testkit::slurp(out), std::string(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
    }
  }
}

TEST_F(Png, EncodedFileIsEightBitRgbaWithThreeChunks) {
  const std::string png = encode_png(pattern(3, 2));
  ASSERT_TRUE(png.starts_with(kSig));
  EXPECT_EQ(png.substr(8, 8 + 13 + 4), ihdr(3, 2).substr(0, 8 + 13 + 4));
  EXPECT_EQ(png.substr(png.size() - 12), chunk("IEND", ""));
  // ffmpeg reads it back to the same pixels.
  const fs::path file = home.root() / "ours.png";
  std::ofstream(file, std::ios::binary) << png;
  auto r = run_ffmpeg({"-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", (home.root() / "raw.rgba").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const RgbaImage image = pattern(3, 2);
  EXPECT_EQ(testkit::slurp(home.root() / "raw.rgba"),
            std::string(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
}

// ffmpeg writes every colour type we read, with each of its row filters; the
// pixels must equal what ffmpeg itself decodes from the same file. One ffmpeg
// run writes the six filters of a colour type, one more decodes them all: a
// start of ffmpeg is the cost here.
TEST_F(Png, FilesFromFfmpegDecodeToFfmpegsOwnPixels) {
  const fs::path source = home.root() / "source.png";
  std::ofstream(source, std::ios::binary) << encode_png(pattern(61, 23));
  const std::vector<std::string> preds = {"none", "sub", "up", "avg", "paeth", "mixed"};
  for (const char* format : {"rgba", "rgb24", "gray", "ya8"}) {
    const auto png = [&](const std::string& pred) { return home.root() / (std::string(format) + "-" + pred + ".png"); };
    const auto raw = [&](const std::string& pred) { return home.root() / (std::string(format) + "-" + pred + ".rgba"); };
    std::vector<std::string> write = {"-i", source.string()};
    std::vector<std::string> read;
    for (std::size_t i = 0; i < preds.size(); ++i) {
      write.insert(write.end(), {"-pix_fmt", format, "-pred", preds[i], png(preds[i]).string()});
      read.insert(read.end(), {"-i", png(preds[i]).string()});
    }
    for (std::size_t i = 0; i < preds.size(); ++i) {
      read.insert(read.end(), {"-map", std::to_string(i), "-f", "rawvideo", "-pix_fmt", "rgba", raw(preds[i]).string()});
    }
    ASSERT_EQ(run_ffmpeg(write).exit_code, 0) << format;
    ASSERT_EQ(run_ffmpeg(read).exit_code, 0) << format;
    for (const auto& pred : preds) {
      SCOPED_TRACE(std::string(format) + " " + pred);
      auto decoded = decode_png(testkit::slurp(png(pred)));
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->width, 61u);
      EXPECT_EQ(decoded->height, 23u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->pixels.data()), decoded->pixels.size()),
                testkit::slurp(raw(pred)));
    }
  }
}

// Photo-sized files (noise, so the stream is megabytes, in ffmpeg's many small
// IDAT chunks): read from disk and decoded from a view or from bytes given up,
// every colour type gives ffmpeg's own pixels.
TEST_F(Png, LargeNoisyFilesDecodeToFfmpegsOwnPixels) {
  for (const char* format : {"rgb24", "rgba", "gray", "ya8"}) {
    SCOPED_TRACE(format);
    const fs::path png = home.root() / "big.png";
    const fs::path raw = home.root() / "big.rgba";
    ASSERT_EQ(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1600x1200,noise=alls=40:allf=t", "-frames:v", "1",
                          "-pix_fmt", format, "-pred", "mixed", png.string()})
                  .exit_code,
              0);
    ASSERT_EQ(run_ffmpeg({"-i", png.string(), "-f", "rawvideo", "-pix_fmt", "rgba", raw.string()}).exit_code, 0);
    const std::string expected = testkit::slurp(raw);
    auto bytes = read_image_file(png);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_EQ(*bytes, testkit::slurp(png));
    auto viewed = decode_png(std::string_view(*bytes));
    auto taken = decode_png(std::move(*bytes));
    for (auto* decoded : {&viewed, &taken}) {
      ASSERT_TRUE(*decoded) << decoded->error();
      EXPECT_EQ((*decoded)->width, 1600u);
      EXPECT_EQ((*decoded)->height, 1200u);
      EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>((*decoded)->pixels.data()), (*decoded)->pixels.size()) ==
                  expected);
    }
  }
}

TEST_F(Png, RefusedFormatsNameWhatIsMissing) {
  const fs::path source = home.root() / "source.png";
  std::ofstream(source, std::ios::binary) << encode_png(pattern(8, 8));
  struct Case {
    const char* format;
    const char* error;
  } cases[] = {{"pal8", "暂不支持 color type 3"}, {"rgba64be", "暂不支持 16 位深的 PNG"}, {"gray16be", "暂不支持 16 位深的 PNG"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path png = home.root() / "x.png";
    ASSERT_EQ(run_ffmpeg({"-i", source.string(), "-pix_fmt", c.format, png.string()}).exit_code, 0);
    auto decoded = decode_png(testkit::slurp(png));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST_F(Png, DamagedAndHandMadeFiles) {
  const std::string good = tiny_rgb_png();
  const std::string idat = chunk("IDAT", zlib_of(std::string(14, '\0')));
  std::string bad_crc = good;
  bad_crc[8 + 8 + 13] ^= 0x55;  // IHDR's CRC
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: decodes
  } cases[] = {
      {"short", kSig.substr(0, 7), "不是 PNG"},
      {"no signature", "GIF89a" + good.substr(6), "不是 PNG"},
      {"no IHDR", kSig + idat + chunk("IEND", ""), "PNG 缺 IHDR"},
      {"short IHDR", kSig + chunk("IHDR", be32(2) + be32(2)) + idat, "PNG 的 IHDR 不完整"},
      {"IDAT longer than the file", kSig + ihdr(2, 2, 8, 2) + be32(1000) + "IDAT" + "abc", "PNG 数据截断"},
      {"16-bit and interlaced", kSig + ihdr(2, 2, 16, 2, 1) + idat, "暂不支持 16 位深的 PNG"},
      {"interlaced", kSig + ihdr(2, 2, 8, 2, 1) + idat, "暂不支持隔行 PNG"},
      {"palette", kSig + ihdr(2, 2, 8, 3) + idat, "暂不支持 color type 3"},
      {"not zlib", kSig + ihdr(2, 2, 8, 2) + chunk("IDAT", "not a zlib stream") + chunk("IEND", ""),
       "PNG 解压失败: incorrect header check"},
      {"one row missing", kSig + ihdr(2, 2, 8, 2) + chunk("IDAT", zlib_of(std::string(7, '\0'))) + chunk("IEND", ""),
       "PNG 扫描行不完整"},
      {"wrong CRC", bad_crc, ""},
      {"last chunk without CRC", kSig + ihdr(2, 2, 8, 2) + chunk("IDAT", zlib_of(std::string(14, '\0')), false), ""},
      {"no IEND", kSig + ihdr(2, 2, 8, 2) + idat, ""},
      {"more rows than the height", kSig + ihdr(2, 1, 8, 2) + idat, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_png(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << decoded.error();
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

// A real file (the golden source, one IDAT of 1592 bytes at offset 33) damaged
// the ways files get damaged: every one answers a clear error, none decodes
// to half a picture.
TEST_F(Png, DamagedRealFileAnswersAClearError) {
  const std::string good = testkit::slurp(golden("source.png"));
  ASSERT_EQ(good.substr(33 + 4, 4), "IDAT");
  const std::size_t data = 33 + 8;  // the IDAT's zlib stream
  const std::size_t data_len = 1592;
  ASSERT_TRUE(decode_png(good));

  std::string bad_block = good;  // the first deflate block's type becomes the reserved 3
  bad_block[data + 2] = static_cast<char>(bad_block[data + 2] | 0x06);
  std::string short_stream = good;  // the IDAT holds only the stream's first half
  short_stream.replace(33, 4, be32(data_len / 2));
  short_stream.erase(data + data_len / 2, data_len - data_len / 2);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"reserved block type", bad_block, "PNG 解压失败: invalid block type"},
      {"file cut inside the IDAT", good.substr(0, data + 700), "PNG 数据截断"},
      {"stream cut short", short_stream, "PNG 扫描行不完整"},
      {"no IDAT", good.substr(0, 33) + chunk("IEND", ""), "PNG 扫描行不完整"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_png(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// A row whose filter byte is none of the five (5, 7, 255) is read as it
// stands, like filter 0, and the row below builds on those bytes; so it is
// whether libdeflate takes the stream whole or zlib reads it (a longer stream,
// a wrong Adler-32).
TEST_F(Png, UnknownRowFiltersAddNothing) {
  struct Picture {
    const char* name;
    std::uint32_t w, h;
    int color;
    std::string raw;
    std::vector<std::uint8_t> pixels;
  } pictures[] = {
      {"RGB", 2, 3, 2,
       std::string("\x05\x0a\x14\x1e\x28\x32\x3c", 7) + std::string("\x02\x01\x01\x01\x01\x01\x01", 7) +
           std::string("\x07\xc8\xc9\xca\xcb\xcc\xcd", 7),
       {10, 20, 30, 255, 40, 50, 60, 255, 11, 21, 31, 255, 41, 51, 61, 255, 200, 201, 202, 255, 203, 204, 205, 255}},
      {"RGBA", 2, 2, 6,
       std::string("\xff\x01\x02\x03\x04\x05\x06\x07\x08", 9) + std::string("\x05\x01\x01\x01\x01\x02\x02\x02\x02", 9),
       {1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"grey", 3, 2, 0, std::string("\x07\x09\x08\x07", 4) + std::string("\x01\x05\x01\x01", 4),
       {9, 9, 9, 255, 8, 8, 8, 255, 7, 7, 7, 255, 5, 5, 5, 255, 6, 6, 6, 255, 7, 7, 7, 255}},
  };
  for (const auto& p : pictures) {
    std::string wrong_adler = zlib_of(p.raw);
    wrong_adler.back() = static_cast<char>(wrong_adler.back() ^ 0x5a);
    const std::pair<const char*, std::string> streams[] = {
        {"sound", zlib_of(p.raw)},
        {"longer than the rows", zlib_of(p.raw + std::string(p.raw.size(), '\x06'))},
        {"wrong Adler-32", wrong_adler},
    };
    for (const auto& [how, stream] : streams) {
      SCOPED_TRACE(std::string(p.name) + ", " + how);
      auto decoded = decode_png(kSig + ihdr(p.w, p.h, 8, p.color) + chunk("IDAT", stream) + chunk("IEND", ""));
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->pixels, p.pixels);
    }
  }
}

// The stream may be spread over IDAT chunks of any size, empty ones and other
// chunks between them included.
TEST_F(Png, DataSpreadOverManyChunksDecodesTheSame) {
  const std::string good = testkit::slurp(golden("source.png"));
  const std::string stream = good.substr(33 + 8, 1592);
  const std::string spread = good.substr(0, 33) + chunk("IDAT", stream.substr(0, 1)) + chunk("IDAT", "") +
                             chunk("tEXt", std::string("Comment\0x", 9)) + chunk("IDAT", stream.substr(1, 700)) +
                             chunk("IDAT", stream.substr(701)) + chunk("IEND", "");
  auto a = decode_png(good);
  auto b = decode_png(spread);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->pixels, b->pixels);
}

TEST_F(Png, GreyWithTransparencyChunkDecodesOpaque) {
  std::string raw = std::string("\0\x10\x20", 3) + std::string("\0\x30\x40", 3);
  std::string png = kSig + ihdr(2, 2, 8, 0) + chunk("tRNS", std::string("\0\x10", 2)) + chunk("IDAT", zlib_of(raw)) +
                    chunk("IEND", "");
  auto decoded = decode_png(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{16, 16, 16, 255, 32, 32, 32, 255, 48, 48, 48, 255, 64, 64, 64, 255}));
}

// A header may claim any size: it is refused before anything is allocated,
// and a stream that inflates to far more than the rows need is cut off there.
TEST_F(Png, HostileSizesAreRefusedAndExcessIsNeverInflated) {
  const std::string idat = chunk("IDAT", zlib_of(std::string(64, '\0')));
  for (auto [w, h] : {std::pair{100000u, 100000u}, {65536u, 65536u}, {4294967295u, 4294967295u}, {4294967295u, 1u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto decoded = decode_png(kSig + ihdr(w, h) + idat + chunk("IEND", ""));
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with("PNG 尺寸过大")) << decoded.error();
  }

  // 256 MiB of zero rows behind a 1 × 1 header: a decoder that inflated it
  // all would hold them.
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string compressed;
  std::string zeros(1 << 20, '\0');
  char out[1 << 16];
  for (int i = 0; i < 256; ++i) {
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(zeros.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = sizeof out;
      deflate(&zs, i == 255 ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out, sizeof out - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto decoded = decode_png(kSig + ihdr(1, 1) + chunk("IDAT", compressed) + chunk("IEND", ""));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory";
}

TEST_F(Png, OtherFormatsGoThroughFfmpeg) {
  const fs::path source = home.root() / "source.png";
  std::ofstream(source, std::ios::binary) << encode_png(solid(40, 30, 200, 100, 50));
  for (const char* name : {"pic.jpg", "pic.bmp", "pic.webp"}) {
    SCOPED_TRACE(name);
    const fs::path file = home.root() / name;
    ASSERT_EQ(run_ffmpeg({"-i", source.string(), file.string()}).exit_code, 0);
    auto png = decode_with_ffmpeg(testkit::slurp(file));
    ASSERT_TRUE(png) << png.error();
    auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 40u);
    EXPECT_EQ(decoded->height, 30u);
    EXPECT_NEAR(decoded->pixels[0], 200, 6);  // lossy formats
  }
  // Exactly the 8 signature bytes are no PNG to pass through: ffmpeg is asked.
  auto sig_only = decode_with_ffmpeg(kSig);
  ASSERT_FALSE(sig_only);
  EXPECT_EQ(sig_only.error(), "这张图解不开（格式不认识或文件损坏）");
  // A PNG passes through unchanged.
  EXPECT_EQ(decode_with_ffmpeg(tiny_rgb_png()), tiny_rgb_png());
}

TEST_F(Png, WithoutFfmpegOtherFormatsNeedIt) {
  testkit::ScopedEnv path("PATH", (home.root() / "empty-bin").string());
  auto r = decode_with_ffmpeg("GIF89a-not-really");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "capability_unavailable: 这一步需要 ffmpeg。到「RU de」里一键装上即可（它也是剪视频用的那个）。");
  // A program in ~/.kavio/tools/ffmpeg wins over PATH.
  const fs::path tool = home.root() / ".kavio/tools/ffmpeg/ffmpeg";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\nexit 1\n";
  EXPECT_EQ(find_ffmpeg(), tool);
}

TEST_F(Png, ReadingAPictureFileTakesOnlyRegularFiles) {
  for (const char* path : {"/dev/zero", "/proc/self", "/nonexistent/x.png"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(read_image_file(path));
  }
  EXPECT_EQ(read_image_file("/dev/zero").error(), "不是普通文件");
}

}  // namespace
}  // namespace kavio
