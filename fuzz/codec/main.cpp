// Fuzz target for image decoding: every input goes through decode_image, and a decoded image is
// resampled to a small and a larger size, which walks every pixel. The same binary serves AFL++
// (one input file per run) and the seed replay of the test suite (any number of files).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/image.hpp"

namespace {

std::size_t sink = 0;

bool run(const std::vector<std::uint8_t>& data) {
  auto image = tavrel::codec::decode_image(data);
  if (!image) return !image.error().message.empty();
  if (image->pixels.size() != std::size_t{image->width} * image->height * 3) return false;
  for (auto [w, h] : {std::pair{7U, 5U}, {61U, 43U}}) {
    auto r = tavrel::codec::resize_triangle(*image, w, h);
    if (!r || r->pixels.size() != std::size_t{w} * h * 3) return false;
    for (auto v : r->pixels) sink += v;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    if (!run(data)) {
      std::fprintf(stderr, "fuzz-codec: inconsistent result for %s\n", argv[i]);
      return 1;
    }
  }
  return sink == 0xffffffffU ? 2 : 0;
}
