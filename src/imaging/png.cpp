// The PNG codec. Our own chunk walk decides what a file holds (the CRCs are
// not checked, a last chunk may lack its CRC or IEND, a later IHDR wins, other
// chunks are ignored) and refuses what we do not read with our own texts.
// A sound stream is inflated in one go by libdeflate, whose inflate is about
// twice as fast as zlib's; any stream it does not take whole (a wrong
// Adler-32, longer than the rows, damaged, short) is read by zlib up to the end
// of the rows, which names what is wrong. The rows are then unfiltered and
// expanded to RGBA as they come; a filter byte that is none of the five adds
// nothing, as filter 0. Encoding writes 8-bit RGBA with adaptive row filters
// at a fast compression level; a large picture is filtered and compressed in
// bands on several threads, each band's deflate blocks ending on a byte
// boundary, so the bands join into one zlib stream.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "imaging/big_buffer.hpp"
#include "imaging/imaging.hpp"
#include "lib/try.hpp"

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

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter: `out` gets the row's bytes from the filtered `in`;
// `prev` is the row above, already unfiltered (zeros for the first row); `bpp`
// bytes per pixel. The three never overlap. A type that is none of the five
// adds nothing, like type 0: such a file decodes as the bytes it holds.
void unfilter_row(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                  std::size_t n, std::size_t bpp) {
  switch (type) {
    case 1:
      for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = in[i];
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(in[i] + out[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + prev[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = std::uint8_t(in[i] + (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(in[i] + ((out[i - bpp] + prev[i]) >> 1));
      return;
    case 4:
      for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = std::uint8_t(in[i] + prev[i]);
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(in[i] + paeth(out[i - bpp], prev[i], prev[i - bpp]));
      return;
    default: std::memcpy(out, in, n); return;
  }
}

// One unfiltered row of 1, 2 or 3 bytes per pixel as RGBA.
void expand_row(const std::uint8_t* row, std::uint8_t* out, std::size_t width, unsigned channels) {
  switch (channels) {
    case 3: {
      std::size_t x = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // Four bytes at a time, the fourth (the next pixel's red) replaced by
        // the alpha; the last pixel has no fourth byte after it.
        for (; x + 1 < width; ++x, row += 3, out += 4) {
          std::uint32_t v;
          std::memcpy(&v, row, 4);
          v |= 0xFF000000u;
          std::memcpy(out, &v, 4);
        }
      }
      for (; x < width; ++x, row += 3, out += 4) out[0] = row[0], out[1] = row[1], out[2] = row[2], out[3] = 255;
      break;
    }
    case 2:
      for (std::size_t x = 0; x < width; ++x, row += 2, out += 4) out[0] = out[1] = out[2] = row[0], out[3] = row[1];
      break;
    default:
      for (std::size_t x = 0; x < width; ++x, ++row, out += 4) out[0] = out[1] = out[2] = row[0], out[3] = 255;
      break;
  }
}

// Inflates the zlib stream into exactly `want` bytes at `rows`: nothing when
// it did, else why not. libdeflate takes a sound stream whole (it ends where
// the rows end, its Adler-32 right); any other is read by zlib, which stops
// where the rows end (the excess of a longer stream is never inflated), passes
// over a wrong Adler-32 as the chunk walk passes over a wrong CRC, and names
// what is broken.
std::optional<std::string> inflate_rows(std::string_view stream, std::uint8_t* rows, std::size_t want) {
  if (libdeflate_decompressor* inflater = libdeflate_alloc_decompressor()) {
    std::size_t used = 0, produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(inflater, stream.data(), stream.size(), rows, want, &used, &produced);
    libdeflate_free_decompressor(inflater);
    if (rc == LIBDEFLATE_SUCCESS && produced == want) return std::nullopt;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::string("PNG 解压失败: inflateInit");
  inflateValidate(&zs, 0);
  constexpr std::size_t kStep = std::size_t(1) << 30;  // zlib counts in 32 bits
  std::size_t fed = 0, produced = 0;
  std::optional<std::string> failed;
  for (;;) {
    if (zs.avail_in == 0 && fed < stream.size()) {
      const std::size_t n = std::min(stream.size() - fed, kStep);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t room = std::min(want - produced, kStep);
    zs.next_out = rows + produced;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (produced == want) break;
    if (rc == Z_STREAM_END) {
      failed = "PNG 扫描行不完整";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failed = fmt::format("PNG 解压失败: {}", zs.msg ? zs.msg : zError(rc));
      break;
    }
    if (zs.avail_in == 0 && fed == stream.size()) {
      failed = "PNG 扫描行不完整";
      break;
    }
  }
  inflateEnd(&zs);
  return failed;
}

// The pixels of the IDAT data, or why there are none.
//
// The filtered rows are inflated into the end of the picture's own buffer
// when they fit there (every colour type but RGBA): row y is unfiltered into a
// row buffer before RGBA row y, which ends before filtered row y + 1 starts, is
// written over them. So the picture's memory is the only large buffer besides
// the compressed stream, when that comes in several chunks.
std::expected<std::vector<std::uint8_t>, std::string> decode_rows(const std::vector<std::string_view>& idat,
                                                                  unsigned channels, std::size_t width,
                                                                  std::size_t height) {
  imaging_detail::ScratchBytes joined;
  std::string_view stream = idat.front();
  if (idat.size() > 1) {
    std::size_t total = 0;
    for (std::string_view part : idat) total += part.size();
    joined = imaging_detail::ScratchBytes(total);
    std::size_t at = 0;
    for (std::string_view part : idat) std::memcpy(joined.data() + at, part.data(), part.size()), at += part.size();
    stream = std::string_view(reinterpret_cast<const char*>(joined.data()), total);
  }
  const std::size_t stride = width * channels;
  const std::size_t want = (stride + 1) * height;
  const std::size_t out_bytes = width * height * 4;
  std::vector<std::uint8_t> pixels;
  imaging_detail::resize_zeroed(pixels, out_bytes);
  imaging_detail::ScratchBytes own_rows;
  std::uint8_t* rows = nullptr;
  if (want <= out_bytes) {
    rows = pixels.data() + (out_bytes - want);
  } else {
    own_rows = imaging_detail::ScratchBytes(want);
    rows = own_rows.data();
  }
  if (auto why = inflate_rows(stream, rows, want)) return std::unexpected(std::move(*why));
  joined.release();
  if (channels == 4) {
    // The rows are the pixels: each is unfiltered straight into its place.
    std::vector<std::uint8_t> zeros(stride, 0);
    const std::uint8_t* prev = zeros.data();
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* row = rows + y * (stride + 1);
      std::uint8_t* out = pixels.data() + y * stride;
      unfilter_row(row[0], row + 1, out, prev, stride, channels);
      prev = out;
    }
    return pixels;
  }
  std::vector<std::uint8_t> line(2 * stride, 0);  // this row and the one above, zeros for the first
  std::uint8_t* cur = line.data();
  std::uint8_t* prev = line.data() + stride;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows + y * (stride + 1);
    unfilter_row(row[0], row + 1, cur, prev, stride, channels);
    expand_row(cur, pixels.data() + y * width * 4, width, channels);
    std::swap(cur, prev);
  }
  return pixels;
}

// A chunk whose data is the pieces one after the other.
void append_chunk(std::string& out, std::string_view type, std::initializer_list<std::string_view> data) {
  std::size_t length = 0;
  for (std::string_view piece : data) length += piece.size();
  put_be32(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.append(type);
  for (std::string_view piece : data) out.append(piece);
  uLong crc = 0;
  for (std::size_t at = start; at < out.size();) {  // crc32 takes at most 4 GiB a call
    const std::size_t n = std::min<std::size_t>(out.size() - at, std::size_t(1) << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(n));
    at += n;
  }
  put_be32(out, static_cast<std::uint32_t>(crc));
}

// One row filtered with the filter of the five whose bytes, read as signed,
// sum to the least in absolute value (ties to the lower type): out[0] is the
// type, out[1..n] the bytes. `prev` is the row above (zeros for the first).
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                std::uint8_t* scratch) {
  constexpr std::size_t bpp = 4;
  std::uint8_t* candidate[5] = {nullptr, scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
  // The first pixel has nothing to its left; the rest is one branch-free loop.
  for (std::size_t i = 0; i < bpp && i < n; ++i) {
    candidate[1][i] = row[i];
    candidate[2][i] = std::uint8_t(row[i] - prev[i]);
    candidate[3][i] = std::uint8_t(row[i] - (prev[i] >> 1));
    candidate[4][i] = std::uint8_t(row[i] - prev[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    candidate[1][i] = std::uint8_t(row[i] - a);
    candidate[2][i] = std::uint8_t(row[i] - b);
    candidate[3][i] = std::uint8_t(row[i] - ((a + b) >> 1));
    candidate[4][i] = std::uint8_t(row[i] - predicted);
  }
  auto cost = [n](const std::uint8_t* bytes) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::uint32_t(std::abs(int(std::int8_t(bytes[i]))));
    return sum;
  };
  int best = 0;
  std::uint64_t best_cost = cost(row);
  for (int type = 1; type < 5; ++type) {
    const std::uint64_t c = cost(candidate[type]);
    if (c < best_cost) best = type, best_cost = c;
  }
  out[0] = std::uint8_t(best);
  std::memcpy(out + 1, best == 0 ? row : candidate[best], n);
}

// Rows [from, to) of a picture, filtered and deflated as a piece of one zlib
// stream: raw deflate blocks ending on a byte boundary (the last band's with
// the final block), and the Adler-32 of the filtered bytes. The rows are
// filtered a few at a time into a small buffer that deflate reads from.
struct Band {
  imaging_detail::ScratchBytes data;  // the first `size` bytes are the deflate blocks
  std::size_t size = 0;
  std::uint32_t adler = 1;
  std::size_t raw_bytes = 0;
  bool ok = false;
};

Band compress_band(const RgbaImage& image, std::uint32_t from, std::uint32_t to, bool last) {
  Band band;
  const std::size_t n = std::size_t(image.width) * 4;
  band.raw_bytes = (n + 1) * (to - from);
  z_stream zs{};
  if (deflateInit2(&zs, kCompressionLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return band;
  const std::size_t piece_rows = std::clamp<std::size_t>((std::size_t(256) << 10) / (n + 1), 1, std::max(1u, to - from));
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[(n + 1) * piece_rows]);
  std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[4 * n]);
  const std::vector<std::uint8_t> zeros(n, 0);
  band.data = imaging_detail::ScratchBytes(deflateBound(&zs, static_cast<uLong>(band.raw_bytes)) + 64);
  std::uint32_t adler = 1;
  int rc = Z_OK;
  std::uint32_t y = from;
  for (bool more = true; more;) {
    std::uint8_t* filtered = piece.get();
    for (const std::uint32_t upto = std::min<std::uint64_t>(to, std::uint64_t(y) + piece_rows); y < upto; ++y) {
      const std::uint8_t* row = image.pixels.data() + std::size_t(y) * n;
      filter_row(row, y == 0 ? zeros.data() : row - n, n, filtered, scratch.get());
      filtered += n + 1;
    }
    const std::size_t length = std::size_t(filtered - piece.get());  // at most 256 KiB or one row: fits a uInt
    adler = static_cast<std::uint32_t>(adler32(adler, piece.get(), static_cast<uInt>(length)));
    more = y < to;
    const int flush = more ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    zs.next_in = piece.get();
    zs.avail_in = static_cast<uInt>(length);
    do {
      if (band.size == band.data.size()) {
        imaging_detail::ScratchBytes bigger(band.data.size() * 2);
        std::memcpy(bigger.data(), band.data.data(), band.size);
        band.data = std::move(bigger);
      }
      const std::size_t room = std::min<std::size_t>(band.data.size() - band.size, std::size_t(1) << 30);
      zs.next_out = band.data.data() + band.size;
      zs.avail_out = static_cast<uInt>(room);
      rc = deflate(&zs, flush);
      band.size += room - zs.avail_out;
    } while (rc == Z_OK && (zs.avail_out == 0 || zs.avail_in > 0));
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  deflateEnd(&zs);
  band.adler = adler;
  band.ok = last ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR;
  return band;
}

// `owned` is the string `bytes` views when the caller gives it up: then
// several IDAT chunks' data is moved together in place instead of copied out.
std::expected<RgbaImage, std::string> decode_png_from(std::string_view bytes, std::string* owned) {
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
  if (owned && idat.size() > 1) {
    // Each chunk's data moves down to follow the one before it: it never
    // reaches the data of a later chunk, which starts further on.
    char* const base = owned->data();
    const std::size_t first = std::size_t(idat.front().data() - bytes.data());
    std::size_t end = first + idat.front().size();
    for (std::size_t i = 1; i < idat.size(); ++i) {
      std::memmove(base + end, idat[i].data(), idat[i].size());
      end += idat[i].size();
    }
    idat.assign(1, std::string_view(base + first, end - first));
  }

  image.pixels = KAVIO_TRY(decode_rows(idat, channels, w, h));
  return image;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) { return decode_png_from(bytes, nullptr); }

std::expected<RgbaImage, std::string> decode_png(std::string&& bytes) { return decode_png_from(bytes, &bytes); }

std::string encode_png(const RgbaImage& image) {
  std::string out(reinterpret_cast<const char*>(kSignature), 8);
  std::string ihdr;
  put_be32(ihdr, image.width);
  put_be32(ihdr, image.height);
  ihdr.append("\x08\x06\x00\x00\x00", 5);
  append_chunk(out, "IHDR", {ihdr});
  if (image.width == 0 || image.height == 0) {
    // No rows: an empty zlib stream.
    std::string empty(16, '\0');
    uLongf size = empty.size();
    compress2(reinterpret_cast<Bytef*>(empty.data()), &size, nullptr, 0, kCompressionLevel);
    empty.resize(size);
    append_chunk(out, "IDAT", {empty});
    append_chunk(out, "IEND", {});
    return out;
  }
  if (image.pixels.size() != std::size_t(image.width) * image.height * 4) {
    std::fprintf(stderr, "encode_png: %zu bytes are not %ux%u RGBA\n", image.pixels.size(), image.width, image.height);
    std::abort();
  }
  // One IDAT chunk per band: the first starts with the zlib header, the last
  // ends with the Adler-32 of all rows, combined from the bands' own.
  const std::uint32_t bands = row_band_count(image.height, std::uint64_t(image.width) * image.height);
  std::vector<Band> done(bands);
  run_row_bands(image.height, bands, [&](std::uint32_t band, std::uint32_t from, std::uint32_t to) {
    done[band] = compress_band(image, from, to, band + 1 == bands);
  });
  std::uint32_t adler = 1;
  std::size_t total = 0;
  for (const Band& band : done) {
    if (!band.ok) {
      std::fprintf(stderr, "encode_png: deflate failed\n");
      std::abort();
    }
    adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_bytes)));
    total += band.size + 12;
  }
  out.reserve(out.size() + total + 2 + 4 + 12);
  imaging_detail::advise_huge_pages(out.data(), out.capacity());
  for (std::uint32_t i = 0; i < bands; ++i) {
    Band& band = done[i];
    const std::string_view blocks(reinterpret_cast<const char*>(band.data.data()), band.size);
    std::string head, tail;
    if (i == 0) head.assign("\x78\x01", 2);  // deflate, 32 KiB window, fastest level
    if (i + 1 == bands) put_be32(tail, adler);
    append_chunk(out, "IDAT", {head, blocks, tail});
    band.data.release();
  }
  append_chunk(out, "IEND", {});
  return out;
}

}  // namespace kavio
