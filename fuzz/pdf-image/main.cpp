// Fuzz target for image files into PDF image data: every input is sniffed, probed and decoded,
// every frame's layout is checked against its stated size and walked, and the first-picture
// limit is checked to give at most one picture. The same binary serves AFL++ (one input file per
// run) and the seed replay of the test suite (any number of files).
#include <string>
#include <vector>

#include "common/driver.hpp"
#include "pdf-image/imagedoc.hpp"

namespace {

namespace imagedoc = tavrel::pdf_image::imagedoc;

using tavrel::fuzz::sink;

bool run(const std::vector<std::uint8_t>& data) {
  const imagedoc::ImageFormat format = imagedoc::sniff(data);
  if (auto info = imagedoc::probe(data)) {
    if (format == imagedoc::ImageFormat::Unrecognized || info->width == 0 || info->height == 0) return false;
    const bool consistent = (info->components == 1 && info->color_space == "DeviceGray") ||
                            (info->components == 3 && info->color_space == "DeviceRGB") ||
                            (info->components == 4 && info->color_space == "DeviceCMYK");
    if (!consistent) return false;
  }
  auto image = imagedoc::decode(data, imagedoc::ImageFormat::Unrecognized);
  if (!image) return !image.error().message.empty();
  if (image->format != format || image->frames.empty()) return false;
  for (const auto& f : image->frames) {
    const std::size_t bpp = (f.rgb ? 3U : 1U) + (f.alpha ? 1U : 0U);
    if (f.bytes_per_pixel != bpp || f.stride != bpp * f.width || !f.pixels ||
        f.pixels->size() != f.length || f.length != f.stride * f.height) {
      return false;
    }
    for (auto v : *f.pixels) sink += v;
  }
  auto first = imagedoc::convert(data, format, imagedoc::DecodeLimits{.max_pictures = 1});
  return !first || first->size() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  return tavrel::fuzz::run_files(argc, argv, "fuzz-pdf-image", run);
}
