// WebP through libwebp (still images; an animated file is refused by the decoder).
#include <webp/decode.h>

#include "codec/image.hpp"

namespace tavrel::codec {

namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "decoding failed";
  }
}

}  // namespace

Result<RgbImage> decode_webp(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(Error{std::string("WebP: ") + status_text(status)});
  if (features.has_animation) return std::unexpected(Error{"WebP: animated images are not supported"});
  if (features.width <= 0 || features.height <= 0) return std::unexpected(Error{"WebP: empty image"});
  const std::uint32_t width = static_cast<std::uint32_t>(features.width);
  const std::uint32_t height = static_cast<std::uint32_t>(features.height);
  // A lossless image is decoded through a full frame of 32-bit pixels inside libwebp, a lossy
  // one with alpha through an alpha plane; an image with alpha comes out as RGBA.
  AllocationBudget budget;
  const std::size_t channels = features.has_alpha ? 4 : 3;
  const bool lossless = features.format == 2;
  const auto bytes = budget.take(width, height, channels);
  const bool inside_fits = lossless ? budget.take(width, height, 4).has_value()
                                    : !features.has_alpha || budget.take(width, height, 1).has_value();
  if (!bytes || !inside_fits) return std::unexpected(Error{"WebP: " + too_large(width, height).message});
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(*bytes, 0);
  const int stride = static_cast<int>(width * channels);
  const bool decoded =
      features.has_alpha
          ? WebPDecodeRGBAInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(), stride) != nullptr
          : WebPDecodeRGBInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(), stride) != nullptr;
  if (!decoded) return std::unexpected(Error{"WebP: bitstream error"});
  if (features.has_alpha) rgba_over_white(image.pixels);
  return image;
}

}  // namespace tavrel::codec
