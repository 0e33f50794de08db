#pragma once
// Pictures held by handle for mini-apps: a PNG codec on libdeflate and zlib
// (8-bit, non-interlaced, every colour type but palette), other formats
// turned into PNG by ffmpeg, the handle table, and the image operations the
// "image.<op>" bridge verbs reach.
//
// Handles belong to an owner (one app window, one headless run). Each owner
// holds a bounded number of pictures and bytes; its oldest pictures make room
// for new ones, and all of them go when the owner ends. One owner never sees
// or clears another owner's pictures. Ids ("img1", "img2", …) are unique in
// the process and never reused.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/rgba_image.hpp"

namespace kavio {

// ---------------------------------------------------------------- limits

// Largest decoded picture: width × height × 4 bytes (a 100-megapixel photo fits).
inline constexpr std::uint64_t kMaxImageBytes = 512ULL * 1024 * 1024;
// Largest picture file read from a path.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ULL * 1024 * 1024;
// What one owner may hold at once.
inline constexpr std::size_t kMaxHandlesPerOwner = 256;
inline constexpr std::uint64_t kMaxOwnerBytes = 1024ULL * 1024 * 1024;

// ---------------------------------------------------------------- PNG codec

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes);
// The same for bytes the caller gives up: they serve as working memory and
// hold no particular contents afterwards.
std::expected<RgbaImage, std::string> decode_png(std::string&& bytes);
// 8-bit RGBA, an adaptive filter per row, zlib's fastest level with
// run-length matches; large pictures are compressed in bands on several
// threads into one stream.
std::string encode_png(const RgbaImage& image);
// PNG bytes: the input itself when it already is a PNG, else ffmpeg's PNG of it.
std::expected<std::string, std::string> decode_with_ffmpeg(std::string_view bytes);
// Whether decode_with_ffmpeg would pass the bytes through as they are.
bool passes_as_png(std::string_view bytes);
// decode_png of the bytes, through decode_with_ffmpeg when they are no PNG.
std::expected<RgbaImage, std::string> decode_any_picture(std::string_view bytes);
std::expected<RgbaImage, std::string> decode_any_picture(std::string&& bytes);
std::optional<std::filesystem::path> find_ffmpeg();

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// "#rrggbb" (any number of leading "#", extra characters ignored) or [r, g, b];
// anything else is black.
Rgb parse_color(const nlohmann::json& value);

// ---------------------------------------------------------------- handles

// Stores a picture for `owner`; the new id, or an error when the picture alone
// is larger than what an owner may hold.
std::expected<std::string, std::string> insert_image(const std::string& owner, RgbaImage image);
// A copy of the owner's picture.
std::expected<RgbaImage, std::string> get_image(const std::string& owner, const std::string& id);
// The owner's picture itself, for reading: it stays as it is even when the
// handle is replaced or released meanwhile.
std::expected<std::shared_ptr<const RgbaImage>, std::string> view_image(const std::string& owner,
                                                                       const std::string& id);
// Replaces a picture the owner still holds.
std::expected<void, std::string> replace_image(const std::string& owner, const std::string& id, RgbaImage image);
// Drops every picture of the owner.
void release_image_owner(const std::string& owner);
std::size_t image_handle_count(const std::string& owner);
// {"h", "id", "w"}.
nlohmann::json image_handle_reply(const std::string& id, std::uint32_t width, std::uint32_t height);

// ---------------------------------------------------------------- operations

// Reads a picture file for decode: regular files only, at most
// kMaxImageFileBytes. Which paths a caller may name is its own business.
std::expected<std::string, std::string> read_image_file(const std::filesystem::path& path);

// One operation ("decode", "crop", …) with its arguments (a JSON array) on the
// owner's pictures. Blocks; runs on the caller's thread.
std::expected<nlohmann::json, std::string> image_ops(const std::string& owner, std::string_view op,
                                                     const nlohmann::json& args);

// Rows [0, rows) in bands of about equal size for `work` units (pixels) of
// work: one band per 2^18 units, at most one per core and at most 8. Runs
// body(band, from, to) for each band, the first on the caller's thread, and
// returns when all are done.
std::uint32_t row_band_count(std::uint32_t rows, std::uint64_t work);
void run_row_bands(std::uint32_t rows, std::uint32_t bands,
                   const std::function<void(std::uint32_t band, std::uint32_t from, std::uint32_t to)>& body);

// Pure pieces of the operations, for the operations and their tests.
RgbaImage resize_bilinear(const RgbaImage& source, std::uint32_t width, std::uint32_t height);
struct Point {
  double x = 0, y = 0;
};
// Nothing when the corners are degenerate (then the caller keeps the source).
std::optional<RgbaImage> warp_perspective(const RgbaImage& source, const Point (&corners)[4], std::uint32_t width,
                                          std::uint32_t height);
std::string escape_drawtext(std::string_view text);

// The Chinese font drawText uses: the platform's own fonts, else the CJK font
// fontconfig finds.
std::optional<std::filesystem::path> find_cjk_font();

}  // namespace kavio
