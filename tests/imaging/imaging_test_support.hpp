/*
 * Gives the imaging tests inputs they can compute again and expected pictures they can load. The
 * in-memory pictures depend on their arguments alone, so a test can build one twice and compare
 * the results byte by byte. Golden names become paths under the source tree, read and decoded by
 * load_png. A failed decode or an error from run_captured is thrown, which ends the running test.
 */
#pragma once
// Pictures for the imaging tests: small deterministic images, the committed
// golden files, and PNG files made by ffmpeg.
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/imaging.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::imaging_test {

namespace fs = std::filesystem;

inline fs::path golden(const std::string& name) { return fs::path(KAVIO_SOURCE_DIR) / "tests/imaging/golden" / name; }

inline RgbaImage load_png(const fs::path& path) {
  auto image = decode_png(testkit::slurp(path));
  if (!image) throw std::runtime_error(path.string() + ": " + image.error());
  return *image;
}

// Every channel different from its neighbours, alpha varying too.
inline RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t(y) * w + x) * 4;
      p[0] = std::uint8_t(x * 13 + y * 7);
      p[1] = std::uint8_t(x * y + 5);
      p[2] = std::uint8_t(255 - x * 3);
      // The low seven bits of x ^ y are added to 128, so alpha stays between 128 and 255.
      p[3] = std::uint8_t(128 + (x ^ y) % 128);
    }
  }
  return image;
}

inline RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                       std::uint8_t a = 255) {
  RgbaImage image{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

// A nonzero exit code is returned, not thrown, so the caller must check exit_code.
inline Captured run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = run_captured(Command("ffmpeg", all), std::chrono::seconds(60));
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

}  // namespace kavio::imaging_test
