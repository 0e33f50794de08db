// The image operations mini-apps call by name: decoding, copies and crops,
// resampling, perspective correction, statistics, fills, feathered pasting
// and text drawn by ffmpeg. Every operation works on copies; new pictures are
// stored only at the end, in-place ones are written back only on success.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "imaging/big_buffer.hpp"
#include "imaging/ffmpeg_steps.hpp"
#include "imaging/imaging.hpp"
#include "lib/try.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using Result = std::expected<json, std::string>;

// Upper bound for each side that resize and warpPerspective produce, applied through size_arg.
// 8192 × 8192 × 4 bytes is 256 MiB, half of kMaxImageBytes.
constexpr std::uint32_t kMaxSide = 8192;
// Counted in pixels, not bytes: a full block is 4 MiB of RGBA, about 5.6 million base64
// characters.
constexpr std::uint64_t kMaxPixelBlock = 1024 * 1024;

// Yields a reference into args, or to one shared null, so callers may bind it to a const json& as
// long as args lives. An absent argument and an explicit null look the same to them.
const json& arg(const json& args, std::size_t i) {
  static const json null;
  if (!args.is_array() || i >= args.size()) return null;
  return args[i];
}

// The pointer refers into object. A key holding JSON null still gives a non-null pointer, so
// callers must check the value's type as well.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

double number_member(const json& object, const char* name, double fallback) {
  const json* m = member(object, name);
  return m && m->is_number() ? m->get<double>() : fallback;
}

// Truncated toward zero, saturating; missing or non-number members are 0.
std::int64_t int_member(const json& object, const char* name) {
  const json* m = member(object, name);
  if (!m || !m->is_number()) return 0;
  // is_number_integer is also true for unsigned values, which get their own branch below because
  // those above INT64_MAX have to be capped before the cast.
  if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<std::int64_t>();
  if (m->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(m->get<std::uint64_t>(), INT64_MAX));
  }
  const double d = m->get<double>();
  if (std::isnan(d)) return 0;
  // The literal is 2^63, one more than INT64_MAX. Casting a double outside the int64 range is
  // undefined, so both ends are tested first.
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// Checks only that the argument is a string. Whether the owner holds such a picture shows when
// get_image or view_image looks the id up.
std::expected<std::string, std::string> handle_arg(const json& value) {
  if (!value.is_string()) return std::unexpected(std::string("invalid_input: 缺少图像句柄"));
  return value.get<std::string>();
}

struct Rect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Halves go away from zero, so 2.5 becomes 3. The negated comparison sends NaN to 0 together with
// zero and negatives, and the upper test keeps the cast in range.
std::uint32_t rounded_u32(double v) {
  v = std::round(v);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Forces a rectangle into the picture: the origin is clamped first, then the size is cut to what
// remains beyond it. In a picture 100 wide, x 120 with w 50 becomes x 99, w 1. A negative x turns
// into 0 without shortening w. A missing w or h means the full side before the cut, and only an
// empty picture gives a zero size.
Rect parse_rect(const json& value, std::uint32_t width, std::uint32_t height) {
  Rect r;
  r.x = rounded_u32(number_member(value, "x", 0));
  r.y = rounded_u32(number_member(value, "y", 0));
  r.x = width == 0 ? 0 : std::min(r.x, width - 1);
  r.y = height == 0 ? 0 : std::min(r.y, height - 1);
  const json* w = member(value, "w");
  const json* h = member(value, "h");
  r.w = std::max(1u, w && w->is_number() ? rounded_u32(w->get<double>()) : width);
  r.h = std::max(1u, h && h->is_number() ? rounded_u32(h->get<double>()) : height);
  r.w = std::min(r.w, width - r.x);
  r.h = std::min(r.h, height - r.y);
  return r;
}

// A non-negative integer written without fraction, at most 8192, 0 counting as 1.
std::uint32_t size_arg(const json& value, std::uint32_t fallback) {
  // 100.0 is a floating-point JSON number and gets the fallback. The sign is tested before reading
  // the value as unsigned, where -1 would turn into a huge number and be clamped to 8192 instead
  // of rejected.
  if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) return fallback;
  const std::uint64_t v = value.get<std::uint64_t>();
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 1, kMaxSide));
}

Result store(const std::string& owner, RgbaImage image) {
  // The size is read before the picture is moved away, since the reply needs it afterwards.
  const std::uint32_t w = image.width, h = image.height;
  std::string id = KAVIO_TRY(insert_image(owner, std::move(image)));
  return image_handle_reply(id, w, h);
}

// Needs r to lie wholly inside source, which parse_rect guarantees; nothing is checked here. The
// rows of the copy follow each other without gaps.
RgbaImage copy_rect(const RgbaImage& source, const Rect& r) {
  RgbaImage out;
  out.width = r.w;
  out.height = r.h;
  out.pixels.resize(std::size_t(r.w) * r.h * 4);
  for (std::uint32_t row = 0; row < r.h; ++row) {
    const std::uint8_t* from = source.pixels.data() + (std::size_t(r.y + row) * source.width + r.x) * 4;
    std::copy_n(from, std::size_t(r.w) * 4, out.pixels.data() + std::size_t(row) * r.w * 4);
  }
  return out;
}

// Round half away from zero for the non-negative values the samplers make;
// exact, unlike adding 0.5 (0.49999997 + 0.5 rounds up in float).
template <class F>
inline std::uint8_t round_channel(F v) {
  if (!(v > 0)) return 0;
  if (v >= F(255)) return 255;
  // Cutting off the fraction and then comparing it keeps the result exact: 2.5 leaves 0.5 and
  // becomes 3, while 0.49999997 stays 0.
  auto whole = static_cast<std::uint32_t>(v);
  if (v - F(whole) >= F(0.5)) ++whole;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(whole, 255));
}

// Drops the fraction, so 127.9 gives 127. Callers that want rounding do it first, as
// op_composite_feather does. NaN becomes 0.
std::uint8_t clamp_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

std::expected<std::string, std::string> decode_base64_payload(std::string_view text) {
  auto bytes = base64_decode_lenient(text);
  if (!bytes) return std::unexpected(std::string("非法 base64"));
  return std::move(*bytes);
}

// "data:image/png;base64," and the bytes, built in one string: the base64 of
// consecutive pieces of a multiple of 3 bytes is that of the whole.
std::string png_data_url(std::string_view png) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  // 49152 bytes become 65536 characters. Were this not a multiple of 3, "=" padding would appear
  // in the middle of the URL; as it is, only the last piece can end in padding.
  constexpr std::size_t piece = 3 * 16384;
  std::string url;
  // Every started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8. With the
  // exact length reserved, the appends below stay in the buffer that was just advised.
  const std::size_t size = prefix.size() + (png.size() + 2) / 3 * 4;
  url.reserve(size);
  imaging_detail::advise_huge_pages(url.data(), size);
  url.append(prefix);
  for (std::size_t at = 0; at < png.size(); at += piece) url.append(base64_encode(png.substr(at, piece)));
  return url;
}

// ---------------------------------------------------------------- operations

Result op_decode(const std::string& owner, const json& source) {
  if (!source.is_string()) return std::unexpected(std::string("invalid_input: decode 需要 data URL 或路径"));
  const std::string& text = source.get_ref<const std::string&>();
  std::string bytes;
  // The marker is looked for anywhere in the text and the media type before it is not examined;
  // the picture's format is judged from the decoded bytes. 8 is the length of the marker.
  if (auto at = text.find(";base64,"); at != std::string::npos) {
    bytes = KAVIO_TRY(decode_base64_payload(std::string_view(text).substr(at + 8)));
  } else if (text.starts_with("data:")) {
    return std::unexpected(std::string("invalid_input: 只支持 base64 形式的 data URL"));
  } else {
    auto read = read_image_file(text);
    if (!read) return std::unexpected(fmt::format("读不到图片 {}: {}", text, read.error()));
    bytes = std::move(*read);
  }
  RgbaImage image = KAVIO_TRY(decode_any_picture(std::move(bytes)));
  bytes = {};
  return store(owner, std::move(image));
}

// Each side falls back to the source's own on its own, so the aspect ratio is not kept: a 4000 ×
// 3000 picture given only the width 2000 becomes 2000 × 3000.
Result op_resize(const std::string& owner, const json& args) {
  const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
  const auto view = KAVIO_TRY(view_image(owner, id));
  const RgbaImage& source = *view;
  if (source.width == 0 || source.height == 0) return std::unexpected(std::string("invalid_input: 空图片不能缩放"));
  const std::uint32_t own_w = std::clamp<std::uint32_t>(source.width, 1, kMaxSide);
  const std::uint32_t own_h = std::clamp<std::uint32_t>(source.height, 1, kMaxSide);
  const std::uint32_t nw = size_arg(arg(args, 1), own_w);
  const std::uint32_t nh = size_arg(arg(args, 2), own_h);
  // Resampling is skipped when nothing changes, but the result is still a new handle. A source
  // wider or taller than kMaxSide never matches here, because its fallback size was clamped: 10000
  // pixels without an argument become 8192.
  if (nw == source.width && nh == source.height) return store(owner, source);
  return store(owner, resize_bilinear(source, nw, nh));
}

Result op_pixels(const std::string& owner, const json& args) {
  const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
  const auto view = KAVIO_TRY(view_image(owner, id));
  const RgbaImage& image = *view;
  const Rect r = parse_rect(arg(args, 1), image.width, image.height);
  // The product is taken in 64 bits, since 65536 × 65536 would wrap to 0 in 32 bits and pass the
  // test.
  if (std::uint64_t(r.w) * r.h > kMaxPixelBlock) {
    return std::unexpected(std::string("invalid_input: 取像素区域过大（>1M 像素）；大区域统计请用 image.ringStats"));
  }
  RgbaImage block = copy_rect(image, r);
  const std::string_view raw(reinterpret_cast<const char*>(block.pixels.data()), block.pixels.size());
  // w and h are those of the clipped rectangle, which may be smaller than the one asked for. The
  // caller needs them to split the bytes into rows of w * 4.
  return json{{"h", r.h}, {"rgba_b64", base64_encode(raw)}, {"w", r.w}};
}

// Median and spread of the colours in an outer rectangle, leaving out an inner one given relative
// to the outer one's clipped corner. Both figures come from 256 counters per channel, so memory
// does not grow with the area. Alpha is not counted, and without an inner rectangle the whole
// outer one is.
Result op_ring_stats(const std::string& owner, const json& args) {
  const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
  const auto view = KAVIO_TRY(view_image(owner, id));
  const RgbaImage& image = *view;
  const Rect outer = parse_rect(arg(args, 1), image.width, image.height);
  const json& inner = arg(args, 2);
  const std::int64_t ix = int_member(inner, "x"), iy = int_member(inner, "y");
  // Saturating ends: an inner rectangle near the integer limits must not wrap.
  auto end = [](std::int64_t a, std::int64_t b) {
    std::int64_t s;
    // A sum can overflow only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &s)) return b > 0 ? INT64_MAX : INT64_MIN;
    return s;
  };
  const std::int64_t ix2 = end(ix, int_member(inner, "w")), iy2 = end(iy, int_member(inner, "h"));
  std::array<std::array<std::uint64_t, 256>, 3> hist{};
  std::uint64_t n = 0;
  for (std::uint32_t r = 0; r < outer.h; ++r) {
    // The ends are exclusive: an inner x of 2 with w 3 leaves out columns 2, 3 and 4. The inner
    // rectangle may reach beyond the outer one or start at negative positions.
    const bool row_inside = iy <= r && std::int64_t(r) < iy2;
    const std::uint8_t* p = image.pixels.data() + (std::size_t(outer.y + r) * image.width + outer.x) * 4;
    for (std::uint32_t c = 0; c < outer.w; ++c, p += 4) {
      if (row_inside && ix <= c && std::int64_t(c) < ix2) continue;
      ++hist[0][p[0]], ++hist[1][p[1]], ++hist[2][p[2]];
      ++n;
    }
  }
  // Happens when the inner rectangle covers the outer one or the picture is empty. The divisions
  // by n below rely on this return.
  if (n == 0) return json{{"median", {0, 0, 0}}, {"stddev", 0}};
  json median = json::array();
  double worst = 0;
  for (const auto& h : hist) {
    std::uint64_t seen = 0;
    int med = 0;
    for (int v = 0; v < 256; ++v) {
      seen += h[v];
      // For an even count this picks the upper of the two middle values: with 10, 20, 30 and 40, n
      // / 2 is 2 and the running count first exceeds it at 30.
      if (seen > n / 2) {
        med = v;
        break;
      }
    }
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += double(h[v]) * v;
    const double mean = sum / double(n);
    double sq = 0;
    for (int v = 0; v < 256; ++v) sq += double(h[v]) * (v - mean) * (v - mean);
    median.push_back(med);
    // One figure stands for all three channels: the largest of their standard deviations, each
    // taken over all n pixels.
    worst = std::max(worst, std::sqrt(sq / double(n)));
  }
  return json{{"median", median}, {"stddev", std::round(worst * 100) / 100}};
}

// Paints a rectangle in one colour, with optional grain, on a copy that then replaces the picture
// under the same id. The grain is computed from the pixel's position instead of a random source,
// so the same call paints the same pixels again.
Result op_fill_rect(const std::string& owner, const json& args) {
  const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
  RgbaImage image = KAVIO_TRY(get_image(owner, id));
  const Rect r = parse_rect(arg(args, 1), image.width, image.height);
  const Rgb color = parse_color(arg(args, 2));
  const double strength = number_member(arg(args, 3), "noise", 0);
  const double base[3] = {double(color.r), double(color.g), double(color.b)};
  for (std::uint32_t y = r.y; y < r.y + r.h; ++y) {
    std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + r.x) * 4;
    for (std::uint32_t x = r.x; x < r.x + r.w; ++x, p += 4) {
      // The unsigned products are meant to wrap. x and y are positions in the picture, not in the
      // rectangle, so neighbouring fills do not repeat the same grain from their corners.
      const std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
      for (std::uint32_t k = 0; k < 3; ++k) {
        double noise = 0;
        if (strength > 0.5) {
          const std::uint32_t h = hash ^ (k * 83492791u);
          // The remainder 0 to 999 maps to -1 up to 0.998 times strength: with strength 10, 0
          // gives -10, 500 gives 0 and 999 gives 9.98. Mixing in k gives each channel its own
          // noise.
          noise = (double(h % 1000) / 1000.0 - 0.5) * 2 * strength;
        }
        p[k] = clamp_byte(base[k] + noise);
      }
      // The filled area becomes opaque, whatever alpha it had before.
      p[3] = 255;
    }
  }
  const std::uint32_t w = image.width, h = image.height;
  KAVIO_TRY(replace_image(owner, id, std::move(image)));
  return image_handle_reply(id, w, h);
}

// Lays a patch over a copy of the base and stores the result as a new handle; the base picture
// keeps its pixels. The patch counts fully inside the core rectangle and fades out linearly with
// distance from it. Parts that fall outside the base are skipped.
Result op_composite_feather(const std::string& owner, const json& args) {
  const std::string base_id = KAVIO_TRY(handle_arg(arg(args, 0)));
  RgbaImage base = KAVIO_TRY(get_image(owner, base_id));
  const std::string patch_id = KAVIO_TRY(handle_arg(arg(args, 1)));
  const auto patch_view = KAVIO_TRY(view_image(owner, patch_id));
  const RgbaImage& patch = *patch_view;
  const json& place = arg(args, 2);
  const json& core = arg(args, 3);
  const std::int64_t px0 = int_member(place, "x"), py0 = int_member(place, "y");
  // The core arrives in base coordinates and is moved into the patch's own: a patch placed at x
  // 100 with a core at x 110 and w 50 gives left 10 and right 60. Doubles are used because the
  // members may be near the int64 limits, where integer subtraction could overflow.
  const double left = double(int_member(core, "x")) - double(px0);
  const double top = double(int_member(core, "y")) - double(py0);
  const double right = left + double(int_member(core, "w"));
  const double bottom = top + double(int_member(core, "h"));
  const json& f = arg(args, 4);
  // At least 1, as the weight below divides by it.
  const double feather = f.is_number() ? std::max(1.0, f.get<double>()) : 8.0;
  const json& s = arg(args, 5);
  const bool shifted = s.is_array();
  double shift[3] = {0, 0, 0};
  // Added to the patch's colours before blending. Channels that are missing or not numbers shift
  // by 0.
  for (std::size_t k = 0; shifted && k < 3; ++k) shift[k] = k < s.size() && s[k].is_number() ? s[k].get<double>() : 0;

  for (std::uint32_t py = 0; py < patch.height; ++py) {
    const double by = double(py0) + py;
    // The position is compared as a double and turned into an index only once it is known to lie
    // in the base, so negative or huge placements cannot wrap.
    if (by < 0 || by >= base.height) continue;
    const double dy = std::max({top - py, py - bottom, 0.0});
    for (std::uint32_t px = 0; px < patch.width; ++px) {
      const double bx = double(px0) + px;
      if (bx < 0 || bx >= base.width) continue;
      const double dx = std::max({left - px, px - right, 0.0});
      // Distance to the core measured against the feather width. With feather 8, a pixel 3 columns
      // and 4 rows away is at distance 5 and weighs 1 - 5/8 = 0.375, so 200 over 100 gives 137.5,
      // rounded to 138.
      const double a = std::clamp(1 - std::sqrt(dx * dx + dy * dy) / feather, 0.0, 1.0);
      if (a <= 0) continue;
      const std::uint8_t* from = patch.pixels.data() + (std::size_t(py) * patch.width + px) * 4;
      std::uint8_t* to = base.pixels.data() + (std::size_t(by) * base.width + std::size_t(bx)) * 4;
      // Only the colours are blended: the patch's alpha plays no part and the base's alpha stays.
      for (int k = 0; k < 3; ++k) {
        double v = from[k];
        if (shifted) v = std::clamp(v + shift[k], 0.0, 255.0);
        to[k] = clamp_byte(std::round(v * a + to[k] * (1 - a)));
      }
    }
  }
  return store(owner, std::move(base));
}

Result op_warp(const std::string& owner, const json& args) {
  const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
  const auto view = KAVIO_TRY(view_image(owner, id));
  const RgbaImage& source = *view;
  const json& corners = arg(args, 1);
  if (!corners.is_array()) return std::unexpected(std::string("invalid_input: 需要 4 个角点"));
  if (corners.size() != 4) return std::unexpected(fmt::format("invalid_input: 需要恰好 4 个角点，收到 {}", corners.size()));
  // The order matters: the corners become the result's top left, top right, bottom right and
  // bottom left. A coordinate that is missing or not a number counts as 0.
  Point q[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const json& c = corners[i];
    auto num = [](const json* v) { return v && v->is_number() ? v->get<double>() : 0.0; };
    if (c.is_array()) {
      q[i] = {num(c.size() > 0 ? &c[0] : nullptr), num(c.size() > 1 ? &c[1] : nullptr)};
    } else if (c.is_object()) {
      q[i] = {num(member(c, "x")), num(member(c, "y"))};
    } else {
      return std::unexpected(std::string("invalid_input: 角点要么是 [x,y] 要么是 {x,y}"));
    }
  }
  // Unlike in op_resize, a missing side does not fall back to the source's: it becomes 1 pixel.
  const std::uint32_t w = size_arg(arg(args, 2), 1), h = size_arg(arg(args, 3), 1);
  if (source.width == 0 || source.height == 0) return std::unexpected(std::string("invalid_input: 空图片不能做透视校正"));
  auto warped = warp_perspective(source, q, w, h);
  if (warped) return store(owner, std::move(*warped));
  // Degenerate corners give a new handle with the unchanged source in its own size, not w × h; the
  // reply carries the actual size.
  return store(owner, source);
}

// Hands the picture and the text to ffmpeg as files in a step folder, reads the drawn PNG back and
// puts it under the same id. ffmpeg, the text and the font are checked before the folder is made,
// so a failure there leaves nothing on disk.
Result op_draw_text(const std::string& owner, const json& args) {
  const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
  RgbaImage image = KAVIO_TRY(get_image(owner, id));
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return std::unexpected(std::string(imaging_detail::kNoFfmpeg));
  const json& options = arg(args, 1);
  const json* text = member(options, "text");
  if (!text || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("invalid_input: drawText 缺少 text"));
  }
  const json* rect_value = member(options, "rect");
  // Without a rect, the null value makes parse_rect return the whole picture.
  const Rect r = parse_rect(rect_value ? *rect_value : json(), image.width, image.height);
  const json* color_value = member(options, "color");
  const Rgb color = color_value ? parse_color(*color_value) : Rgb{};
  const double box = number_member(options, "fit_height", 0.78 * r.h);
  // For a rectangle 100 high the default box is 78 and the font size 71.76, rounded to 72.
  const long font_size = std::max(8L, std::lround(box * 0.92));
  const json* align_value = member(options, "align");
  const std::string align = align_value && align_value->is_string() ? align_value->get<std::string>() : "center";
  auto font = find_cjk_font();
  if (!font) {
    return std::unexpected(
        std::string("capability_unavailable: 找不到中文字体（微软雅黑/黑体）。系统字体缺失时无法本地重绘文字。"));
  }
  const fs::path dir = KAVIO_TRY(imaging_detail::make_step_folder("kv-txt-"));
  const fs::path in = dir / "in.png";
  const fs::path out = dir / "out.png";
  // The text reaches ffmpeg as a file, taken as it is: escaped inline, a
  // percent sign or an apostrophe would make ffmpeg draw nothing and still
  // succeed.
  const fs::path text_file = dir / "text.txt";
  for (const auto& [path, bytes] : {std::pair{in, encode_png(image)}, {text_file, text->get<std::string>()}}) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file) std::fclose(file);
    if (!ok) return std::unexpected(fmt::format("写不了临时文件 {}", path.string()));
  }
  // An expression that ffmpeg evaluates, because only ffmpeg knows the text width tw. Left and
  // right keep 2 pixels of margin; any other align value centres, e.g. "10+(100-tw)/2" for x 10
  // and w 100.
  std::string x;
  if (align == "left") {
    x = fmt::format("{}", std::uint64_t(r.x) + 2);
  } else if (align == "right") {
    x = fmt::format("{}-tw-2", std::uint64_t(r.x) + r.w);
  } else {
    x = fmt::format("{}+({}-tw)/2", r.x, r.w);
  }
  const std::string filter = fmt::format(
      "drawtext=fontfile='{}':textfile='{}':expansion=none:fontcolor=0x{:02x}{:02x}{:02x}:fontsize={}:x={}:y={}+({}-th)/2",
      escape_drawtext(font->string()), escape_drawtext(text_file.string()), color.r, color.g, color.b, font_size, x,
      r.y, r.h);
  auto ran = imaging_detail::run_ffmpeg(
      *ffmpeg, {"-v", "error", "-y", "-i", in.string(), "-vf", filter, "-frames:v", "1", out.string()});
  if (!ran) return std::unexpected(fmt::format("ffmpeg 起不来: {}", ran.error()));
  // Starts as the error and is replaced only when ffmpeg exits with 0. The output must be read
  // before its folder is removed, and the result is unwrapped after that, so a failed drawing
  // still gets its folder cleaned up.
  std::expected<std::string, std::string> drawn =
      std::unexpected(std::string("写字失败（ffmpeg 可能没编进 freetype，装完整版即可）"));
  if (ran->exit_code == 0) drawn = read_image_file(out);
  imaging_detail::remove_step_folder(dir);
  RgbaImage result = KAVIO_TRY(decode_any_picture(KAVIO_TRY(std::move(drawn))));
  const std::uint32_t w = result.width, h = result.height;
  KAVIO_TRY(replace_image(owner, id, std::move(result)));
  return image_handle_reply(id, w, h);
}

}  // namespace

// Works out once, for each output column and row, which two source lines it mixes and how, then
// blends 2 × 2 source pixels per output pixel. The source must not be empty, since size - 1 would
// wrap; op_resize rejects that case. When shrinking by more than half, some source pixels
// contribute nothing.
RgbaImage resize_bilinear(const RgbaImage& source, std::uint32_t nw, std::uint32_t nh) {
  const std::uint32_t W = source.width, H = source.height;
  struct Tap {
    std::uint32_t i0, i1;
    float f;
  };
  auto taps = [](std::uint32_t n, std::uint32_t size) {
    std::vector<Tap> t(n);
    for (std::uint32_t d = 0; d < n; ++d) {
      // Maps pixel centres onto pixel centres. From 4 to 2 pixels, output 0 lands at 0.5 and mixes
      // sources 0 and 1 equally, and output 1 lands at 2.5 and mixes 2 and 3.
      const float s = (float(d) + 0.5f) * float(size) / float(n) - 0.5f;
      const float fl = std::floor(s);
      const std::uint32_t i0 = fl > 0 ? static_cast<std::uint32_t>(fl) : 0;
      const std::uint32_t i1 = std::min(i0 + 1, size - 1);
      // Enlarging puts the first outputs before the first source centre: from 2 to 4 pixels,
      // output 0 lands at -0.25. The clamp makes that fraction 0, so the edge pixel is repeated.
      t[d] = {i0, i1, std::clamp(s - float(i0), 0.0f, 1.0f)};
    }
    return t;
  };
  const std::vector<Tap> xs = taps(nw, W), ys = taps(nh, H);
  RgbaImage out;
  out.width = nw;
  out.height = nh;
  imaging_detail::resize_zeroed(out.pixels, std::size_t(nw) * nh * 4);
  const std::uint8_t* src = source.pixels.data();
  // A band writes only its own slice of out.pixels and just reads the source and the taps, so the
  // threads need no lock. out.pixels must have its full size before they start.
  auto rows = [&](std::uint32_t from, std::uint32_t to) {
    std::uint8_t* dst = out.pixels.data() + std::size_t(from) * nw * 4;
    for (std::uint32_t dy = from; dy < to; ++dy) {
      const Tap& ty = ys[dy];
      const std::uint8_t* row0 = src + std::size_t(ty.i0) * W * 4;
      const std::uint8_t* row1 = src + std::size_t(ty.i1) * W * 4;
      const float fy = ty.f, gy = 1.0f - fy;
      for (std::uint32_t dx = 0; dx < nw; ++dx, dst += 4) {
        const Tap& tx = xs[dx];
        const float fx = tx.f, gx = 1.0f - fx;
        const std::uint8_t* a = row0 + tx.i0 * 4;
        const std::uint8_t* b = row0 + tx.i1 * 4;
        const std::uint8_t* c = row1 + tx.i0 * 4;
        const std::uint8_t* d = row1 + tx.i1 * 4;
        for (int k = 0; k < 4; ++k) {
          const float v = ((float(a[k]) * gx + float(b[k]) * fx) * gy) + ((float(c[k]) * gx + float(d[k]) * fx) * fy);
          dst[k] = round_channel(v);
        }
      }
    }
  };
  // Every output row stands alone: large pictures are done in bands on
  // several threads, with the same result.
  run_row_bands(nh, row_band_count(nh, std::uint64_t(nw) * nh),
                [&rows](std::uint32_t, std::uint32_t from, std::uint32_t to) { rows(from, to); });
  return out;
}

std::uint32_t row_band_count(std::uint32_t rows, std::uint64_t work) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A picture of 1000 × 1000 gives 1000000 / 262144 + 1 = 4 bands, if there are that many cores.
  // The outer max keeps one band even for zero rows.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>({cores, 8, work / (1 << 18) + 1, rows})));
}

void run_row_bands(std::uint32_t rows, std::uint32_t bands,
                   const std::function<void(std::uint32_t band, std::uint32_t from, std::uint32_t to)>& body) {
  bands = std::max<std::uint32_t>(1, std::min(bands, std::max<std::uint32_t>(rows, 1)));
  // Each band ends where the next begins, so no row is missed or done twice: 10 rows in 3 bands
  // split at 0, 3, 6 and 10. The product needs 64 bits for large row counts.
  auto edge = [rows, bands](std::uint32_t i) { return std::uint32_t(std::uint64_t(rows) * i / bands); };
  std::vector<JoinableThread> helpers;
  for (std::uint32_t i = 1; i < bands; ++i) {
    // body and edge are captured by reference and so must outlive the helpers, which the joins
    // below ensure. i is captured by value because the loop goes on changing it.
    helpers.emplace_back("image-rows", [&body, &edge, i] { body(i, edge(i), edge(i + 1)); });
  }
  body(0, 0, edge(1));
  for (auto& helper : helpers) helper.join();
}

// Finds the projective map from the unit square to the four corners, then walks the output and
// fetches each pixel from the source. Going backwards this way leaves no holes. The source must
// have at least one pixel, because W - 1 and H - 1 bound the lookup.
std::optional<RgbaImage> warp_perspective(const RgbaImage& source, const Point (&q)[4], std::uint32_t width,
                                          std::uint32_t height) {
  const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y, x2 = q[2].x, y2 = q[2].y, x3 = q[3].x,
               y3 = q[3].y;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  double a, b, c, d, e, f, g, h;
  // Both sums vanish when the corners form a parallelogram. The map is then affine and needs no
  // division by position.
  if (std::fabs(sx) < 1e-9 && std::fabs(sy) < 1e-9) {
    a = x1 - x0, b = x2 - x1, c = x0, d = y1 - y0, e = y2 - y1, f = y0, g = 0, h = 0;
  } else {
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double det = dx1 * dy2 - dy1 * dx2;
    // Zero when the second, third and fourth corners lie on one line, where no such map exists.
    if (std::fabs(det) < 1e-12) return std::nullopt;
    // With the corners (0,0), (4,0), (3,2) and (1,2), sx is -2, sy 0 and det -4, so g is 0 and h
    // is 1. That gives a 4, b 2 and e 4, and u = v = 1 lands on (6/2, 4/2) = (3,2), the third
    // corner.
    g = (sx * dy2 - dx2 * sy) / det;
    h = (dx1 * sy - sx * dy1) / det;
    a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
    d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
  }
  const std::uint32_t W = source.width, H = source.height;
  RgbaImage out;
  out.width = width;
  out.height = height;
  // The zeros matter: pixels skipped below for a vanishing denominator stay transparent black.
  out.pixels.assign(std::size_t(width) * height * 4, 0);
  const std::uint8_t* src = source.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const double v = (oy + 0.5) / height;
    for (std::uint32_t ox = 0; ox < width; ++ox, dst += 4) {
      const double u = (ox + 0.5) / width;
      const double den = g * u + h * v + 1;
      if (std::fabs(den) < 1e-12) continue;
      // Points beyond the source take its nearest edge pixel. Clamping also has to come before the
      // casts to unsigned, which are undefined for negative values.
      const double px = std::clamp((a * u + b * v + c) / den, 0.0, double(W - 1));
      const double py = std::clamp((d * u + e * v + f) / den, 0.0, double(H - 1));
      const double flx = std::floor(px), fly = std::floor(py);
      const std::uint32_t ix0 = static_cast<std::uint32_t>(flx), iy0 = static_cast<std::uint32_t>(fly);
      const std::uint32_t ix1 = std::min(ix0 + 1, W - 1), iy1 = std::min(iy0 + 1, H - 1);
      const double fx = std::clamp(px - ix0, 0.0, 1.0), fy = std::clamp(py - iy0, 0.0, 1.0);
      const double gx = 1 - fx, gy = 1 - fy;
      const std::uint8_t* p00 = src + (std::size_t(iy0) * W + ix0) * 4;
      const std::uint8_t* p01 = src + (std::size_t(iy0) * W + ix1) * 4;
      const std::uint8_t* p10 = src + (std::size_t(iy1) * W + ix0) * 4;
      const std::uint8_t* p11 = src + (std::size_t(iy1) * W + ix1) * 4;
      for (int k = 0; k < 4; ++k) {
        const double val = ((p00[k] * gx + p01[k] * fx) * gy) + ((p10[k] * gx + p11[k] * fx) * fy);
        dst[k] = round_channel(val);
      }
    }
  }
  return out;
}

// Puts a backslash before each backslash, colon, apostrophe and percent sign in a single pass, so
// added backslashes are not escaped again: "a:b" becomes "a\:b". op_draw_text uses it for the font
// and text file paths inside the filter.
std::string escape_drawtext(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\') out += '\\';
    if (ch == ':' || ch == '\'' || ch == '%') out += '\\';
    out += ch;
  }
  return out;
}

Rgb parse_color(const json& value) {
  if (value.is_array()) {
    std::uint8_t c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
      // Values are limited to 0–255 and lose their fraction, and missing or non-number entries
      // stay 0: [300, 12.9] gives (255, 12, 0).
      if (i < value.size() && value[i].is_number()) c[i] = clamp_byte(std::clamp(value[i].get<double>(), 0.0, 255.0));
    }
    return {c[0], c[1], c[2]};
  }
  if (!value.is_string()) return {};
  std::string_view text = value.get_ref<const std::string&>();
  while (text.starts_with('#')) text.remove_prefix(1);
  // Short forms are not expanded, so "#fff" is black.
  if (text.size() < 6) return {};
  // Reads two hex digits as one channel. An invalid digit zeroes only its own channel: "#ff8z10"
  // gives (255, 0, 16). A leading "+" is skipped, so "+f" is 15.
  auto pair = [&](std::size_t at) -> std::uint8_t {
    std::string_view p = text.substr(at, 2);
    if (p.starts_with('+')) p.remove_prefix(1);
    if (p.empty()) return 0;
    unsigned v = 0;
    for (char ch : p) {
      int digit;
      if (ch >= '0' && ch <= '9') digit = ch - '0';
      else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
      else return 0;  // also a byte of a multi-byte character
      v = v * 16 + unsigned(digit);
    }
    return static_cast<std::uint8_t>(v);
  };
  return {pair(0), pair(2), pair(4)};
}

// Picks the operation by its exact name. Most replies describe a handle; encode returns a data URL
// string, while pixels and ringStats return their own objects. If args is no array, every
// operation sees null arguments and reports the missing input itself.
std::expected<json, std::string> image_ops(const std::string& owner, std::string_view op, const json& args) {
  if (op == "decode") return op_decode(owner, arg(args, 0));
  if (op == "clone") {
    const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
    // The copy gets its own id, so a later fillRect or drawText on either picture leaves the other
    // alone.
    return store(owner, KAVIO_TRY(get_image(owner, id)));
  }
  if (op == "crop") {
    const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
    const auto image = KAVIO_TRY(view_image(owner, id));
    // Reads through the shared view, so only the cropped rectangle is copied and not the whole
    // picture.
    return store(owner, copy_rect(*image, parse_rect(arg(args, 1), image->width, image->height)));
  }
  if (op == "resize") return op_resize(owner, args);
  if (op == "encode") {
    const std::string id = KAVIO_TRY(handle_arg(arg(args, 0)));
    const auto image = KAVIO_TRY(view_image(owner, id));
    return png_data_url(encode_png(*image));
  }
  if (op == "pixels") return op_pixels(owner, args);
  if (op == "ringStats") return op_ring_stats(owner, args);
  if (op == "fillRect") return op_fill_rect(owner, args);
  if (op == "compositeFeather") return op_composite_feather(owner, args);
  if (op == "warpPerspective") return op_warp(owner, args);
  if (op == "drawText") return op_draw_text(owner, args);
  return std::unexpected(fmt::format("unknown_capability: image.{}", op));
}

}  // namespace kavio
