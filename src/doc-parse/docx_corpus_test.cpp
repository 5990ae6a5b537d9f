// Every .docx of the shared corpus (files written by other people's software) parses and exports
// to all three formats. Outside the sanitizer build, the words of our plain text are also
// compared with those of pandoc's plain-text output for the same file: each side must hold at
// least 98% of the other's words, counted with multiplicity, unless the file is listed below
// with the reason the two outputs differ by design.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <locale.h>
#include <sys/wait.h>

#include "doc-core/export.hpp"
#include "doc-parse/docx.hpp"
#include "doc-parse/package.hpp"

namespace tavrel::doc_parse {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(TAVREL_CORPUS_DIR) / "docx";

// Files whose plain text differs from pandoc's by more than 2% of the words, and why. Our plain
// text holds the body's paragraphs and the paragraphs of top-level table cells, with the run text
// as written. It leaves out what the model does not carry (notes, equations, picture
// descriptions), the text of tables nested in cells, list labels, and every formatting effect;
// pandoc writes all of these.
const std::string kMath = "the text is almost all OMML equations, which the model does not carry";
const std::string kScripts =
    "pandoc writes subscripts and superscripts as Unicode sub/superscript characters or with "
    "_( ) and ^( ) marks; the exports ignore vertical alignment and keep the run text as written";
const std::map<std::string, std::string, std::less<>> kExpectedDifferences = {
    {"debian-apostrophe/reference-a4.docx",
     "the footnote text is not part of the body, and pandoc moves the Subtitle and Abstract "
     "paragraphs into its metadata"},
    {"debian-finalcif/template_text.docx", kScripts},
    {"debian-finalcif/template_without_text.docx", kScripts},
    {"debian-fonts-lmodern/test-word-latinmodern_math.docx", kMath},
    {"debian-fonts-texgyre-math/test-word-texgyre_bonum_math.docx", kMath},
    {"debian-fonts-texgyre-math/test-word-texgyre_dejavu_math.docx", kMath},
    {"debian-fonts-texgyre-math/test-word-texgyre_pagella_math.docx", kMath},
    {"debian-fonts-texgyre-math/test-word-texgyre_schola_math.docx", kMath},
    {"debian-fonts-texgyre-math/test-word-texgyre_termes_math.docx", kMath},
    {"debian-psychtoolbox-3-common/MPEByHand_580_2deg_100sec.docx", kScripts},
    {"debian-r-cran-officer/example.docx", "pandoc writes the numbers of the numbered list"},
    {"npm-mammoth/endnotes.docx", "endnote texts are not part of the body; pandoc appends them"},
    {"npm-mammoth/footnote-hyperlink.docx", "the footnote text is not part of the body"},
    {"npm-mammoth/footnotes.docx", "footnote texts are not part of the body; pandoc appends them"},
    {"written-by-pandoc/pandoc-from-html-features.docx",
     "pandoc writes the text of the nested table, the list labels and the picture's "
     "description, and splits words at sub/superscript runs"},
    {"written-by-pandoc/pandoc-notes.docx", "footnote texts are not part of the body"},
    {"written-by-python-docx/pd-headings-lists.docx",
     "pandoc writes the list numbers and upper-cases small capitals"},
    {"written-by-python-docx/pd-tables-merged.docx",
     "the text of the table nested in a cell is not part of the cell text; pandoc writes it"},
};

// Files that pandoc itself cannot read, so there is nothing to compare with.
const std::map<std::string, std::string, std::less<>> kPandocCannotRead = {
    {"npm-mammoth/strict-format.docx",
     "pandoc 2.17 does not read ISO 29500 Strict packages (\"couldn't parse docx file\")"},
};

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  std::error_code error;
  if (!fs::is_directory(kCorpus, error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".docx") {
      files.push_back(fs::relative(entry.path(), kCorpus).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

bool under_sanitizer() {
  const char* value = std::getenv("TAVREL_UNDER_SANITIZER");
  return value != nullptr && std::string_view(value) == "1";
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool pandoc_available() {
  static const bool available = std::system("pandoc --version >/dev/null 2>&1") == 0;
  return available;
}

// pandoc's plain text of the file; absent when pandoc fails on it.
std::optional<std::string> pandoc_plain(const fs::path& path) {
  std::string command =
      "pandoc --standalone -f docx -t plain-superscript-subscript --wrap=none " + shell_quote(path.string()) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// One code point of UTF-8 (U+FFFD for a malformed sequence), advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return U'\uFFFD';
  }
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return value;
}

// The words of a text, with multiplicity: maximal runs of letters and digits (Unicode classes,
// through the C library's UTF-8 classification).
std::map<std::u32string, std::size_t> words_of(std::string_view text) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::map<std::u32string, std::size_t> words;
  std::u32string word;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    bool letter_or_digit = utf8 != nullptr ? iswalnum_l(static_cast<wint_t>(c), utf8) != 0
                                           : (c < 0x80 && std::isalnum(static_cast<int>(c)));
    if (letter_or_digit) {
      word += c;
    } else if (!word.empty()) {
      ++words[word];
      word.clear();
    }
  }
  if (!word.empty()) ++words[word];
  return words;
}

std::size_t total(const std::map<std::u32string, std::size_t>& words) {
  std::size_t n = 0;
  for (const auto& [word, count] : words) n += count;
  return n;
}

// The share of `a`'s words (with multiplicity) that `b` also holds; 1 when `a` has none.
double covered(const std::map<std::u32string, std::size_t>& a,
               const std::map<std::u32string, std::size_t>& b) {
  std::size_t n = total(a);
  if (n == 0) return 1.0;
  std::size_t shared = 0;
  for (const auto& [word, count] : a) {
    auto found = b.find(word);
    if (found != b.end()) shared += std::min(count, found->second);
  }
  return static_cast<double>(shared) / static_cast<double>(n);
}

class CorpusDocx : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusDocx, ParsesExportsAndMatchesPandocWords) {
  const fs::path path = kCorpus / GetParam();
  std::vector<std::uint8_t> bytes = read_file(path);
  ASSERT_FALSE(bytes.empty());
  auto parsed = parse_docx(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  const doc_core::DocumentModel& model = parsed->model;
  ASSERT_FALSE(model.sections.empty());
  EXPECT_EQ(model.sections.back().end_block_index, model.blocks.size());
  auto entries = read_package(bytes);
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(parsed->media == collect_media(*entries)) << "the images are those collect_media picks";

  std::string text = doc_core::exports::to_text(model);
  std::string markdown = doc_core::exports::to_markdown(model);
  std::string html = doc_core::exports::to_html(model);
  if (!text.empty()) {
    EXPECT_FALSE(markdown.empty());
    EXPECT_FALSE(html.empty());
  }

  if (under_sanitizer()) return;  // the word comparison tests no memory safety
  if (!pandoc_available()) GTEST_SKIP() << "pandoc is not available";
  std::optional<std::string> reference = pandoc_plain(path);
  if (kPandocCannotRead.contains(GetParam())) {
    EXPECT_FALSE(reference.has_value()) << "pandoc reads this file now; compare it";
    return;
  }
  ASSERT_TRUE(reference.has_value()) << "pandoc failed on this file";
  auto ours = words_of(text);
  auto theirs = words_of(*reference);
  double ours_in_theirs = covered(ours, theirs);
  double theirs_in_ours = covered(theirs, ours);
  auto expected = kExpectedDifferences.find(GetParam());
  RecordProperty("ours_in_pandoc", std::to_string(ours_in_theirs));
  RecordProperty("pandoc_in_ours", std::to_string(theirs_in_ours));
  if (expected != kExpectedDifferences.end()) {
    std::printf("%s: expected difference (%s): %.3f of ours in pandoc's, %.3f of pandoc's in ours\n",
                GetParam().c_str(), expected->second.c_str(), ours_in_theirs, theirs_in_ours);
    // What pandoc adds is expected; words of ours that pandoc lacks are still few.
    EXPECT_GE(ours_in_theirs, 0.9) << total(ours) << " words of ours";
    return;
  }
  EXPECT_GE(ours_in_theirs, 0.98) << total(ours) << " words of ours";
  EXPECT_GE(theirs_in_ours, 0.98) << total(theirs) << " words of pandoc's";
}

TEST(CorpusDocxList, ExpectedDifferencesNameCorpusFiles) {
  std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << kCorpus;
  for (const auto& [name, reason] : kPandocCannotRead) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name)) << name;
  }
  for (const auto& [name, reason] : kExpectedDifferences) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name)) << name;
    EXPECT_FALSE(reason.empty());
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusDocx, ::testing::ValuesIn(corpus_files()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusDocx);

}  // namespace
}  // namespace tavrel::doc_parse
