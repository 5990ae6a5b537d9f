#include "paddle/recognize.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "paddle/preprocess.hpp"

namespace tavrel::paddle {

namespace {
constexpr std::uint32_t kRecHeight = 48;
constexpr std::uint32_t kRecWidthMultiple = 64;
constexpr float kSoftmaxAbove = 1.0F;
}  // namespace

RecognitionWidth recognition_width(std::uint32_t crop_width, std::uint32_t crop_height) {
  const float cw = static_cast<float>(std::max<std::uint32_t>(crop_width, 1));
  const float ch = static_cast<float>(std::max<std::uint32_t>(crop_height, 1));
  const std::uint32_t w = std::max<std::uint32_t>(1, base::round_saturate<std::uint32_t>((cw * 48.0F) / ch));
  std::uint64_t padded = w;
  if (padded % kRecWidthMultiple != 0) padded += kRecWidthMultiple - padded % kRecWidthMultiple;
  // A width within 64 of the 32-bit limit cannot be padded; it is far beyond any buffer anyway.
  return {w, static_cast<std::uint32_t>(std::min<std::uint64_t>(padded, UINT32_MAX))};
}

Recognition ctc_decode(std::span<const float> logits, std::size_t steps, std::size_t classes,
                       const std::vector<std::string>& dictionary) {
  Recognition out;
  float sum = 0.0F;
  std::size_t counted = 0;
  std::optional<std::size_t> previous;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = logits.data() + t * classes;
    std::size_t k = 0;
    bool found = false;
    float m = 0.0F;
    for (std::size_t c = 0; c < classes; ++c) {
      if (std::isnan(row[c])) continue;
      if (!found || row[c] > m) {
        m = row[c];
        k = c;
        found = true;
      }
    }
    if (!found) k = 0;
    if (k != 0 && previous != k) {
      if (k < dictionary.size()) out.text += dictionary[k];
      float p = m;
      if (m > kSoftmaxAbove) {
        float total = 0.0F;
        for (std::size_t c = 0; c < classes; ++c) total += std::exp(row[c] - m);
        if (total > 0.0F) p = 1.0F / total;
      }
      sum += p;
      ++counted;
    }
    previous = k;
  }
  out.score = counted == 0 ? 0.0F : sum / static_cast<float>(counted);
  return out;
}

OcrResult<Recognition> recognize_crop(const OcrEngine& engine, const codec::RgbImage& crop,
                                      std::string_view model_dir) {
  const RecognitionWidth rw = recognition_width(crop.width, crop.height);
  // The tensor holds 3 * 48 * padded floats; refuse a line that could not be allocated.
  if (!codec::checked_bytes(rw.padded, 3 * kRecHeight, sizeof(float))) {
    return std::unexpected(OcrError::unsupported("paddle: text line of " + std::to_string(rw.padded) +
                                                 " pixels at height 48 exceeds the memory limit"));
  }
  auto canvas = resize_onto_canvas(crop, rw.width, kRecHeight, rw.padded, kRecHeight);
  if (!canvas) return std::unexpected(std::move(canvas.error()));
  nn::Tensor tensor = to_tensor(*canvas, {0.5F, 0.5F, 0.5F}, {0.5F, 0.5F, 0.5F});
  *canvas = {};
  auto plan = engine.rec_plan(model_dir, rw.padded);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto outputs = (*plan)->run(tensor);
  if (!outputs) {
    return std::unexpected(OcrError::unsupported("paddle: rec inference failed: " + outputs.error().message));
  }
  if (outputs->empty()) {
    return std::unexpected(OcrError::unsupported("paddle: bad rec output: the model returned no output"));
  }
  const nn::Tensor& out = outputs->front();
  const std::size_t rank = out.shape.size();
  if (rank != 2 && rank != 3) {
    return std::unexpected(OcrError::unsupported("paddle: unexpected rec output rank " + std::to_string(rank)));
  }
  const std::int64_t t = out.shape[rank - 2];
  const std::int64_t c = out.shape[rank - 1];
  if (t < 0 || c < 0) return std::unexpected(OcrError::unsupported("paddle: bad rec output: negative dimension"));
  const std::size_t steps = static_cast<std::size_t>(t);
  const std::size_t classes = static_cast<std::size_t>(c);
  // With a leading dimension of 0 there are no rows at all.
  if (classes != 0 && out.data.size() / classes < steps) {
    return ctc_decode(out.data, out.data.size() / classes, classes, engine.dictionary());
  }
  return ctc_decode(out.data, classes == 0 ? 0 : steps, classes, engine.dictionary());
}

}  // namespace tavrel::paddle
