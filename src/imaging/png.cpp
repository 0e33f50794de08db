// The PNG codec on libspng. Our own chunk walk decides what a file holds (the
// CRCs are not checked, a last chunk may lack its CRC or IEND, a later IHDR
// wins, other chunks are ignored) and refuses what we do not read with our own
// texts; libspng then inflates, unfilters and expands the rows to RGBA, fed a
// clean stream made of that IHDR and the IDAT data. Encoding writes 8-bit RGBA
// with adaptive row filters at a fast compression level.
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "imaging/imaging.hpp"

namespace kavio {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// How encode_png compresses: adaptive row filters, then run-length matches
// at zlib's fastest level; on photos that is about as small as level 6
// without filters, at a fraction of its time.
constexpr int kCompressionLevel = 1;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t color = 0;
  std::uint8_t interlace = 0;
};

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngDeleter>;

// The clean stream libspng reads: signature, IHDR, the IDAT data in chunks of
// at most 1 GiB, IEND. The framing bytes live in `framing`; the IDAT data is
// read from the caller's bytes in place.
class CleanStream {
 public:
  CleanStream(const Header& h, const std::vector<std::string_view>& idat) {
    framing_.reserve(64 + 12 * idat.size());
    framing_.append(reinterpret_cast<const char*>(kSignature), 8);
    put_be32(framing_, 13);
    framing_.append("IHDR");
    put_be32(framing_, h.width);
    put_be32(framing_, h.height);
    framing_.append({char(h.depth), char(h.color), 0, 0, char(h.interlace)});
    put_be32(framing_, 0);  // CRCs are not checked
    // Offsets into framing_ first: it must not move once views point into it.
    std::vector<std::pair<std::size_t, std::size_t>> marks;  // (framing offset, length) or data
    std::vector<std::string_view> data_pieces;
    marks.emplace_back(0, framing_.size());
    for (std::string_view part : idat) {
      while (!part.empty()) {
        const std::string_view piece = part.substr(0, std::size_t(1) << 30);
        part.remove_prefix(piece.size());
        const std::size_t at = framing_.size();
        put_be32(framing_, static_cast<std::uint32_t>(piece.size()));
        framing_.append("IDAT");
        marks.emplace_back(at, 8);
        marks.emplace_back(std::string::npos, data_pieces.size());
        data_pieces.push_back(piece);
        const std::size_t crc_at = framing_.size();
        put_be32(framing_, 0);
        marks.emplace_back(crc_at, 4);
      }
    }
    const std::size_t end_at = framing_.size();
    put_be32(framing_, 0);
    framing_.append("IEND");
    put_be32(framing_, 0xAE426082u);
    marks.emplace_back(end_at, 12);
    for (auto [at, len] : marks) {
      pieces_.push_back(at == std::string::npos ? data_pieces[len] : std::string_view(framing_).substr(at, len));
    }
  }

  static int read(spng_ctx*, void* user, void* dst, std::size_t length) {
    auto* self = static_cast<CleanStream*>(user);
    auto* out = static_cast<char*>(dst);
    while (length > 0) {
      if (self->piece_ == self->pieces_.size()) return SPNG_IO_EOF;
      const std::string_view piece = self->pieces_[self->piece_];
      const std::size_t n = std::min(length, piece.size() - self->offset_);
      std::memcpy(out, piece.data() + self->offset_, n);
      out += n;
      length -= n;
      self->offset_ += n;
      if (self->offset_ == piece.size()) ++self->piece_, self->offset_ = 0;
    }
    return 0;
  }

 private:
  std::string framing_;
  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
};

// Why the rows could not be had, in zlib's own words: inflates the IDAT data
// into a scratch buffer, never more than `want` bytes. Only called once the
// library has failed, so its cost does not matter.
std::optional<std::string> diagnose_rows(const std::vector<std::string_view>& idat, std::uint64_t want) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "PNG 解压失败: inflateInit";
  std::array<unsigned char, 1 << 16> scratch;
  std::uint64_t produced = 0;
  auto run = [&]() -> std::optional<std::string> {
    for (std::string_view part : idat) {
      while (!part.empty()) {
        const std::string_view piece = part.substr(0, std::size_t(1) << 30);
        part.remove_prefix(piece.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zs.avail_in = static_cast<uInt>(piece.size());
        do {
          zs.next_out = scratch.data();
          zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(scratch.size(), want - produced));
          const uInt before = zs.avail_out;
          const int rc = inflate(&zs, Z_NO_FLUSH);
          produced += before - zs.avail_out;
          if (rc == Z_STREAM_END || produced >= want) return std::nullopt;
          if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fmt::format("PNG 解压失败: {}", zs.msg ? zs.msg : fmt::format("zlib error {}", rc));
          }
        } while (zs.avail_in > 0 || zs.avail_out == 0);
      }
    }
    return std::nullopt;
  };
  auto failed = run();
  inflateEnd(&zs);
  if (failed) return failed;
  if (produced < want) return std::string("PNG 扫描行不完整");
  return std::nullopt;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::unexpected(std::string("不是 PNG"));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::optional<Header> header;
  std::vector<std::string_view> idat;
  std::size_t at = 8;
  while (bytes.size() - at >= 8) {
    const std::uint64_t length = be32(p + at);
    const std::string_view type(bytes.data() + at + 4, 4);
    if (at + 8 + length > bytes.size()) return std::unexpected(std::string("PNG 数据截断"));
    const unsigned char* data = p + at + 8;
    if (type == "IHDR") {
      if (length < 13) return std::unexpected(std::string("PNG 的 IHDR 不完整"));
      header = Header{be32(data), be32(data + 4), data[8], data[9], data[12]};
    } else if (type == "IDAT") {
      if (length > 0) idat.push_back(bytes.substr(at + 8, length));
    } else if (type == "IEND") {
      break;
    }
    // The CRC is skipped unchecked; the last chunk may lack it.
    at = std::min<std::uint64_t>(at + 8 + length + 4, bytes.size());
  }
  if (!header) return std::unexpected(std::string("PNG 缺 IHDR"));
  if (header->depth != 8) return std::unexpected(fmt::format("暂不支持 {} 位深的 PNG", header->depth));
  if (header->interlace != 0) return std::unexpected(std::string("暂不支持隔行 PNG"));
  unsigned channels = 0;
  switch (header->color) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::unexpected(fmt::format("暂不支持 color type {}", header->color));
  }
  const std::uint64_t w = header->width, h = header->height;
  // Refused before anything is allocated or inflated: w × h fits in 64 bits,
  // and the bound keeps × 4 and the row arithmetic far from overflowing.
  if (w * h > kMaxImageBytes / 4) {
    return std::unexpected(fmt::format("PNG 尺寸过大: {}×{}（最多 {} 像素）", w, h, kMaxImageBytes / 4));
  }
  RgbaImage image;
  image.width = header->width;
  image.height = header->height;
  if (w == 0 || h == 0) return image;  // no rows to read
  if (idat.empty()) return std::unexpected(std::string("PNG 扫描行不完整"));

  CleanStream stream(*header, idat);
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("PNG 解码失败: out of memory"));
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_image_limits(ctx.get(), header->width, header->height);
  spng_set_png_stream(ctx.get(), &CleanStream::read, &stream);
  image.pixels.resize(static_cast<std::size_t>(w * h * 4));
  const int rc = spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8, 0);
  if (rc != 0) {
    image.pixels = {};
    if (auto why = diagnose_rows(idat, (w * channels + 1) * h)) return std::unexpected(*why);
    return std::unexpected(fmt::format("PNG 解码失败: {}", spng_strerror(rc)));
  }
  return image;
}

std::string encode_png(const RgbaImage& image) {
  std::string out;
  if (image.width == 0 || image.height == 0) {
    // Not a picture libspng writes: the three chunks by hand, no rows.
    auto chunk = [&out](std::string_view type, std::string_view data) {
      put_be32(out, static_cast<std::uint32_t>(data.size()));
      const std::size_t start = out.size();
      out.append(type);
      out.append(data);
      put_be32(out, static_cast<std::uint32_t>(
                        crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start))));
    };
    std::string ihdr;
    put_be32(ihdr, image.width);
    put_be32(ihdr, image.height);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    std::string empty(16, '\0');
    uLongf size = empty.size();
    compress2(reinterpret_cast<Bytef*>(empty.data()), &size, nullptr, 0, kCompressionLevel);
    empty.resize(size);
    out.assign(reinterpret_cast<const char*>(kSignature), 8);
    chunk("IHDR", ihdr);
    chunk("IDAT", empty);
    chunk("IEND", {});
    return out;
  }
  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) std::abort();
  out.reserve(image.pixels.size() / 2 + 1024);
  auto write = [](spng_ctx*, void* user, void* src, std::size_t length) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(src), length);
    return 0;
  };
  spng_set_png_stream(ctx.get(), write, &out);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  const int rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
  // Only a picture whose pixels do not match its size, or no memory, fails.
  if (rc != 0) {
    std::fprintf(stderr, "encode_png: %s\n", spng_strerror(rc));
    std::abort();
  }
  return out;
}

}  // namespace kavio
