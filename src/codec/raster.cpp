// The BMP and WebP raster decoders, the reduction to 8-bit layouts and the TIFF orientations.
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <string>

#include "codec/raster.hpp"

namespace tavrel::codec {

Result<Raster> decode_bmp_raster(std::span<const std::uint8_t> data, std::size_t limit) {
  auto rgb = decode_bmp(data);
  if (!rgb) return std::unexpected(rgb.error());
  if (rgb->pixels.size() > limit) return std::unexpected(Error{"BMP: " + too_large(rgb->width, rgb->height).message});
  return Raster{rgb->width, rgb->height, 3, 8, std::move(rgb->pixels)};
}

Result<Raster> decode_webp_raster(std::span<const std::uint8_t> data, std::size_t limit) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(Error{"WebP: bitstream error"});
  }
  if (features.has_animation) return std::unexpected(Error{"WebP: animated images are not supported"});
  if (features.width <= 0 || features.height <= 0) return std::unexpected(Error{"WebP: empty image"});
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  const auto bytes = checked_bytes(width, height, channels);
  if (!bytes || *bytes > limit) return std::unexpected(Error{"WebP: " + too_large(width, height).message});
  Raster raster{width, height, channels, 8, std::vector<std::uint8_t>(*bytes)};
  const int stride = static_cast<int>(width * channels);
  const bool ok = features.has_alpha
                      ? WebPDecodeRGBAInto(data.data(), data.size(), raster.samples.data(),
                                           raster.samples.size(), stride) != nullptr
                      : WebPDecodeRGBInto(data.data(), data.size(), raster.samples.data(),
                                          raster.samples.size(), stride) != nullptr;
  if (!ok) return std::unexpected(Error{"WebP: bitstream error"});
  return raster;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> peek_raster_size(
    std::span<const std::uint8_t> d, Format format) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{d[at]} << 24U) | (std::uint32_t{d[at + 1]} << 16U) |
           (std::uint32_t{d[at + 2]} << 8U) | d[at + 3];
  };
  auto le = [&](std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8U) | d[at + i];
    return v;
  };
  switch (format) {
    case Format::Png:
      if (d.size() < 24 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return std::nullopt;
      return std::pair{be32(16), be32(20)};
    case Format::Bmp: {
      if (d.size() < 26) return std::nullopt;
      const std::uint32_t header = le(14, 4);
      if (header == 12) return std::pair{le(18, 2), le(20, 2)};
      const auto w = static_cast<std::int32_t>(le(18, 4));
      const auto h = static_cast<std::int32_t>(le(22, 4));
      if (header < 40 || w < 0 || h == INT32_MIN) return std::nullopt;
      return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
    }
    case Format::WebP: {
      int w = 0;
      int h = 0;
      if (!WebPGetInfo(d.data(), d.size(), &w, &h) || w < 0 || h < 0) return std::nullopt;
      return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    default: return std::nullopt;
  }
}

namespace {

std::uint8_t sample8(const Raster& r, std::size_t index) {
  if (r.bits == 8) return r.samples[index];
  std::uint16_t v = 0;
  std::memcpy(&v, r.samples.data() + index * 2, 2);
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255U + 32767U) / 65535U);
}

}  // namespace

Result<Raster> to_8bit(const Raster& source, std::uint8_t channels, std::size_t limit) {
  if (channels < 1 || channels > 4 || source.channels < 1 || source.channels > 4 ||
      (source.bits != 8 && source.bits != 16)) {
    return std::unexpected(Error{"unsupported sample layout"});
  }
  const std::size_t pixels = std::size_t{source.width} * source.height;
  if (source.samples.size() < pixels * source.bytes_per_pixel()) {
    return std::unexpected(Error{"the samples are shorter than the picture"});
  }
  const auto bytes = checked_bytes(source.width, source.height, channels);
  if (!bytes || *bytes > limit) return std::unexpected(too_large(source.width, source.height));
  if (source.bits == 8 && source.channels == channels) {
    Raster copy = source;
    copy.samples.resize(*bytes);
    return copy;
  }
  Raster out{source.width, source.height, channels, 8, std::vector<std::uint8_t>(*bytes)};
  const std::size_t in_n = source.channels;
  const bool in_colour = in_n >= 3;
  const bool in_alpha = source.has_alpha();
  const bool out_colour = channels >= 3;
  const bool out_alpha = out.has_alpha();
  std::uint8_t* dst = out.samples.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t base = i * in_n;
    std::uint8_t rgb[3];
    if (in_colour) {
      for (std::size_t c = 0; c < 3; ++c) rgb[c] = sample8(source, base + c);
    } else {
      rgb[0] = rgb[1] = rgb[2] = sample8(source, base);
    }
    const std::uint8_t alpha = in_alpha ? sample8(source, base + in_n - 1) : 255;
    if (out_colour) {
      *dst++ = rgb[0];
      *dst++ = rgb[1];
      *dst++ = rgb[2];
    } else if (in_colour) {
      *dst++ = static_cast<std::uint8_t>((299U * rgb[0] + 587U * rgb[1] + 114U * rgb[2] + 500U) / 1000U);
    } else {
      *dst++ = rgb[0];
    }
    if (out_alpha) *dst++ = alpha;
  }
  return out;
}

Raster apply_orientation(Raster source, int orientation) {
  if (orientation < 2 || orientation > 8) return source;
  const std::size_t w = source.width;
  const std::size_t h = source.height;
  const std::size_t bpp = source.bytes_per_pixel();
  if (source.samples.size() < w * h * bpp) return source;
  const bool swap = orientation >= 5;
  Raster out{swap ? source.height : source.width, swap ? source.width : source.height,
             source.channels, source.bits, std::vector<std::uint8_t>(w * h * bpp)};
  const std::size_t ow = out.width;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Where stored pixel (x, y) lands once the picture is shown upright.
      std::size_t dx = x;
      std::size_t dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y; dy = x; break;
        case 6: dx = h - 1 - y; dy = x; break;
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;
        case 8: dx = y; dy = w - 1 - x; break;
        default: break;
      }
      std::memcpy(out.samples.data() + (dy * ow + dx) * bpp,
                  source.samples.data() + (y * w + x) * bpp, bpp);
    }
  }
  return out;
}

}  // namespace tavrel::codec
