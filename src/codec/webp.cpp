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
  const auto bytes = checked_bytes(width, height, 3);
  if (!bytes) return std::unexpected(Error{"WebP: " + too_large(width, height).message});
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(*bytes, 0);
  if (!WebPDecodeRGBInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(),
                         static_cast<int>(width * 3))) {
    return std::unexpected(Error{"WebP: bitstream error"});
  }
  return image;
}

}  // namespace tavrel::codec
