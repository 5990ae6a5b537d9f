// Text rendered with Pillow and read back by the real PP-OCRv4 detection and recognition models
// and the v2 orientation classifier (fetched by scripts/fetch-test-data.sh), the classifier behind
// a resampling to the input size it was trained for. Their recognition
// model matches the v4 character list of the same package, so the engine gets that list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "paddle/model.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace tavrel::paddle {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = fs::path(TAVREL_TEST_DATA_DIR) / "models";

bool under_sanitizer() {
  const char* v = std::getenv("TAVREL_UNDER_SANITIZER");
  return v && std::string_view(v) == "1";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealModels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kModels / ".complete")) GTEST_SKIP() << "PP-OCRv4 models not fetched into " << kModels;
    dir_ = fs::temp_directory_path() / ("tavrel-real-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::copy_file(kModels / "det.onnx", dir_ / "ppocrv5_det.onnx", fs::copy_options::overwrite_existing);
    // The v2 classifier was trained on 48 x 192 inputs: a fixed resampling in front of it takes the
    // engine's 80 x 160.
    const std::string adapt = std::string(TAVREL_PYTHON3) + " " + TAVREL_SOURCE_DIR + "/tests/python/ocr_fixtures.py cls-48x192 " +
                              (dir_ / "ppocrv5_cls.onnx").string() + " " + (kModels / "cls.onnx").string();
    ASSERT_EQ(std::system(adapt.c_str()), 0) << adapt;
    fs::copy_file(kModels / "rec.onnx", dir_ / "ppocrv5_rec.onnx", fs::copy_options::overwrite_existing);
    // The v4 list has no blank line and no trailing space: the model's classes are the blank,
    // the list and a space.
    std::string keys = read_text(kModels / "keys.txt");
    if (!keys.empty() && keys.back() != '\n') keys.push_back('\n');
    engine_ = OcrEngine::with_character_list("blank\n" + keys + " \n");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  codec::RgbImage render(std::uint32_t w, std::uint32_t h, const std::string& spec) {
    const fs::path json = dir_ / "spec.json";
    const fs::path png = dir_ / "page.png";
    std::ofstream(json) << spec;
    const std::string cmd = std::string(TAVREL_PYTHON3) + " " + TAVREL_SOURCE_DIR + "/tests/python/ocr_fixtures.py render " +
                            png.string() + " " + std::to_string(w) + " " + std::to_string(h) + " " + json.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = read_text(png);
    auto img = codec::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(img);
    return img ? *img : codec::RgbImage{};
  }

  std::vector<std::string> texts(const codec::RgbImage& img) {
    auto lines = engine_->ocr(img, dir_.string());
    EXPECT_TRUE(lines) << lines.error().text();
    std::vector<std::string> out;
    if (!lines) return out;
    for (const auto& l : *lines) {
      EXPECT_GT(l.confidence, 0.0F);
      EXPECT_LE(l.confidence, 100.0F);
      out.push_back(l.text);
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<OcrEngine> engine_;
};

TEST_F(RealModels, ReadsRenderedLinesBack) {
  if (under_sanitizer()) {
    const auto img = render(800, 400, R"([{"text": "Report for March", "x": 40, "y": 30, "size": 32, "font": "serif"}])");
    EXPECT_EQ(texts(img), (std::vector<std::string>{"Report for March"}));
    return;
  }
  const auto img = render(800, 400, R"([
    {"text": "Hello world 2024", "x": 40, "y": 30, "size": 32, "font": "serif"},
    {"text": "The quick brown fox jumps", "x": 40, "y": 100, "size": 24, "font": "serif"},
    {"text": "OCR engine test", "x": 40, "y": 160, "size": 48, "font": "serif"},
    {"text": "中文识别测试", "x": 40, "y": 250, "size": 36, "font": "cjk"},
    {"text": "Tilted line", "x": 420, "y": 280, "size": 30, "font": "serif", "angle": 8}
  ])");
  EXPECT_EQ(texts(img), (std::vector<std::string>{"Hello world 2024", "The quick brown fox jumps", "OCR engine test",
                                                  "中文识别测试", "Tilted line"}));
}

TEST_F(RealModels, UpsideDownLineIsTurned) {
  // The classifier answers with probabilities; read as logits, no crop would ever be turned.
  const auto img = render(700, 200, R"([{"text": "Report for March", "x": 60, "y": 40, "size": 40, "font": "serif", "angle": 180}])");
  EXPECT_EQ(texts(img), (std::vector<std::string>{"Report for March"}));
}

TEST_F(RealModels, TransparentBackgroundReadsLikeWhite) {
  // Black text on a transparent black background: the ink is only in the alpha channel.
  const auto page = render(800, 200, R"([{"text": "Report for March", "x": 40, "y": 60, "size": 40, "font": "serif"}])");
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < page.pixels.size(); i += 3) rgba.insert(rgba.end(), {0, 0, 0, static_cast<std::uint8_t>(255 - page.pixels[i])});
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
        bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &png, static_cast<int>(page.width), static_cast<int>(page.height), 4, rgba.data(), 0));
  auto decoded = codec::decode_image(png);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(texts(*decoded), (std::vector<std::string>{"Report for March"}));
}

TEST_F(RealModels, LineWiderThanOneRecognitionInput) {
  if (under_sanitizer()) GTEST_SKIP() << "several full-width recognitions";
  // About 4,400 pixels at height 48: recognised in two pieces and read as one line.
  const std::string text = "The committee met on the third of March to review progress against the goals agreed in "
                           "the previous year and approved the budget";
  const auto img = render(4400, 120, R"([{"text": ")" + text + R"(", "x": 20, "y": 40, "size": 36, "font": "serif"}])");
  const auto lines = texts(img);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], text);
  for (const auto& key : engine_->rec_plan_keys()) EXPECT_LE(key.second, 3200U);
}

}  // namespace
}  // namespace tavrel::paddle
