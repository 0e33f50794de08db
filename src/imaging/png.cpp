// The PNG codec: chunk walk, inflate, unfiltering and expansion to RGBA on the
// way in; filter 0 rows, one zlib stream and three chunks on the way out.
#include <zlib.h>

#include <cstring>

#include <fmt/format.h>

#include "imaging/imaging.hpp"

namespace kavio {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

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

// Inflates exactly `want` bytes at most: a stream that would give more stops
// there (the excess is never produced), one that gives less is reported.
std::expected<std::vector<std::uint8_t>, std::string> inflate_rows(const std::string& idat, std::size_t want) {
  std::vector<std::uint8_t> out(want);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(std::string("PNG 解压失败: inflateInit"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(idat.data()));
  std::size_t in_left = idat.size();
  std::size_t produced = 0;
  int rc = Z_OK;
  while (produced < want) {
    const uInt chunk_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
    zs.avail_in = chunk_in;
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(want - produced, 1u << 30));
    const uInt out_before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += out_before - zs.avail_out;
    in_left -= chunk_in - zs.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && in_left == 0) break;  // the stream is cut short
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string why = zs.msg ? zs.msg : fmt::format("zlib error {}", rc);
      inflateEnd(&zs);
      return std::unexpected(fmt::format("PNG 解压失败: {}", why));
    }
    if (in_left == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  if (produced < want) return std::unexpected(std::string("PNG 扫描行不完整"));
  return out;
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Undoes the filters in place; returns the start of each unfiltered row.
void unfilter(std::vector<std::uint8_t>& data, std::size_t row_len, std::uint32_t height, unsigned bpp) {
  std::vector<std::uint8_t> zero(row_len, 0);
  const std::uint8_t* prev = zero.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = data.data() + std::size_t(y) * (row_len + 1);
    const std::uint8_t filter = row[0];
    std::uint8_t* cur = row + 1;
    switch (filter) {
      case 1:
        for (std::size_t i = bpp; i < row_len; ++i) cur[i] = std::uint8_t(cur[i] + cur[i - bpp]);
        break;
      case 2:
        for (std::size_t i = 0; i < row_len; ++i) cur[i] = std::uint8_t(cur[i] + prev[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < row_len; ++i) {
          const unsigned left = i >= bpp ? cur[i - bpp] : 0;
          cur[i] = std::uint8_t(cur[i] + ((left + prev[i]) >> 1));
        }
        break;
      case 4:
        for (std::size_t i = 0; i < std::min<std::size_t>(bpp, row_len); ++i) cur[i] = std::uint8_t(cur[i] + prev[i]);
        for (std::size_t i = bpp; i < row_len; ++i) {
          cur[i] = std::uint8_t(cur[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        }
        break;
      default:
        break;  // 0 and unknown filters add nothing
    }
    prev = cur;
  }
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::unexpected(std::string("不是 PNG"));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::optional<Header> header;
  std::string idat;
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
      idat.append(reinterpret_cast<const char*>(data), length);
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
  const std::size_t row_len = static_cast<std::size_t>(w * channels);
  auto raw = inflate_rows(idat, (row_len + 1) * h);
  if (!raw) return std::unexpected(raw.error());
  idat.clear();
  idat.shrink_to_fit();
  unfilter(*raw, row_len, header->height, channels);

  RgbaImage image;
  image.width = header->width;
  image.height = header->height;
  image.pixels.resize(static_cast<std::size_t>(w * h * 4));
  std::uint8_t* out = image.pixels.data();
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* src = raw->data() + y * (row_len + 1) + 1;
    std::uint8_t* dst = out + y * w * 4;
    switch (channels) {
      case 4:
        std::memcpy(dst, src, row_len);
        break;
      case 3:
        for (std::uint64_t x = 0; x < w; ++x, src += 3, dst += 4) {
          dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
        }
        break;
      case 2:
        for (std::uint64_t x = 0; x < w; ++x, src += 2, dst += 4) dst[0] = dst[1] = dst[2] = src[0], dst[3] = src[1];
        break;
      default:
        for (std::uint64_t x = 0; x < w; ++x, ++src, dst += 4) dst[0] = dst[1] = dst[2] = src[0], dst[3] = 255;
        break;
    }
  }
  return image;
}

std::string encode_png(const RgbaImage& image) {
  const std::size_t row_len = std::size_t(image.width) * 4;
  std::string raw;
  raw.reserve((row_len + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(image.pixels.data()) + y * row_len, row_len);
  }
  z_stream zs{};
  deflateInit(&zs, 6);
  std::string compressed(deflateBound(&zs, static_cast<uLong>(raw.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(compressed.data());
  zs.avail_out = static_cast<uInt>(compressed.size());
  deflate(&zs, Z_FINISH);
  compressed.resize(zs.total_out);
  deflateEnd(&zs);

  std::string out(reinterpret_cast<const char*>(kSignature), 8);
  auto chunk = [&out](std::string_view type, std::string_view data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type);
    out.append(data);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
  };
  std::string ihdr;
  put_be32(ihdr, image.width);
  put_be32(ihdr, image.height);
  ihdr.append("\x08\x06\x00\x00\x00", 5);
  out.reserve(compressed.size() + 64);
  chunk("IHDR", ihdr);
  chunk("IDAT", compressed);
  chunk("IEND", {});
  return out;
}

}  // namespace kavio
