#include "doc-ocr/table.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "doc-ocr/ocr.hpp"

namespace tavrel::doc_ocr {
namespace {

using namespace table;

OcrLine line(std::string text, double x0, double y0, double x1, double y1, float confidence = 90.0F) {
  OcrLine l;
  l.text = std::move(text);
  l.bbox = {x0, y0, x1, y1};
  l.confidence = confidence;
  return l;
}

const TableOptions kOptions{0.5, 0.7, 0.0F};

Selection all(const std::vector<OcrLine>& lines) { return select_table_lines(lines, kOptions); }

TEST(Table, TwoByTwo) {
  const std::vector<OcrLine> lines = {line("a", 0, 0, 40, 10), line("b", 100, 0, 140, 10),
                                      line("c", 0, 30, 40, 40, 70.0F), line("d", 100, 30, 140, 40)};
  const auto tables = reconstruct_tables(lines, kOptions);
  ASSERT_EQ(tables.size(), 1U);
  const ImageTable& t = tables[0];
  EXPECT_EQ(t.row_count, 2U);
  EXPECT_EQ(t.col_count, 2U);
  EXPECT_EQ(t.rows, (std::vector<double>{0, 20, 40}));
  EXPECT_EQ(t.cols, (std::vector<double>{0, 70, 140}));
  EXPECT_EQ(t.bbox, (std::array<double, 4>{0, 0, 140, 40}));
  const std::vector<ImageTableCell> want = {
      {0, 0, 1, 1, {0, 0, 70, 20}, "a", 90.0F},
      {0, 1, 1, 1, {70, 0, 140, 20}, "b", 90.0F},
      {1, 0, 1, 1, {0, 20, 70, 40}, "c", 70.0F},
      {1, 1, 1, 1, {70, 20, 140, 40}, "d", 90.0F},
  };
  EXPECT_EQ(t.cells, want);
  // The tolerances behind it: median height 10 -> 5, median width 40 -> 28.
  EXPECT_EQ(median(finite_heights(all(lines))), 10.0);
  EXPECT_EQ(median(finite_widths(all(lines))), 40.0);
}

TEST(Table, TooFewUsableLines) {
  EXPECT_TRUE(reconstruct_tables({line("a", 0, 0, 10, 10)}, kOptions).empty());
  EXPECT_TRUE(reconstruct_tables({line("a", 0, 0, 10, 10), line(" \xe3\x80\x80\t", 50, 0, 60, 10)}, kOptions).empty());
  EXPECT_TRUE(reconstruct_tables({}, kOptions).empty());
  const std::vector<OcrLine> low = {line("a", 0, 0, 10, 10, 10.0F), line("b", 50, 0, 60, 10, 20.0F)};
  EXPECT_TRUE(reconstruct_tables(low, TableOptions{0.5, 0.7, 50.0F}).empty());
  EXPECT_EQ(reconstruct_tables(low, kOptions).size(), 1U);  // 0.0 keeps every line
  const std::vector<OcrLine> nan = {line("a", 0, 0, 10, 10, std::nanf("")), line("b", 50, 0, 60, 10)};
  EXPECT_TRUE(reconstruct_tables(nan, kOptions).empty());
}

TEST(Bands, RowsFollowTheMeanColumnsThePredecessor) {
  // Centres 0, 6 and 12, heights and widths 14 and 10 give tol_r = 7 and tol_c = 7.
  const std::vector<OcrLine> lines = {line("a", -5, -7, 5, 7), line("b", 1, -1, 11, 13), line("c", 7, 5, 17, 19)};
  const auto rows = cluster_rows(all(lines), 0.5);
  ASSERT_EQ(rows.size(), 2U);  // 12 - mean 3 = 9 > 7
  EXPECT_EQ(rows[0], (Band{-7, 13}));
  EXPECT_EQ(rows[1], (Band{5, 19}));
  const auto cols = cluster_columns(all(lines), 0.7);
  ASSERT_EQ(cols.size(), 1U);  // both gaps are 6
  EXPECT_EQ(cols[0], (Band{-5, 17}));
}

TEST(Bands, GapEqualToToleranceStaysInTheBand) {
  // Heights 14: tol_r = 7; centres 0 and 7.
  const std::vector<OcrLine> lines = {line("a", 0, -7, 10, 7), line("b", 50, 0, 60, 14)};
  EXPECT_EQ(cluster_rows(all(lines), 0.5).size(), 1U);
  const std::vector<OcrLine> apart = {line("a", 0, -7, 10, 7), line("b", 50, 1, 60, 15)};
  EXPECT_EQ(cluster_rows(all(apart), 0.5).size(), 2U);
}

TEST(Bands, TolerancesFromTheMedian) {
  EXPECT_EQ(median({}), 0.0);
  EXPECT_EQ(median({10, 20}), 15.0);
  EXPECT_EQ(median({3, 1, 2}), 2.0);
  // Heights 10 and 20: tol_r = 7.5, so centres 7.5 apart stay together and 8 apart do not.
  EXPECT_EQ(cluster_rows(all({line("a", 0, 0, 5, 10), line("b", 9, 2.5, 14, 22.5)}), 0.5).size(), 1U);
  EXPECT_EQ(cluster_rows(all({line("a", 0, 0, 5, 10), line("b", 9, 3, 14, 23)}), 0.5).size(), 2U);
  // Height 0 or 1 lines: the floor of 1.0.
  EXPECT_EQ(cluster_rows(all({line("a", 0, 0, 5, 1), line("b", 9, 1, 14, 2)}), 0.5).size(), 1U);
  EXPECT_EQ(cluster_rows(all({line("a", 0, 0, 5, 0), line("b", 9, 1.5, 14, 1.5)}), 0.5).size(), 2U);
  // Infinite heights are left out of the median; reversed boxes measure by their edges.
  const std::vector<OcrLine> odd = {line("a", 0, 0, 5, INFINITY), line("b", 5, 20, 0, 10)};
  EXPECT_EQ(finite_heights(all(odd)), (std::vector<double>{10}));
  EXPECT_EQ(finite_widths(all(odd)), (std::vector<double>{5, 5}));
}

TEST(Table, SingleRowSingleColumnAndOneCell) {
  const std::vector<OcrLine> row = {line("a", 0, 2, 40, 10), line("b", 100, 0, 140, 12)};
  auto t = reconstruct_tables(row, kOptions);
  ASSERT_EQ(t.size(), 1U);
  EXPECT_EQ(t[0].rows, (std::vector<double>{0, 12}));
  EXPECT_EQ(t[0].row_count, 1U);
  // Two lines in one band both ways: one cell, ordered by centre y, then left edge.
  const std::vector<OcrLine> one = {line("second", 5, 2, 45, 12), line("first", 0, 0, 40, 10),
                                    line("  third ", 3, 1, 43, 11)};
  t = reconstruct_tables(one, kOptions);
  ASSERT_EQ(t.size(), 1U);
  ASSERT_EQ(t[0].cells.size(), 1U);
  EXPECT_EQ(t[0].cells[0].text, "first third second");
  EXPECT_EQ(t[0].row_count, 1U);
  EXPECT_EQ(t[0].col_count, 1U);
}

TEST(Placement, BandIndex) {
  const std::vector<double> b = {0, 20, 40};
  EXPECT_EQ(band_index(20, b), 1U);   // an inner boundary belongs to the band above it
  EXPECT_EQ(band_index(19.9, b), 0U);
  EXPECT_EQ(band_index(-5, b), 0U);
  EXPECT_EQ(band_index(0, b), 0U);
  EXPECT_EQ(band_index(40, b), 1U);
  EXPECT_EQ(band_index(50, b), 1U);
  EXPECT_EQ(band_index(std::nan(""), b), 1U);
  const std::vector<double> folded = {0, 30, 20, 40};  // boundaries that do not increase
  EXPECT_EQ(band_index(25, folded), 0U);
  EXPECT_EQ(band_index(35, folded), 2U);
}

TEST(Spans, MoreThanHalfOfEachFollowingBand) {
  const std::vector<double> cols = {0, 10, 20, 30, 40, 50};
  auto span = [&](double left, double right, std::uint64_t first) {
    const OcrLine l = line("x", left, 0, right, 10);
    return span_from({&l}, first, 5, cols, Axis::Horizontal);
  };
  EXPECT_EQ(span(0, 15, 0), 1U);  // exactly half of column 1
  EXPECT_EQ(span(0, 34, 0), 3U);  // more than half of columns 1 and 2, not of 3
  EXPECT_EQ(span(0, 50, 0), 5U);
  EXPECT_EQ(span(0, 50, 4), 1U);  // the last column
  // A NaN edge swaps the pair (low 50, high NaN); min and max then ignore the NaN.
  EXPECT_EQ(span(std::nan(""), 50, 0), 1U);
  // A boundary pair that runs backwards has a negative half-width: even no overlap exceeds it,
  // so column 1 is crossed; column 2 is overlapped by 5 of its 20 and stops the span.
  const std::vector<double> back = {0, 30, 20, 40};
  const OcrLine l = line("x", 0, 0, 25, 10);
  EXPECT_EQ(span_from({&l}, 0, 3, back, Axis::Horizontal), 2U);
}

TEST(Table, WideLineOverlapsTheNextCell) {
  const std::vector<OcrLine> lines = {line("wide", 0, 0, 130, 10), line("x", 110, 0, 140, 10),
                                      line("a", 20, 30, 60, 40), line("b", 100, 30, 140, 40)};
  const auto t = reconstruct_tables(lines, kOptions);
  ASSERT_EQ(t.size(), 1U);
  EXPECT_EQ(t[0].cols, (std::vector<double>{0, 115, 140}));
  ASSERT_EQ(t[0].cells.size(), 4U);
  EXPECT_EQ(t[0].cells[0].text, "wide");
  EXPECT_EQ(t[0].cells[0].col_span, 2U);
  EXPECT_EQ(t[0].cells[0].bbox, (std::array<double, 4>{0, 0, 140, 20}));
  EXPECT_EQ(t[0].cells[1].text, "x");
  EXPECT_EQ(t[0].cells[1].col, 1U);
  EXPECT_EQ(t[0].cells[1].col_span, 1U);
}

TEST(Table, ConfidenceIsTheMeanOfTheCellLines) {
  const std::vector<OcrLine> lines = {line("a", 0, 0, 40, 10, 80.0F), line("b", 2, 1, 42, 11, 90.0F),
                                      line("c", 100, 0, 140, 10, 50.0F)};
  const auto t = reconstruct_tables(lines, kOptions);
  ASSERT_EQ(t.size(), 1U);
  ASSERT_EQ(t[0].cells.size(), 2U);
  EXPECT_FLOAT_EQ(t[0].cells[0].confidence, 85.0F);
  EXPECT_EQ(t[0].cells[0].text, "a b");
}

TEST(Glue, BoxesTakeTheLinesOver) {
  std::vector<OcrLine> lines = {line("one", 1, 2, 3, 4, 50.0F), line("two", 5, 6, 7, 8, 60.0F)};
  const auto boxes = lines_to_boxes(std::move(lines));
  EXPECT_EQ(boxes, (std::vector<OcrBox>{{"one", {1, 2, 3, 4}, 50.0F}, {"two", {5, 6, 7, 8}, 60.0F}}));
}

TEST(Glue, UndecodableImageFailsBeforeAnyModelIsRead) {
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  const paddle::OcrEngine engine;
  auto boxes = ocr_image_bytes(engine, junk, "/nonexistent-model-dir");
  ASSERT_FALSE(boxes);
  EXPECT_EQ(boxes.error().text(), "ocr error: decode error: The image format could not be determined");
  auto tables = reconstruct_image_tables(junk, kOptions, "/nonexistent-model-dir");
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().text(), "ocr error: decode error: The image format could not be determined");
  EXPECT_EQ(ocr_error_to_doc_error(paddle::OcrError::unsupported("paddle: x")).text(), "ocr error: unsupported: paddle: x");
}

}  // namespace
}  // namespace tavrel::doc_ocr
