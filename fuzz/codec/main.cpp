// Fuzz target for image decoding: every input goes through decode_image, and a decoded image is
// resampled to a small and a larger size, which walks every pixel. The same binary serves AFL++
// (one input file per run) and the seed replay of the test suite (any number of files).
#include <string>
#include <vector>

#include "codec/image.hpp"
#include "common/driver.hpp"

namespace {

using tavrel::fuzz::sink;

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

int main(int argc, char** argv) { return tavrel::fuzz::run_files(argc, argv, "fuzz-codec", run); }
