// The engine's side of the codec rows of bench/image_ops.sh: one decode or one
// encode per process, on one thread, as vips's own program does it.
// Usage:
//   bench_image_ops decode PICTURE.png          reads and decodes it, sums its bytes
//   bench_image_ops encode PIXELS.raw W H OUT.png  encodes W×H RGBA bytes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "imaging/imaging.hpp"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s decode PICTURE.png | encode PIXELS.raw W H OUT.png\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavio;
  if (argc < 3) return usage(argv[0]);
  const std::string mode = argv[1];
  if (mode == "decode" && argc == 3) {
    // The file is read as the engine reads a picture file, then decoded.
    auto bytes = read_image_file(argv[2]);
    if (!bytes) {
      std::fprintf(stderr, "decode: %s\n", bytes.error().c_str());
      return 1;
    }
    auto image = decode_png(std::move(*bytes));
    if (!image) {
      std::fprintf(stderr, "decode: %s\n", image.error().c_str());
      return 1;
    }
    // Touch every pixel, as vips's avg does, eight bytes at a time.
    unsigned long long sum = 0;
    const std::size_t n = image->pixels.size();
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      unsigned long long word;
      std::memcpy(&word, image->pixels.data() + i, 8);
      sum += word;
    }
    std::printf("%ux%u %llu\n", image->width, image->height, sum);
    return 0;
  }
  if (mode == "encode" && argc == 6) {
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    image.height = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const std::string raw = slurp(argv[2]);
    if (raw.size() != std::size_t(image.width) * image.height * 4) {
      std::fprintf(stderr, "encode: %zu bytes are not %ux%u RGBA\n", raw.size(), image.width, image.height);
      return 1;
    }
    image.pixels.assign(raw.begin(), raw.end());
    std::ofstream(argv[5], std::ios::binary) << encode_png(image);
    return 0;
  }
  return usage(argv[0]);
}
