/*
 * Checks the parts of the engine that need no working model: splitting the character list,
 * choosing the model folder, reading files, and repairing or trimming text. Error messages are
 * compared in full or by their fixed parts, so rewording one in the engine means changing it here
 * too. Tests that need files create them in a TempDir, which removes them again. The engine test
 * feeds garbage in place of a model to show that failures are not cached.
 */
#include "paddle/model.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"

namespace tavrel::paddle {
namespace {

namespace fs = std::filesystem;

// Repeats the whole message of read_model, with the path already joined and the reader's reason
// passed in as os.
std::string not_found(std::string_view file, std::string_view path, std::string_view os) {
  return "unsupported: paddle: OCR model " + std::string(file) + " not found at " + std::string(path) + " (" +
         std::string(os) + "). Set `LUMERET_MODELS` to the dir holding the PP-OCR `*.onnx` files.";
}

struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps test processes running side by side apart, and the object's address
    // does the same for instances alive together in one process.
    path = fs::temp_directory_path() / ("tavrel-paddle-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Dictionary, BuiltInList) {
  const OcrEngine engine;
  const auto& d = engine.dictionary();
  // Pins the embedded list itself, so another list file needs new numbers here. The assertion
  // stops the test before the indexing below could run past a shorter dictionary.
  ASSERT_EQ(d.size(), 18385U);
  EXPECT_EQ(d[0], "");
  EXPECT_EQ(d[1], "\xe3\x80\x80");
  EXPECT_EQ(d.back(), " ");
  EXPECT_EQ(builtin_character_list().size(), 74020U);
}

TEST(Dictionary, SplittingRule) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dictionary_from_list("blank\na\nb\n"), (V{"", "a", "b"}));
  EXPECT_EQ(dictionary_from_list("blank\na\nb"), (V{"", "a", "b"}));
  // The pieces are "x", "" and "": one empty tail is dropped, not both, and then "x" is cleared to
  // become the blank.
  EXPECT_EQ(dictionary_from_list("x\n\n"), (V{"", ""}));
  EXPECT_EQ(dictionary_from_list("\n"), (V{""}));
  // The single empty piece is dropped as the tail, which leaves no entry to clear and so no blank
  // either.
  EXPECT_EQ(dictionary_from_list(""), V{});
  // The first label is given up for the blank whatever it says, so "b" is lost here.
  EXPECT_EQ(OcrEngine::with_character_list("b\nq\n")->dictionary(), (V{"", "q"}));
}

TEST(ModelDir, ChoiceAndJoin) {
  EXPECT_EQ(model_dir_for(std::nullopt), join_path(TAVREL_DEFAULT_MODEL_ROOT, "models"));
  EXPECT_EQ(model_dir_for(std::string_view("")), "");
  EXPECT_EQ(model_dir_for(std::string_view("/opt/m")), "/opt/m");  // no "models" appended
  EXPECT_EQ(join_path("", "a.onnx"), "a.onnx");
  EXPECT_EQ(join_path("/x", "a.onnx"), "/x/a.onnx");
  EXPECT_EQ(join_path("/x/", "a.onnx"), "/x/a.onnx");
  ::setenv("LUMERET_MODELS", "/from/env", 1);
  EXPECT_EQ(model_dir_from_environment(), "/from/env");
  ::setenv("LUMERET_MODELS", "", 1);
  EXPECT_EQ(model_dir_from_environment(), "");
  ::unsetenv("LUMERET_MODELS");
  // Unset and empty differ: the empty value above gave an empty folder, while an unset variable
  // gives the default.
  EXPECT_EQ(model_dir_from_environment(), join_path(TAVREL_DEFAULT_MODEL_ROOT, "models"));
}

TEST(ReadModel, MissingFileMessages) {
  TempDir dir;
  const std::string d = dir.path.string();
  auto r = read_model(d, kDetModelFile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), not_found("ppocrv5_det.onnx", d + "/ppocrv5_det.onnx", "No such file or directory (os error 2)"));
  // An empty directory value: the bare file name, resolved against the working directory.
  r = read_model("", "tavrel-surely-missing.onnx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), not_found("tavrel-surely-missing.onnx", "tavrel-surely-missing.onnx",
                                        "No such file or directory (os error 2)"));
  // A directory where the file should be.
  fs::create_directories(dir.path / "ppocrv5_rec.onnx");
  // The folder ends in a slash this time, and the expected path shows that no second one is added.
  r = read_model(d + "/", kRecModelFile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), not_found("ppocrv5_rec.onnx", d + "/ppocrv5_rec.onnx", "Is a directory (os error 21)"));
  {
    std::ofstream(dir.path / "ppocrv5_cls.onnx") << "abc";
  }
  EXPECT_EQ(*read_model(d, kClsModelFile), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // A FIFO would block the reader (and everyone waiting on the shared engine) until a writer
  // came; it is refused without being opened.
  ASSERT_EQ(::mkfifo((dir.path / "ppocrv5_det.onnx").c_str(), 0600), 0);
  // mkfifo fails on an existing name; it works here because this detector file was missing in the
  // first check and has not been created since.
  r = read_model(d, kDetModelFile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), not_found("ppocrv5_det.onnx", d + "/ppocrv5_det.onnx", "not a regular file"));
}

TEST(ReadModel, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Neither byte can begin a UTF-8 sequence, so each becomes a replacement character of its own.
  // The file is looked up under the raw bytes; the repair applies to the message.
  auto r = read_model("/nonexistent/\xff\xfe-dir", kDetModelFile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), not_found("ppocrv5_det.onnx", "/nonexistent/\xef\xbf\xbd\xef\xbf\xbd-dir/ppocrv5_det.onnx",
                                        "No such file or directory (os error 2)"));
  // Repairing text that is already repaired changes nothing.
  EXPECT_EQ(to_valid_utf8(r.error().text()), r.error().text());
}

TEST(ReadModel, GarbageModelIsReadAgainOnTheNextRequest) {
  TempDir dir;
  {
    std::ofstream(dir.path / "ppocrv5_det.onnx") << "this is not an onnx model";
  }
  const OcrEngine engine;
  // Each round starts with a garbage file and ends with it deleted. The first round also asks
  // while the file is gone, then writes new garbage for the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = engine.det_plan(dir.path.string(), 64, 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("unsupported: paddle: failed to parse ONNX model: ", 0), 0U) << r.error().text();
    EXPECT_TRUE(engine.det_plan_keys().empty());
    // The second attempt finds the file gone: proof that it was read again.
    fs::remove(dir.path / "ppocrv5_det.onnx");
    if (attempt == 0) {
      auto again = engine.det_plan(dir.path.string(), 64, 64);
      ASSERT_FALSE(again);
      // A remembered parse error would show up here instead of the missing file.
      EXPECT_NE(again.error().text().find("not found"), std::string::npos);
      std::ofstream(dir.path / "ppocrv5_det.onnx") << "still not a model";
    }
  }
  // This folder has at no point held a classifier file, so the request fails and must leave its
  // cache empty.
  EXPECT_FALSE(engine.cls_plan(dir.path.string()));
  EXPECT_FALSE(engine.has_cls_plan());
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  // A truncated but well-started sequence such as e4 b8 counts as one error. In ed a0 80 the
  // second byte may not follow ed, so all three bytes fail separately and give three replacements.
  // Literals are split, as in "a\xff" "b", because a hex escape would otherwise swallow the b.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xe4\xb8", r},                          // truncated sequence: one replacement
      {"\xe4\xb8" "x", r + "x"},
      {"\xed\xa0\x80", r + r + r},              // a surrogate is not UTF-8
      {"\xc0\xaf", r + r},                      // overlong
      {"\xf4\x90\x80\x80", r + r + r + r},      // beyond U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, // four-byte sequence
      {"\x80", r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
  // Shows that the error factory applies the same repair to its message.
  EXPECT_EQ(OcrError::decode("bad \xfe").text(), "decode error: bad " + r);
}

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  // The last case holds a byte that is not UTF-8: trimming removes the space after it and leaves
  // the byte as it is, with no repair.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\xe3\x80\x80" "x" "\xe3\x80\x80", "x"},  // ideographic space
      {"\t\n\xc2\xa0" "y\xe2\x80\x83", "y"},     // tab, line feed, no-break space, em space
      {"\xe2\x80\x8b" "z", "\xe2\x80\x8b" "z"},  // zero width space is not White_Space
      {" \xe3\x80\x80 ", ""},
      {"", ""},
      {"\xe4\xb8\xad ", "\xe4\xb8\xad"},
      {"\xff ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trim_unicode_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavrel::paddle
