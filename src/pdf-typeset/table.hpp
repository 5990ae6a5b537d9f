// Table layout: column widths fixed once per table, every cell laid out in a flow of its own
// bounded by the cell's width, each row as tall as its tallest cell, and a new page between
// rows when a row does not fit. Rows are never split or repeated; a row taller than the page
// body starts at the top of a page and runs past its bottom margin.
#pragma once

#include <span>
#include <vector>

#include "pdf-typeset/flow.hpp"

namespace tavrel::pdf_typeset {

// One cell's content, positioned relative to its content box's top-left corner.
struct CellLayout {
  std::vector<PageItem> items;
  double height = 0;
  double width = 0;  // the widest right edge
};

namespace table {

void place_table(FlowState& state, const FlowTable& table);

// Fixed columns keep their widths (12 when unusable), automatic ones grow to their cells'
// natural widths; when the sum exceeds available, the widest columns share what is left.
std::vector<double> column_widths(Typesetter& typesetter, const FlowTable& table,
                                  double available);

CellLayout measure_cell(Typesetter& typesetter, std::span<const FlowBlock> blocks, double width);

void translate_items(std::vector<PageItem>& items, double dx, double dy);

}  // namespace table
}  // namespace tavrel::pdf_typeset
