// Flat renderings of a document model: plain text, Markdown with pipe tables and an HTML
// fragment, plus the small text helpers that the Python dict builders share with them.
//
// Only the top-level blocks and, inside them, paragraphs, runs, segments, tables, rows and cells
// are read; the paragraph's own style id is consulted for heading detection and nothing else.
// Every function is pure, never fails and returns text owned by the caller (UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doc-core/model.hpp"

namespace tavrel::doc_core::exports {

// One line per top-level paragraph and per table row (cells joined by tabs), joined by line
// feeds, without a final line feed.
std::string to_text(const DocumentModel& model);

// Non-empty paragraphs (headings as "#" lines) and tables, one blank line between items. Tables
// with spans, vertical merges or nested tables are written as HTML tables; all others as pipe
// tables.
std::string to_markdown(const DocumentModel& model);

// "<p>"/"<hN>" elements and tables, one per line, without a final line feed.
std::string to_html(const DocumentModel& model);

// A run's segments as text: text as it stands, a tab for a tab, a line feed for any break.
std::string run_text(const Run& run);

// Appends the run text of each run, in order.
void append_run_texts(std::span<const Run> runs, std::string& out);

// One text per paragraph of the list (empty ones included); tables are skipped entirely.
std::vector<std::string> paragraph_texts(std::span<const Block> blocks);

// The texts of the cell's own paragraphs joined by line feeds; nested tables contribute nothing.
std::string cell_text(const Cell& cell);

// The heading level 1..6 that a paragraph style id stands for ("Title", "Heading 2", "标题3"),
// or nothing.
std::optional<int> heading_level(std::optional<std::string_view> style);

// Text escaped for HTML element content; line feeds become "<br>".
std::string escape_html(std::string_view text);

// The cell text for a pipe-table cell: line feeds as "<br>", "|" as "\|", nothing else escaped.
std::string escape_markdown_cell(const Cell& cell);

// escape_markdown_cell of each cell, in order.
std::vector<std::string> gfm_row(std::span<const Cell> cells);

// Appends the table as "<table>" ... "</table>" (no line feed after it), nested tables inside
// their cells.
void write_html_table(const Table& table, std::string& out);

// For each row, the grid column at which each of its cells starts (a span of 0 counts as 1).
std::vector<std::vector<std::uint64_t>> row_span_grid(std::span<const Row> rows);

}  // namespace tavrel::doc_core::exports
