// Triangle-filter resampling, separable: horizontal pass into a float buffer, then vertical.
#include <algorithm>
#include <cmath>

#include "codec/image.hpp"

namespace tavrel::codec {

namespace {

// The source pixels and normalised weights that make one output pixel along one axis.
struct Taps {
  std::vector<std::uint32_t> first;  // first source index per output pixel
  std::vector<std::uint32_t> count;  // number of taps per output pixel
  std::vector<float> weights;        // count[i] weights per output pixel, in order
  std::vector<std::size_t> offset;   // start of output pixel i in weights
};

Taps make_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.offset.resize(target);
  const double ratio = static_cast<double>(source) / static_cast<double>(target);
  const double scale = std::max(ratio, 1.0);  // the filter widens only when shrinking
  const double support = scale;
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * ratio;
    const double lo = std::floor(centre - support);
    const double hi = std::ceil(centre + support);
    const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(lo));
    const std::int64_t right =
        std::min<std::int64_t>(static_cast<std::int64_t>(source), static_cast<std::int64_t>(hi));
    taps.offset[i] = taps.weights.size();
    double sum = 0.0;
    std::vector<double> w;
    for (std::int64_t j = left; j < right; ++j) {
      const double t = (static_cast<double>(j) + 0.5 - centre) / scale;
      const double weight = std::max(0.0, 1.0 - std::fabs(t));
      w.push_back(weight);
      sum += weight;
    }
    // Trim zero weights at both ends so each tap list holds only contributing pixels.
    std::size_t a = 0;
    std::size_t b = w.size();
    while (a < b && w[a] == 0.0) ++a;
    while (b > a && w[b - 1] == 0.0) --b;
    if (a == b) {  // cannot happen for a non-empty source, but keep one tap
      const std::int64_t nearest = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(centre), 0, static_cast<std::int64_t>(source) - 1);
      taps.first[i] = static_cast<std::uint32_t>(nearest);
      taps.count[i] = 1;
      taps.weights.push_back(1.0F);
      continue;
    }
    taps.first[i] = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(a));
    taps.count[i] = static_cast<std::uint32_t>(b - a);
    for (std::size_t k = a; k < b; ++k) taps.weights.push_back(static_cast<float>(w[k] / sum));
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  // NaN cannot arise from finite weights and bytes, but a saturating conversion costs nothing.
  if (!(v > 0.0F)) return 0;
  if (v >= 255.0F) return 255;
  return static_cast<std::uint8_t>(v + 0.5F);
}

}  // namespace

Result<RgbImage> resize_triangle(const RgbImage& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == width && source.height == height) return source;
  auto out = black_image(width, height);
  if (!out) return out;
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return out;
  const auto temp_bytes = checked_bytes(width, source.height, 3 * sizeof(float));
  // Tap lists hold at most source + 2 * target weights per axis; bound them by the limit too.
  const auto taps_bytes =
      checked_bytes(std::uint64_t{source.width} + source.height + 2ULL * width + 2ULL * height,
                    2 * sizeof(float) + 2 * sizeof(std::uint32_t) + sizeof(std::size_t));
  if (!temp_bytes || !taps_bytes) return std::unexpected(too_large(width, source.height));

  const Taps hx = make_taps(source.width, width);
  const Taps vy = make_taps(source.height, height);
  std::vector<float> temp(static_cast<std::size_t>(width) * source.height * 3);
  const std::size_t src_stride = static_cast<std::size_t>(source.width) * 3;
  const std::size_t mid_stride = static_cast<std::size_t>(width) * 3;
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.pixels.data() + y * src_stride;
    float* mid = temp.data() + y * mid_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[3] = {0.0F, 0.0F, 0.0F};
      const float* w = hx.weights.data() + hx.offset[x];
      for (std::uint32_t k = 0; k < hx.count[x]; ++k) {
        const std::uint8_t* p = row + (static_cast<std::size_t>(hx.first[x]) + k) * 3;
        acc[0] += w[k] * static_cast<float>(p[0]);
        acc[1] += w[k] * static_cast<float>(p[1]);
        acc[2] += w[k] * static_cast<float>(p[2]);
      }
      mid[x * 3] = acc[0];
      mid[x * 3 + 1] = acc[1];
      mid[x * 3 + 2] = acc[2];
    }
  }
  std::vector<float> acc(mid_stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0F);
    const float* w = vy.weights.data() + vy.offset[y];
    for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
      const float* mid = temp.data() + (static_cast<std::size_t>(vy.first[y]) + k) * mid_stride;
      for (std::size_t i = 0; i < mid_stride; ++i) acc[i] += w[k] * mid[i];
    }
    std::uint8_t* dst = out->pixels.data() + y * mid_stride;
    for (std::size_t i = 0; i < mid_stride; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

}  // namespace tavrel::codec
