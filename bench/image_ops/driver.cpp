// The image engine's side of bench/image_ops.sh: times decode, resize, encode
// and a perspective correction of one photo, each the best of N runs, and
// prints one "step milliseconds" line per step.
// Usage: bench_image_ops PHOTO.png OUT_DIR RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/imaging.hpp"

namespace {

template <class F>
double best_ms(int runs, F&& step) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PHOTO.png OUT_DIR RUNS\n", argv[0]);
    return 2;
  }
  using namespace kavio;
  const std::string out_dir = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RgbaImage photo;
  const double decode = best_ms(runs, [&] {
    auto image = decode_png(bytes);
    if (!image) {
      std::fprintf(stderr, "decode: %s\n", image.error().c_str());
      std::exit(1);
    }
    photo = std::move(*image);
  });
  const std::uint32_t w = photo.width * 2 / 5, h = photo.height * 2 / 5;
  RgbaImage small;
  const double resize = best_ms(runs, [&] { small = resize_bilinear(photo, w, h); });
  std::string png;
  const double encode = best_ms(runs, [&] { png = encode_png(small); });
  std::ofstream(out_dir + "/kavio-small.png", std::ios::binary) << png;
  // A slightly turned and tilted quadrilateral, as a photographed page gives.
  const double W = photo.width, H = photo.height;
  const Point corners[4] = {{0.04 * W, 0.03 * H}, {0.97 * W, 0.06 * H}, {0.93 * W, 0.96 * H}, {0.02 * W, 0.92 * H}};
  RgbaImage flat;
  const double warp = best_ms(runs, [&] { flat = *warp_perspective(photo, corners, photo.width, photo.height); });
  std::printf("decode %.1f\nresize %.1f\nencode %.1f\nwarp %.1f\n", decode, resize, encode, warp);
  std::fprintf(stderr, "photo %ux%u, resized to %ux%u (%zu bytes of PNG)\n", photo.width, photo.height, w, h,
               png.size());
  return 0;
}
