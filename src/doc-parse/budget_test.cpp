#include "doc-parse/budget.hpp"

#include <gtest/gtest.h>

#include <string>

#include "doc-parse/docx.hpp"
#include "doc-parse/package.hpp"
#include "doc-parse/testing/zip_writer.hpp"

namespace tavrel::doc_parse {
namespace {

using doc_core::DocError;
using testing::ZipWriter;

constexpr std::string_view kHead =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
constexpr std::string_view kTail = "</w:body></w:document>";
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A package whose document.xml is `head`, `count` copies of `unit` and `tail`, with one more part
// when `part` is named.
std::vector<std::uint8_t> repeated_docx(std::string_view head, std::string_view unit,
                                        std::uint64_t count, std::string_view tail,
                                        std::string_view part = {},
                                        std::string_view part_text = {}) {
  ZipWriter writer;
  writer.add_repeated("word/document.xml", head, unit, count, tail);
  if (!part.empty()) writer.add(part, part_text);
  return writer.finish();
}

PackageLimits with_model_limit(std::uint64_t bytes) {
  PackageLimits limits;
  limits.max_model_bytes = bytes;
  return limits;
}

const std::string kLimitText = "unsupported: document model exceeds the memory limit max_model_bytes (";

TEST(ModelBudget, ChargesUpToTheLimitAndThenRefusesForGood) {
  ModelBudget budget(100);
  EXPECT_TRUE(budget.charge(60));
  EXPECT_TRUE(budget.charge(40));  // exactly the limit is fine
  EXPECT_FALSE(budget.charge(1));
  EXPECT_TRUE(budget.exceeded());
  budget.refund(50);
  EXPECT_FALSE(budget.charge(1)) << "a refused budget stays refused";
  EXPECT_TRUE(*budget.exceeded_flag());
}

TEST(ModelBudget, GrowingAListChargesTheLargerBufferBeforeAllocating) {
  ModelBudget budget(1000);
  std::vector<std::uint64_t> values;
  while (room_for_one(values, budget)) values.push_back(values.size());
  // The refusal comes while the doubling buffer and the old one would together pass the limit,
  // and nothing beyond what was charged was allocated.
  EXPECT_TRUE(budget.exceeded());
  EXPECT_LE(vector_heap(values), budget.used());
  EXPECT_LE(budget.used(), budget.limit());
  EXPECT_GT(values.size(), 16u);
  const std::uint64_t before = budget.used();
  ModelBudget fresh(1000);
  std::vector<std::uint64_t> copy = values;
  fresh.charge(vector_heap(copy));
  EXPECT_TRUE(fit(copy, fresh));
  EXPECT_EQ(copy.capacity(), copy.size());
  EXPECT_LE(fresh.used(), before);
}

// Hostile packages: each is small and describes an enormous model. The budget holds the text
// with a few mebibytes to spare, so it is the model that goes over; the refusal must come as
// soon as the budget is reached (so the test itself stays small).
TEST(ModelBudget, HostilePackagesAreRefusedWithTheLimit) {
  struct Case {
    const char* what;
    std::string head;
    std::string unit;
    std::uint64_t count;
    std::string tail;
  };
  const Case cases[] = {
      {"ten million empty paragraphs (110 KB)", std::string(kHead), "<w:p/>", 10'000'000,
       std::string(kTail)},
      {"a million one-character runs in one paragraph", std::string(kHead) + "<w:p>",
       "<w:r><w:t>x</w:t></w:r>", 1'000'000, "</w:p>" + std::string(kTail)},
      {"two million tabs in one run", std::string(kHead) + "<w:p><w:r>", "<w:tab/>", 2'000'000,
       "</w:r></w:p>" + std::string(kTail)},
      {"one run's text in two million pieces", std::string(kHead) + "<w:p><w:r>",
       "<w:t>abcdefgh</w:t>", 2'000'000, "</w:r></w:p>" + std::string(kTail)},
      {"a million empty cells", std::string(kHead) + "<w:tbl><w:tr>", "<w:tc></w:tc>",
       1'000'000, "</w:tr></w:tbl>" + std::string(kTail)},
      {"two million grid columns", std::string(kHead) + "<w:tbl><w:tblGrid>", "<w:gridCol/>",
       2'000'000, "</w:tblGrid></w:tbl>" + std::string(kTail)},
      {"a million section breaks", std::string(kHead), "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>",
       1'000'000, std::string(kTail)},
      {"a million formatted runs", std::string(kHead) + "<w:p>",
       "<w:r><w:rPr><w:sz w:val=\"2\"/></w:rPr><w:t>x</w:t></w:r>", 1'000'000,
       "</w:p>" + std::string(kTail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t text = c.head.size() + c.count * c.unit.size() + c.tail.size();
    const std::uint64_t limit = text + 8 * kMiB;
    auto parsed = parse_docx(repeated_docx(c.head, c.unit, c.count, c.tail),
                             with_model_limit(limit));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), DocError::Kind::Unsupported);
    EXPECT_EQ(parsed.error().text(), kLimitText + std::to_string(limit) + " bytes)");
  }
}

// 330 million empty paragraphs: 3.7 MB of package, 2 GB of XML. The parts held while reading
// count against the same budget, so it is refused while inflating, long before the XML is whole.
TEST(ModelBudget, APackageInflatingPastTheBudgetIsRefusedWhileInflating) {
  auto parsed = parse_docx(repeated_docx(kHead, "<w:p/>", 330'000'000, kTail),
                           with_model_limit(64 * kMiB));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), kLimitText + std::to_string(64 * kMiB) + " bytes)");
}

TEST(ModelBudget, HostileSidePartsAreRefusedWithTheLimit) {
  const std::string document = std::string(kHead) + "<w:p/>" + std::string(kTail);
  struct Case {
    const char* what;
    std::string name;
    std::string head;
    std::string unit;
    std::string tail;
  };
  // Each copy of the unit is a distinct entry: "%" stands for its running number.
  const Case cases[] = {
      {"styles", "word/styles.xml", R"(<w:styles xmlns:w="w">)",
       R"(<w:style w:styleId="s%"><w:rPr><w:b/></w:rPr></w:style>)", "</w:styles>"},
      {"list levels", "word/numbering.xml", R"(<w:numbering xmlns:w="w"><w:abstractNum w:abstractNumId="1">)",
       R"(<w:lvl w:ilvl="%"><w:lvlText w:val="%1."/></w:lvl>)", "</w:abstractNum></w:numbering>"},
      {"relationships", "word/_rels/document.xml.rels", "<Relationships>",
       R"(<Relationship Id="rId%" Type="t" Target="media/image.png"/>)", "</Relationships>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.head;
    for (int i = 0; i < 50000; ++i) {
      std::string unit = c.unit;
      for (std::size_t at; (at = unit.find('%')) != std::string::npos;) {
        unit.replace(at, 1, std::to_string(i));
      }
      text += unit;
    }
    text += c.tail;
    ZipWriter writer;
    writer.add("word/document.xml", document).add(c.name, text);
    // Room for the texts and two mebibytes more: the part's records go over.
    const std::uint64_t limit = document.size() + text.size() + 2 * kMiB;
    auto parsed = parse_docx(writer.finish(), with_model_limit(limit));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), kLimitText + std::to_string(limit) + " bytes)");
    // The same package reads within a budget that holds it.
    EXPECT_TRUE(parse_docx(writer.finish(), with_model_limit(512 * kMiB)));
  }
}

// A large style sheet is read beside a large body; what is read, and the budget it takes to be
// read, are the same as reading it after the body, and the same on every run.
TEST(ModelBudget, StylesReadBesideTheBodyCountAsReadAfterIt) {
  std::string styles = R"(<w:styles xmlns:w="w">)";
  for (int i = 0; i < 4000; ++i) {
    styles += R"(<w:style w:type="paragraph" w:styleId="s)" + std::to_string(i) +
              R"("><w:name w:val="Style )" + std::to_string(i) +
              R"("/><w:pPr><w:spacing w:after="120"/></w:pPr><w:rPr><w:b/></w:rPr></w:style>)";
  }
  styles += "</w:styles>";
  std::string body = std::string(kHead);
  for (int i = 0; i < 2000; ++i) body += R"(<w:p><w:pPr><w:pStyle w:val="s7"/></w:pPr><w:r><w:t>word</w:t></w:r></w:p>)";
  body += std::string(kTail);
  const auto package = [&](const std::string& document) {
    return ZipWriter().add("word/document.xml", document).add("word/styles.xml", styles).finish();
  };
  const auto beside = package(body);
  // The style sheet as read with a small body, after it.
  auto alone = parse_docx(package(std::string(kHead) + "<w:p/>" + std::string(kTail)));
  ASSERT_TRUE(alone);
  auto parsed = parse_docx(beside);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->model.styles, alone->model.styles);
  EXPECT_EQ(parsed->model.styles.styles.size(), 4000u);

  // The least budget that reads it: one byte less is refused with the limit, every time. Near
  // that point the style sheet needs more than its own share of the budget, and is read again
  // after the body.
  std::uint64_t low = 1, high = 256 * kMiB;
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    (parse_docx(beside, with_model_limit(mid)) ? high : low) = mid;
  }
  for (int run = 0; run < 5; ++run) {
    auto at = parse_docx(beside, with_model_limit(high));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->model.styles, alone->model.styles);
    auto below = parse_docx(beside, with_model_limit(high - 1));
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().text(), kLimitText + std::to_string(high - 1) + " bytes)");
  }
}

TEST(ModelBudget, ADocumentWithinTheBudgetReadsWhole) {
  const auto bytes = repeated_docx(kHead, "<w:p><w:r><w:t>word</w:t></w:r></w:p>", 100'000, kTail);
  auto parsed = parse_docx(bytes, with_model_limit(64 * kMiB));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->model.blocks.size(), 100'000u);
  EXPECT_EQ(parsed->model.sections.back().end_block_index, 100'000u);
  // A budget below what that model takes refuses it.
  EXPECT_FALSE(parse_docx(bytes, with_model_limit(4 * kMiB)));
}

// A body whose first blocks are empty paragraphs and whose bulk is one long text: its first
// blocks predict hundreds of thousands more, which must neither make the budget refuse a
// document that fits nor stay held once the body is read.
TEST(ModelBudget, ABodyThatThinsOutReadsWithinTheBudgetItNeeds) {
  std::string body;
  for (int i = 0; i < 8192; ++i) body += "<w:p/>";
  body += "<w:p><w:r><w:t>";
  const auto bytes = repeated_docx(std::string(kHead) + body, "x", 4 * kMiB,
                                   "</w:t></w:r></w:p>" + std::string(kTail));
  // The prediction alone would take 36 MB of this budget; the document needs about 9.
  auto tight = parse_docx(bytes, with_model_limit(40 * kMiB));
  ASSERT_TRUE(tight) << tight.error().text();
  EXPECT_EQ(tight->model.blocks.size(), 8193u);
  auto parsed = parse_docx(bytes);
  ASSERT_TRUE(parsed) << parsed.error().text();
  const auto& blocks = parsed->model.blocks;
  ASSERT_EQ(blocks.size(), 8193u);
  EXPECT_EQ(blocks.back().paragraph()->runs.at(0).segments.size(), 1u);
  EXPECT_LE(blocks.capacity(), 2 * blocks.size());
}

TEST(ModelBudget, TheDefaultLimitIsTwoGibibytes) {
  EXPECT_EQ(PackageLimits{}.max_model_bytes, std::uint64_t{2} << 30);
}

}  // namespace
}  // namespace tavrel::doc_parse
