// Text-line recognition: the recognition model over a 48-pixel-high crop and greedy CTC
// decoding over the engine's dictionary.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "codec/image.hpp"
#include "paddle/model.hpp"

namespace tavrel::paddle {

struct Recognition {
  std::string text;
  float score = 0.0F;
  friend bool operator==(const Recognition&, const Recognition&) = default;
};

// The width the crop is scaled to for recognition (height 48) and the padded canvas width.
struct RecognitionWidth {
  std::uint32_t width = 0;
  std::uint32_t padded = 0;
  friend bool operator==(const RecognitionWidth&, const RecognitionWidth&) = default;
};
RecognitionWidth recognition_width(std::uint32_t crop_width, std::uint32_t crop_height);

// Greedy CTC over logits of steps x classes (row-major): the best class of each step, repeats
// and blanks (class 0) removed.
Recognition ctc_decode(std::span<const float> logits, std::size_t steps, std::size_t classes,
                       const std::vector<std::string>& dictionary);

OcrResult<Recognition> recognize_crop(const OcrEngine& engine, const codec::RgbImage& crop,
                                      std::string_view model_dir);

}  // namespace tavrel::paddle
