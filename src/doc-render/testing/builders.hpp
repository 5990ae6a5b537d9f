// Small builders of document models for tests: paragraphs of runs, pictures, tables and a
// letter-size section with one-inch margins.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "doc-core/model.hpp"

namespace tavrel::doc_render::testing {

inline doc_core::Run text_run(std::string text) {
  doc_core::Run run;
  doc_core::push_text(run.segments, text);
  return run;
}

inline doc_core::Run break_run(doc_core::BreakType type) {
  doc_core::Run run;
  run.segments.push_back(doc_core::BreakSegment{type});
  return run;
}

inline doc_core::Paragraph paragraph(std::vector<doc_core::Run> runs) {
  doc_core::Paragraph p;
  p.runs = std::move(runs);
  return p;
}

inline doc_core::Paragraph paragraph(std::string text) {
  return paragraph({text_run(std::move(text))});
}

// 8.5 × 11 inches, one-inch margins, ending after `end` top-level blocks.
inline doc_core::Section letter_section(std::uint64_t end) {
  doc_core::Section s;
  s.page_width = 12240;
  s.page_height = 15840;
  s.margins.top = s.margins.right = s.margins.bottom = s.margins.left = 1440;
  s.end_block_index = end;
  return s;
}

// The blocks in one letter-size section.
inline doc_core::DocumentModel document(std::vector<doc_core::Block> blocks) {
  doc_core::DocumentModel model;
  model.sections.push_back(letter_section(blocks.size()));
  model.blocks = std::move(blocks);
  return model;
}

inline doc_core::Picture picture(std::string media, std::int64_t cx, std::int64_t cy) {
  doc_core::Picture p;
  p.rel_id = "rId1";
  p.media = std::move(media);
  p.extent = doc_core::Extent{cx, cy};
  return p;
}

inline doc_core::Border border(std::string val, std::uint32_t sz, std::uint32_t space = 0) {
  doc_core::Border b;
  b.val = std::move(val);
  b.sz = sz;
  b.space = space;
  return b;
}

inline doc_core::Cell cell(std::string text, std::uint32_t span = 1) {
  doc_core::Cell c;
  c.blocks.emplace_back(paragraph(std::move(text)));
  c.grid_span = span;
  return c;
}

inline doc_core::Row row(std::vector<doc_core::Cell> cells) {
  doc_core::Row r;
  r.cells = std::move(cells);
  return r;
}

}  // namespace tavrel::doc_render::testing
