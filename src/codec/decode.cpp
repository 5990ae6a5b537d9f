// Format recognition and the shared size checks of the decoders.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "codec/image.hpp"

namespace tavrel::codec {

namespace {

bool starts_with(std::span<const std::uint8_t> data, const char* magic, std::size_t n,
                 std::size_t offset = 0) {
  return data.size() >= offset + n && std::memcmp(data.data() + offset, magic, n) == 0;
}

}  // namespace

std::optional<Format> sniff_format(std::span<const std::uint8_t> data) {
  if (starts_with(data, "\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (starts_with(data, "\xff\xd8\xff", 3)) return Format::Jpeg;
  if (starts_with(data, "GIF87a", 6) || starts_with(data, "GIF89a", 6)) return Format::Gif;
  if (starts_with(data, "RIFF", 4) && starts_with(data, "WEBP", 4, 8)) return Format::WebP;
  if (starts_with(data, "II*\0", 4) || starts_with(data, "MM\0*", 4)) return Format::Tiff;
  if (starts_with(data, "BM", 2)) return Format::Bmp;
  return std::nullopt;
}

Result<RgbImage> decode_image(std::span<const std::uint8_t> data) {
  const auto format = sniff_format(data);
  if (!format) return std::unexpected(Error{"The image format could not be determined"});
  switch (*format) {
    case Format::Png: return decode_png(data);
    case Format::Jpeg: return decode_jpeg(data);
    case Format::Gif: return decode_gif(data);
    case Format::WebP: return decode_webp(data);
    case Format::Tiff: return decode_tiff(data);
    case Format::Bmp: return decode_bmp(data);
  }
  return std::unexpected(Error{"The image format could not be determined"});
}

std::optional<std::size_t> checked_bytes(std::uint64_t count, std::uint64_t elem_size) {
  if (elem_size != 0 && count > kAllocationLimit / elem_size) return std::nullopt;
  return static_cast<std::size_t>(count * elem_size);
}

std::optional<std::size_t> checked_bytes(std::uint64_t a, std::uint64_t b,
                                         std::uint64_t elem_size) {
  if (a != 0 && b > kAllocationLimit / a) return std::nullopt;
  return checked_bytes(a * b, elem_size);
}

std::optional<std::size_t> AllocationBudget::take(std::uint64_t count, std::uint64_t elem_size) {
  if (elem_size != 0 && count > left_ / elem_size) return std::nullopt;
  const auto bytes = static_cast<std::size_t>(count * elem_size);
  left_ -= bytes;
  return bytes;
}

std::optional<std::size_t> AllocationBudget::take(std::uint64_t a, std::uint64_t b,
                                                  std::uint64_t elem_size) {
  if (a != 0 && b > left_ / a) return std::nullopt;
  return take(a * b, elem_size);
}

std::uint8_t over_white(std::uint8_t v, std::uint8_t alpha) {
  const double a = static_cast<double>(alpha) / 255.0;
  const double k = (1.0 - a) * 255.0;
  return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<double>(v) * a + k), 0.0, 255.0));
}

void rgba_over_white(std::vector<std::uint8_t>& pixels) {
  // Front to back: pixel i's three bytes land at or before its four.
  const std::size_t n = pixels.size() / 4;
  std::uint8_t* p = pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = p[i * 4 + 3];
    const std::uint8_t r = over_white(p[i * 4], a);
    const std::uint8_t g = over_white(p[i * 4 + 1], a);
    const std::uint8_t b = over_white(p[i * 4 + 2], a);
    p[i * 3] = r;
    p[i * 3 + 1] = g;
    p[i * 3 + 2] = b;
  }
  pixels.resize(n * 3);
}

Error too_large(std::uint64_t width, std::uint64_t height) {
  return Error{"an image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels exceeds the memory limit of " + std::to_string(kAllocationLimit) +
               " bytes"};
}

Result<RgbImage> black_image(std::uint32_t width, std::uint32_t height) {
  const auto bytes = checked_bytes(width, height, 3);
  if (!bytes) return std::unexpected(too_large(width, height));
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(*bytes, 0);
  return image;
}

}  // namespace tavrel::codec
