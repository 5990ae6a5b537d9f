#include "doc-core/export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/text.hpp"

namespace tavrel::doc_core::exports {

namespace {

// The number after "heading" or "标题": optional "+", ASCII digits, at most 255, clamped to 1..6.
std::optional<int> heading_number(std::string_view rest) {
  rest = base::trim_unicode_white_space(rest);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;  // leading zeros keep value small, so this is exact
  }
  return std::clamp(static_cast<int>(value), 1, 6);
}

// Per-byte replacement texts; an empty entry copies the byte unchanged. Every byte that gets
// replaced is ASCII, so UTF-8 sequences pass through untouched.
using EscapeTable = std::array<std::string_view, 256>;

constexpr EscapeTable make_html_escapes() {
  EscapeTable t{};
  t['\n'] = "<br>";
  t['"'] = "&quot;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}

constexpr EscapeTable make_markdown_cell_escapes() {
  // Line feeds become "<br>" first and then "|" becomes "\|"; "<br>" holds no "|", so one pass
  // gives the same result.
  EscapeTable t{};
  t['\n'] = "<br>";
  t['|'] = "\\|";
  return t;
}

constexpr EscapeTable kHtmlEscapes = make_html_escapes();
constexpr EscapeTable kMarkdownCellEscapes = make_markdown_cell_escapes();

void append_escaped(std::string& out, std::string_view s, const EscapeTable& escapes) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view replacement = escapes[static_cast<unsigned char>(s[i])];
    if (replacement.empty()) continue;
    out.append(s.data() + start, i - start);
    out.append(replacement);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string_view segment_text(const Segment& segment) {
  if (const auto* text = std::get_if<TextSegment>(&segment)) return text->text;
  if (std::holds_alternative<TabSegment>(segment)) return "\t";
  return "\n";  // every kind of break
}

// Appends the paragraph text, escaped through the table when one is given.
void append_paragraph(std::string& out, const Paragraph& paragraph, const EscapeTable* escapes) {
  for (const Run& run : paragraph.runs) {
    for (const Segment& segment : run.segments) {
      std::string_view piece = segment_text(segment);
      if (escapes != nullptr) {
        append_escaped(out, piece, *escapes);
      } else {
        out.append(piece);
      }
    }
  }
}

bool paragraph_text_empty(const Paragraph& paragraph) {
  for (const Run& run : paragraph.runs) {
    for (const Segment& segment : run.segments) {
      if (!segment_text(segment).empty()) return false;
    }
  }
  return true;
}

// The paragraph texts of the cell's own blocks joined by line feeds, escaped when asked.
void append_cell(std::string& out, const Cell& cell, const EscapeTable* escapes) {
  bool first = true;
  for (const Block& block : cell.blocks) {
    const Paragraph* paragraph = block.paragraph();
    if (paragraph == nullptr) continue;
    if (!first) {
      if (escapes != nullptr) {
        out.append((*escapes)['\n']);
      } else {
        out.push_back('\n');
      }
    }
    first = false;
    append_paragraph(out, *paragraph, escapes);
  }
}

std::uint64_t column_span(const Cell& cell) { return cell.grid_span == 0 ? 1 : cell.grid_span; }

void append_decimal(std::string& out, std::uint64_t value) {
  char buffer[std::numeric_limits<std::uint64_t>::digits10 + 2];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// How many rows a Restart cell covers: itself plus the unbroken run of Continue cells that start
// at the same grid column in the rows below.
std::uint64_t row_span(const Table& table, const std::vector<std::vector<std::uint64_t>>& grid,
                       std::size_t row, std::size_t cell) {
  const std::uint64_t column = grid[row][cell];
  std::uint64_t span = 1;
  for (std::size_t r = row + 1; r < table.rows.size(); ++r) {
    const std::vector<std::uint64_t>& starts = grid[r];
    // Start columns never decrease along a row, so the first cell at or after the column is
    // found by bisection.
    auto it = std::lower_bound(starts.begin(), starts.end(), column);
    if (it == starts.end() || *it != column) break;
    const Cell& below = table.rows[r].cells[static_cast<std::size_t>(it - starts.begin())];
    if (below.v_merge != VMerge::Continue) break;
    ++span;
  }
  return span;
}

// One table being written. Nested tables are kept on an explicit stack rather than the call
// stack, so the depth of a model never limits how deep this walk can go.
struct TableFrame {
  const Table* table = nullptr;
  std::vector<std::vector<std::uint64_t>> grid;
  std::size_t row = 0;
  std::size_t cell = 0;   // the open cell, or the next one to look at
  std::size_t block = 0;  // next block of the open cell
  bool row_open = false;
  bool cell_open = false;
  bool cell_has_piece = false;
};

TableFrame open_table(const Table& table, std::string& out) {
  out.append("<table>\n");
  return TableFrame{.table = &table, .grid = row_span_grid(table.rows)};
}

bool needs_html_table(const Table& table) {
  for (const Row& row : table.rows) {
    for (const Cell& cell : row.cells) {
      if (cell.grid_span > 1 || cell.v_merge != VMerge::None) return true;
      for (const Block& block : cell.blocks) {
        if (block.table() != nullptr) return true;
      }
    }
  }
  return false;
}

void append_pipe_row_separator(std::string& out, std::size_t width) {
  out.append("| ");
  for (std::size_t j = 0; j < width; ++j) {
    if (j > 0) out.append(" | ");
    out.append("---");
  }
  out.append(" |");
}

void append_pipe_table(std::string& out, const Table& table, std::size_t width) {
  bool first = true;
  for (const Row& row : table.rows) {
    if (!first) out.push_back('\n');
    out.append("| ");
    for (std::size_t j = 0; j < width; ++j) {
      if (j > 0) out.append(" | ");
      if (j < row.cells.size()) append_cell(out, row.cells[j], &kMarkdownCellEscapes);
    }
    out.append(" |");
    if (first) {
      out.push_back('\n');
      append_pipe_row_separator(out, width);
    }
    first = false;
  }
}

}  // namespace

std::string run_text(const Run& run) {
  std::string out;
  for (const Segment& segment : run.segments) out.append(segment_text(segment));
  return out;
}

void append_run_texts(std::span<const Run> runs, std::string& out) {
  for (const Run& run : runs) {
    for (const Segment& segment : run.segments) out.append(segment_text(segment));
  }
}

std::vector<std::string> paragraph_texts(std::span<const Block> blocks) {
  std::vector<std::string> texts;
  for (const Block& block : blocks) {
    const Paragraph* paragraph = block.paragraph();
    if (paragraph == nullptr) continue;
    std::string text;
    append_paragraph(text, *paragraph, nullptr);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string cell_text(const Cell& cell) {
  std::string out;
  append_cell(out, cell, nullptr);
  return out;
}

std::optional<int> heading_level(std::optional<std::string_view> style) {
  if (!style) return std::nullopt;
  const std::string_view s = base::trim_unicode_white_space(*style);
  if (s.size() == 5 && base::ascii_iequals(s, "title")) return 1;
  // Matching the prefixes with ASCII case folding on the untouched id gives the same answer as
  // full Unicode lower-casing: no character outside ASCII lower-cases to one of the letters of
  // "heading", to a digit, a "+" or white space, and "标题" has no case.
  if (s.size() >= 7 && base::ascii_iequals(s.substr(0, 7), "heading")) return heading_number(s.substr(7));
  constexpr std::string_view kBiaoti = "\xE6\xA0\x87\xE9\xA2\x98";
  if (s.starts_with(kBiaoti)) return heading_number(s.substr(kBiaoti.size()));
  return std::nullopt;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, kHtmlEscapes);
  return out;
}

std::string escape_markdown_cell(const Cell& cell) {
  std::string out;
  append_cell(out, cell, &kMarkdownCellEscapes);
  return out;
}

std::vector<std::string> gfm_row(std::span<const Cell> cells) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const Cell& cell : cells) texts.push_back(escape_markdown_cell(cell));
  return texts;
}

std::vector<std::vector<std::uint64_t>> row_span_grid(std::span<const Row> rows) {
  std::vector<std::vector<std::uint64_t>> grid;
  grid.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<std::uint64_t>& starts = grid.emplace_back();
    starts.reserve(row.cells.size());
    std::uint64_t column = 0;
    for (const Cell& cell : row.cells) {
      starts.push_back(column);
      const std::uint64_t span = column_span(cell);
      // Saturate rather than wrap, so start columns never decrease along a row.
      column = column > std::numeric_limits<std::uint64_t>::max() - span
                   ? std::numeric_limits<std::uint64_t>::max()
                   : column + span;
    }
  }
  return grid;
}

void write_html_table(const Table& table, std::string& out) {
  std::vector<TableFrame> stack;
  stack.push_back(open_table(table, out));
  while (!stack.empty()) {
    TableFrame& frame = stack.back();
    const std::vector<Row>& rows = frame.table->rows;

    if (frame.cell_open) {
      const Row& row = rows[frame.row];
      const Cell& cell = row.cells[frame.cell];
      const Table* nested = nullptr;
      while (frame.block < cell.blocks.size() && nested == nullptr) {
        const Block& block = cell.blocks[frame.block++];
        if (const Paragraph* paragraph = block.paragraph()) {
          // Empty paragraphs leave no piece (and so no "<br>") behind.
          if (paragraph_text_empty(*paragraph)) continue;
          if (frame.cell_has_piece) out.append("<br>");
          frame.cell_has_piece = true;
          append_paragraph(out, *paragraph, &kHtmlEscapes);
        } else {
          if (frame.cell_has_piece) out.append("<br>");
          frame.cell_has_piece = true;
          nested = block.table();
        }
      }
      if (nested != nullptr) {
        // `frame` dangles once the stack grows; the loop picks the new top next.
        stack.push_back(open_table(*nested, out));
        continue;
      }
      out.append(row.is_header ? "</th>\n" : "</td>\n");
      frame.cell_open = false;
      ++frame.cell;
      continue;
    }

    if (frame.row >= rows.size()) {
      out.append("</table>");
      stack.pop_back();
      continue;
    }

    const Row& row = rows[frame.row];
    if (!frame.row_open) {
      out.append("<tr>\n");
      frame.row_open = true;
      frame.cell = 0;
    }
    // Cells covered by a vertical merge write nothing.
    while (frame.cell < row.cells.size() && row.cells[frame.cell].v_merge == VMerge::Continue) {
      ++frame.cell;
    }
    if (frame.cell >= row.cells.size()) {
      out.append("</tr>\n");
      frame.row_open = false;
      ++frame.row;
      continue;
    }

    const Cell& cell = row.cells[frame.cell];
    const char* tag = row.is_header ? "th" : "td";
    out.push_back('<');
    out.append(tag);
    const std::uint64_t colspan = column_span(cell);
    if (colspan > 1) {
      out.append(" colspan=\"");
      append_decimal(out, colspan);
      out.push_back('"');
    }
    if (cell.v_merge == VMerge::Restart) {
      const std::uint64_t rowspan = row_span(*frame.table, frame.grid, frame.row, frame.cell);
      if (rowspan > 1) {
        out.append(" rowspan=\"");
        append_decimal(out, rowspan);
        out.push_back('"');
      }
    }
    out.push_back('>');
    frame.cell_open = true;
    frame.block = 0;
    frame.cell_has_piece = false;
  }
}

std::string to_text(const DocumentModel& model) {
  std::string out;
  bool first_line = true;
  auto start_line = [&] {
    if (!first_line) out.push_back('\n');
    first_line = false;
  };
  for (const Block& block : model.blocks) {
    if (const Paragraph* paragraph = block.paragraph()) {
      start_line();
      append_paragraph(out, *paragraph, nullptr);
      continue;
    }
    for (const Row& row : block.table()->rows) {
      start_line();
      for (std::size_t j = 0; j < row.cells.size(); ++j) {
        if (j > 0) out.push_back('\t');
        append_cell(out, row.cells[j], nullptr);
      }
    }
  }
  return out;
}

std::string to_markdown(const DocumentModel& model) {
  std::string out;
  bool first_item = true;
  auto start_item = [&] {
    if (!first_item) out.append("\n\n");
    first_item = false;
  };
  for (const Block& block : model.blocks) {
    if (const Paragraph* paragraph = block.paragraph()) {
      if (paragraph_text_empty(*paragraph)) continue;
      start_item();
      if (std::optional<int> level = heading_level(paragraph->style())) {
        out.append(static_cast<std::size_t>(*level), '#');
        out.push_back(' ');
      }
      append_paragraph(out, *paragraph, nullptr);
      continue;
    }
    const Table& table = *block.table();
    if (table.rows.empty()) continue;
    if (needs_html_table(table)) {
      start_item();
      write_html_table(table, out);
      continue;
    }
    std::size_t width = 0;
    for (const Row& row : table.rows) width = std::max(width, row.cells.size());
    if (width == 0) continue;
    start_item();
    append_pipe_table(out, table, width);
  }
  return out;
}

std::string to_html(const DocumentModel& model) {
  std::string out;
  for (const Block& block : model.blocks) {
    if (const Table* table = block.table()) {
      write_html_table(*table, out);
      out.push_back('\n');
      continue;
    }
    const Paragraph& paragraph = *block.paragraph();
    if (paragraph_text_empty(paragraph)) continue;
    if (std::optional<int> level = heading_level(paragraph.style())) {
      const char digit = static_cast<char>('0' + *level);
      out.append("<h");
      out.push_back(digit);
      out.push_back('>');
      append_paragraph(out, paragraph, &kHtmlEscapes);
      out.append("</h");
      out.push_back(digit);
      out.append(">\n");
    } else {
      out.append("<p>");
      append_paragraph(out, paragraph, &kHtmlEscapes);
      out.append("</p>\n");
    }
  }
  while (std::size_t n = base::white_space_suffix(out)) out.resize(out.size() - n);
  return out;
}

}  // namespace tavrel::doc_core::exports
