/*
 * Builds small document models in memory and compares the text, Markdown and HTML made from them
 * with exact strings, so a stray separator or line feed fails a test. The helpers at the top nest
 * like the model: run() feeds para(), para() feeds tc(), and cells go through row() and table()
 * into doc(). One model is often rendered in all three formats, because they treat empty
 * paragraphs, short rows and merged cells differently. The later tests call the shared helpers
 * directly, for heading styles, escaping and grid columns. No state passes from one test to
 * another.
 */
#include "doc-core/export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrel::doc_core::exports {
namespace {

// A run from a text in which "\t" stands for a tab segment and "\n" for a line break.
Run run(std::string_view text) {
  Run r;
  std::size_t start = 0;
  // Goes one step past the last character so that the text after the final separator is added too:
  // "a\tb\nc" becomes "a", a tab, "b", a line break and "c", with "c" added at i == 5.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\t' && text[i] != '\n') continue;
    push_text(r.segments, text.substr(start, i - start));
    if (i < text.size()) {
      if (text[i] == '\t') {
        r.segments.emplace_back(TabSegment{});
      } else {
        r.segments.emplace_back(BreakSegment{BreakType::Line});
      }
    }
    start = i + 1;
  }
  return r;
}

// A paragraph with one run holding the text; an empty text gives a paragraph without runs.
Paragraph para(std::string_view text, std::optional<std::string> style = std::nullopt) {
  Paragraph p;
  if (!text.empty()) p.runs.push_back(run(text));
  // Set apart from the runs, so a paragraph without text can still carry a style.
  p.marks.edit().style = std::move(style);
  return p;
}

// Takes the blocks by value and moves them on, so a caller can hand over a nested table with
// std::move instead of copying its subtree.
Cell cell(std::vector<Block> blocks, std::uint32_t span = 1, VMerge merge = VMerge::None) {
  Cell c;
  c.blocks = std::move(blocks);
  // Stored as given, 0 included, so that tests can reach the exporter's rule that a span of 0 is
  // one column.
  c.grid_span = span;
  c.v_merge = merge;
  return c;
}

// A cell holding one paragraph with the text (an empty text: one paragraph without runs).
Cell tc(std::string_view text, std::uint32_t span = 1, VMerge merge = VMerge::None) {
  std::vector<Block> blocks;
  blocks.emplace_back(para(text));
  return cell(std::move(blocks), span, merge);
}

// The header flag chooses "th" over "td" in HTML; pipe tables and plain text ignore it.
Row row(std::vector<Cell> cells, bool header = false) {
  Row r;
  r.cells = std::move(cells);
  r.is_header = header;
  return r;
}

// table({}) has no rows at all, while table({row({})}) has one row without cells; the exporters
// treat the two differently.
Table table(std::vector<Row> rows) {
  Table t;
  t.rows = std::move(rows);
  return t;
}

DocumentModel doc(std::vector<Block> blocks) {
  DocumentModel m;
  m.blocks = std::move(blocks);
  // The exporters read model.blocks alone, so this section has no effect on the expected texts.
  m.sections.emplace_back();
  return m;
}

TEST(Export, EmptyDocumentGivesEmptyTexts) {
  const DocumentModel m = doc({});
  EXPECT_EQ(to_text(m), "");
  EXPECT_EQ(to_markdown(m), "");
  EXPECT_EQ(to_html(m), "");
}

TEST(Export, EmptyParagraphs) {
  const DocumentModel m = doc({para("A"), para(""), para("B")});
  // The same string comes about in two ways: in plain text the empty paragraph is a line of its
  // own, while Markdown drops it and puts a blank line between the two items left.
  EXPECT_EQ(to_text(m), "A\n\nB");
  EXPECT_EQ(to_markdown(m), "A\n\nB");
  EXPECT_EQ(to_html(m), "<p>A</p>\n<p>B</p>");

  // Runs that hold nothing still leave the paragraph empty; spaces and tabs do not.
  Paragraph hollow;
  hollow.runs.emplace_back();
  const DocumentModel spaces = doc({hollow, para(" \t"), para("")});
  // Three paragraphs give three lines, the first and last of them empty, hence a line feed at each
  // end.
  EXPECT_EQ(to_text(spaces), "\n \t\n");
  EXPECT_EQ(to_markdown(spaces), " \t");
  // to_html trims white space from the end of its whole output, but the closing tag shields the
  // space and tab inside the paragraph.
  EXPECT_EQ(to_html(spaces), "<p> \t</p>");
}

TEST(Export, HeadingsAndEscaping) {
  const DocumentModel m = doc({para("x<y", "Heading2"), para("a*b_c\\ & \"q\" 'r' >", "Normal")});
  // Paragraph text goes into Markdown unescaped, so "<", "*" and "\" stay as they are; the style
  // adds nothing but the "## " prefix.
  EXPECT_EQ(to_markdown(m), "## x<y\n\na*b_c\\ & \"q\" 'r' >");
  EXPECT_EQ(to_html(m),
            "<h2>x&lt;y</h2>\n<p>a*b_c\\ &amp; &quot;q&quot; &#39;r&#39; &gt;</p>");
  EXPECT_EQ(to_text(m), "x<y\na*b_c\\ & \"q\" 'r' >");

  const DocumentModel levels = doc({para("t", " Title "), para("six", "heading 7"),
                                    para("three", "\xE6\xA0\x87\xE9\xA2\x98" "3"),
                                    para("plain", "Heading X")});
  // Surrounding white space is trimmed from the style, level 7 is clamped to 6, and "Heading X"
  // has no number, so its paragraph stays plain.
  EXPECT_EQ(to_markdown(levels), "# t\n\n###### six\n\n### three\n\nplain");
  EXPECT_EQ(to_html(levels), "<h1>t</h1>\n<h6>six</h6>\n<h3>three</h3>\n<p>plain</p>");
}

TEST(Export, TabsAndBreaks) {
  Paragraph p = para("a\tb\nc");
  p.runs.push_back(run("d"));
  p.runs.back().segments.emplace_back(BreakSegment{BreakType::Page});
  p.runs.back().segments.emplace_back(BreakSegment{BreakType::Column});
  push_text(p.runs.back().segments, "e");
  const DocumentModel m = doc({p});
  // Runs join without a separator, which gives "cd"; the page and column breaks add one line feed
  // each, just as the line break does.
  EXPECT_EQ(to_text(m), "a\tb\ncd\n\ne");
  EXPECT_EQ(to_markdown(m), "a\tb\ncd\n\ne");
  EXPECT_EQ(to_html(m), "<p>a\tb<br>cd<br><br>e</p>");
}

TEST(Export, SimpleTable) {
  const DocumentModel m = doc({table({row({tc("x"), tc("y")}), row({tc("1"), tc("2")})})});
  EXPECT_EQ(to_text(m), "x\ty\n1\t2");
  // The separator row follows the first row even though that row is not marked as a header.
  EXPECT_EQ(to_markdown(m), "| x | y |\n| --- | --- |\n| 1 | 2 |");
  EXPECT_EQ(to_html(m),
            "<table>\n<tr>\n<td>x</td>\n<td>y</td>\n</tr>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n"
            "</table>");
}

TEST(Export, PipeTableShortRowsArePadded) {
  // The second row is the widest, so the table is 3 columns wide: the first row gets two empty
  // cells added and the last row three.
  const DocumentModel m = doc({para("before"),
                               table({row({tc("a")}), row({tc("b"), tc(""), tc("d")}), row({})}),
                               para("after")});
  EXPECT_EQ(to_markdown(m),
            "before\n\n"
            "| a |  |  |\n| --- | --- | --- |\n| b |  | d |\n|  |  |  |\n\n"
            "after");
  // Plain text does not pad: "a" stands without tabs, "b" and "d" keep the empty cell between them
  // as two tabs, and the row without cells is an empty line.
  EXPECT_EQ(to_text(m), "before\na\nb\t\td\n\nafter");
}

TEST(Export, PipeTableCellEscaping) {
  // Two paragraphs, the first with a "|" and a break; then a cell ending in an empty paragraph;
  // Markdown and HTML specials stay as they are.
  std::vector<Block> first;
  first.emplace_back(para("a|b\nc"));
  first.emplace_back(para("d"));
  std::vector<Block> trailing;
  trailing.emplace_back(para("x"));
  trailing.emplace_back(para(""));
  // A raw line feed inside a text segment is a line feed like any other.
  Paragraph raw;
  raw.runs.emplace_back();
  raw.runs.back().segments.emplace_back(TextSegment{"p\nq"});
  std::vector<Block> raw_blocks;
  raw_blocks.emplace_back(raw);
  const Table t = table({row({cell(std::move(first)), cell(std::move(trailing)),
                              cell(std::move(raw_blocks)), tc("*_<&>\\")})});
  const DocumentModel m = doc({t});
  EXPECT_EQ(to_markdown(m),
            "| a\\|b<br>c<br>d | x<br> | p<br>q | *_<&>\\ |\n| --- | --- | --- | --- |");
  EXPECT_EQ(cell_text(t.rows[0].cells[0]), "a|b\nc\nd");
  // The separator is written before each paragraph after the first, whether or not it has text, so
  // the empty second one leaves a trailing line feed.
  EXPECT_EQ(cell_text(t.rows[0].cells[1]), "x\n");
  EXPECT_EQ(escape_markdown_cell(t.rows[0].cells[1]), "x<br>");
  EXPECT_EQ(gfm_row(t.rows[0].cells),
            (std::vector<std::string>{"a\\|b<br>c<br>d", "x<br>", "p<br>q", "*_<&>\\"}));
  // In HTML the empty paragraph leaves no piece behind.
  EXPECT_EQ(to_html(m),
            "<table>\n<tr>\n<td>a|b<br>c<br>d</td>\n<td>x</td>\n<td>p<br>q</td>\n"
            "<td>*_&lt;&amp;&gt;\\</td>\n</tr>\n</table>");
}

// Each special cell triggers another condition of needs_html_table. A Restart with nothing below
// it spans one row, so it forces HTML yet gets no rowspan attribute; a lone Continue writes no
// cell and leaves its row empty.
TEST(Export, TablesNeedingHtmlInsideMarkdown) {
  std::vector<Block> with_nested;
  with_nested.emplace_back(table({row({tc("n")})}));
  struct Case {
    const char* name;
    Cell special;
    const char* cell_html;
  };
  Case cases[] = {
      {"grid span", tc("s", 2), "<td colspan=\"2\">s</td>\n"},
      {"restart", tc("s", 1, VMerge::Restart), "<td>s</td>\n"},
      {"lone continue", tc("s", 1, VMerge::Continue), ""},
      {"nested table", cell(std::move(with_nested)),
       "<td><table>\n<tr>\n<td>n</td>\n</tr>\n</table></td>\n"},
  };
  // Not const, because each special cell is moved out of its case into the table.
  for (Case& c : cases) {
    const DocumentModel m = doc({para("A"), table({row({tc("h")}), row({std::move(c.special)})}),
                                 para("B")});
    EXPECT_EQ(to_markdown(m), std::string("A\n\n<table>\n<tr>\n<td>h</td>\n</tr>\n<tr>\n") +
                                  c.cell_html + "</tr>\n</table>\n\nB")
        << c.name;
  }

  // A span of 0 counts as 1 and keeps the pipe table.
  const DocumentModel zero = doc({table({row({tc("z", 0), tc("w")})})});
  // needs_html_table asks for a span above 1, so 0 does not force HTML; column_span() then turns
  // it into 1, which writes no colspan attribute.
  EXPECT_EQ(to_markdown(zero), "| z | w |\n| --- | --- |");
  EXPECT_EQ(to_html(zero), "<table>\n<tr>\n<td>z</td>\n<td>w</td>\n</tr>\n</table>");
}

// The header flag acts row by row in HTML, so the third row has "th" cells although a plain row
// comes before it. In the pipe table that row is an ordinary one.
TEST(Export, HeaderRows) {
  const DocumentModel m = doc({table({row({tc("x"), tc("y")}, true), row({tc("1"), tc("2")}),
                                      row({tc("3"), tc("4")}, true)})});
  EXPECT_EQ(to_html(m),
            "<table>\n<tr>\n<th>x</th>\n<th>y</th>\n</tr>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n"
            "<tr>\n<th>3</th>\n<th>4</th>\n</tr>\n</table>");
  EXPECT_EQ(to_markdown(m), "| x | y |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |");
}

TEST(Export, ColspanComesBeforeRowspan) {
  // "a" and the Continue cell both start at grid column 0, which makes the rowspan 2. Both have
  // span 2, so "b" and "c" start at column 2.
  const DocumentModel m = doc({table({row({tc("a", 2, VMerge::Restart), tc("b")}),
                                      row({tc("", 2, VMerge::Continue), tc("c")})})});
  const std::string html =
      "<table>\n<tr>\n<td colspan=\"2\" rowspan=\"2\">a</td>\n<td>b</td>\n</tr>\n"
      "<tr>\n<td>c</td>\n</tr>\n</table>";
  EXPECT_EQ(to_html(m), html);
  // The merge makes Markdown use the HTML writer, and with no other block in the document the two
  // outputs are identical.
  EXPECT_EQ(to_markdown(m), html);
  // Covered cells still count in plain text.
  EXPECT_EQ(to_text(m), "a\tb\n\tc");
}

// A rowspan grows downwards while the next row has a Continue cell starting at exactly the same
// grid column, and stops at the first row that has none. Continue cells are left out of the HTML
// whether or not a Restart above reaches them.
TEST(Export, VerticalMerges) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    const char* html;
  };
  std::vector<Case> cases;
  // Rows two and three continue column 0, and the plain "e" in row four ends the run, so the span
  // is 1 + 2 = 3.
  cases.push_back({"three rows",
                   {row({tc("a", 1, VMerge::Restart), tc("b")}),
                    row({tc("", 1, VMerge::Continue), tc("c")}),
                    row({tc("", 1, VMerge::Continue), tc("d")}), row({tc("e"), tc("f")})},
                   "<table>\n<tr>\n<td rowspan=\"3\">a</td>\n<td>b</td>\n</tr>\n"
                   "<tr>\n<td>c</td>\n</tr>\n<tr>\n<td>d</td>\n</tr>\n"
                   "<tr>\n<td>e</td>\n<td>f</td>\n</tr>\n</table>"});
  // A second Restart is not a Continue: it ends the span above it and begins its own, so neither
  // cell gets a rowspan.
  cases.push_back({"restart under restart",
                   {row({tc("a", 1, VMerge::Restart)}), row({tc("b", 1, VMerge::Restart)})},
                   "<table>\n<tr>\n<td>a</td>\n</tr>\n<tr>\n<td>b</td>\n</tr>\n</table>"});
  // The row below has a span covering the column, so its next cell starts further right.
  cases.push_back({"column covered by a span below",
                   {row({tc("a"), tc("b", 1, VMerge::Restart)}),
                    row({tc("c", 2), tc("", 1, VMerge::Continue)})},
                   "<table>\n<tr>\n<td>a</td>\n<td>b</td>\n</tr>\n"
                   "<tr>\n<td colspan=\"2\">c</td>\n</tr>\n</table>"});
  // "b" starts at column 1, but the middle row ends after column 0, which breaks the run. The
  // Continue cell in the last row is therefore not counted, and it still writes nothing.
  cases.push_back({"row below too short",
                   {row({tc("a"), tc("b", 1, VMerge::Restart)}), row({tc("c")}),
                    row({tc("d"), tc("", 1, VMerge::Continue)})},
                   "<table>\n<tr>\n<td>a</td>\n<td>b</td>\n</tr>\n<tr>\n<td>c</td>\n</tr>\n"
                   "<tr>\n<td>d</td>\n</tr>\n</table>"});
  // Continue cells count for the columns of the cells after them.
  cases.push_back({"second column after a covered cell",
                   {row({tc("a", 1, VMerge::Restart), tc("b", 1, VMerge::Restart)}),
                    row({tc("", 1, VMerge::Continue), tc("", 1, VMerge::Continue)})},
                   "<table>\n<tr>\n<td rowspan=\"2\">a</td>\n<td rowspan=\"2\">b</td>\n</tr>\n"
                   "<tr>\n</tr>\n</table>"});
  for (Case& c : cases) {
    Table t;
    t.rows = std::move(c.rows);
    // The text already in the string must survive, since write_html_table appends to it.
    std::string out = "keep:";
    write_html_table(t, out);
    EXPECT_EQ(out, std::string("keep:") + c.html) << c.name;
  }
}

TEST(Export, NestedTables) {
  std::vector<Block> inner_blocks;
  inner_blocks.emplace_back(para("i1"));
  inner_blocks.emplace_back(table({row({tc("i2")})}));
  std::vector<Block> blocks;
  blocks.emplace_back(para("before"));
  blocks.emplace_back(para(""));
  blocks.emplace_back(table({row({tc("n1"), cell(std::move(inner_blocks))})}));
  blocks.emplace_back(para("after"));
  blocks.emplace_back(para("", "Heading1"));
  // Heading styles count for top-level paragraphs only, so this text must come out without a
  // heading tag, and its "#" is ordinary text.
  blocks.emplace_back(para("# not a heading", "Heading1"));
  const Table t = table({row({cell(std::move(blocks)), tc("z")})});
  const DocumentModel m = doc({t});

  // Five paragraphs give four line feeds, the two empty ones included; the nested table adds
  // neither text nor a separator.
  EXPECT_EQ(cell_text(t.rows[0].cells[0]), "before\n\nafter\n\n# not a heading");
  // The line feeds inside the cell are not replaced in plain text, so this single table row
  // spreads over several lines before the tab and "z".
  EXPECT_EQ(to_text(m), "before\n\nafter\n\n# not a heading\tz");
  // In HTML a nested table counts as a piece like a paragraph with text, so "<br>" stands on both
  // sides of it, while the two empty paragraphs add none. "after" follows the inner "</table>"
  // because the outer table's frame keeps its next block while the inner one is written.
  const std::string html =
      "<table>\n<tr>\n<td>before<br>"
      "<table>\n<tr>\n<td>n1</td>\n<td>i1<br><table>\n<tr>\n<td>i2</td>\n</tr>\n</table></td>\n"
      "</tr>\n</table>"
      "<br>after<br># not a heading</td>\n<td>z</td>\n</tr>\n</table>";
  EXPECT_EQ(to_html(m), html);
  EXPECT_EQ(to_markdown(m), html);

  // A nested table opening the cell gets no "<br>" before it.
  std::vector<Block> leading;
  leading.emplace_back(table({row({})}));
  leading.emplace_back(para("p"));
  std::string out;
  write_html_table(table({row({cell(std::move(leading))})}), out);
  EXPECT_EQ(out, "<table>\n<tr>\n<td><table>\n<tr>\n</tr>\n</table><br>p</td>\n</tr>\n</table>");
}

// Plain text writes a line for each row, so the two rows without cells give two empty lines and
// the table without rows gives none. Markdown skips both tables before starting an item, which
// leaves a single blank line between "a" and "b". HTML writes both.
TEST(Export, TablesWithoutCellsOrRows) {
  const DocumentModel m = doc({para("a"), table({row({}), row({})}), table({}), para("b")});
  EXPECT_EQ(to_text(m), "a\n\n\nb");
  EXPECT_EQ(to_markdown(m), "a\n\nb");
  EXPECT_EQ(to_html(m),
            "<p>a</p>\n<table>\n<tr>\n</tr>\n<tr>\n</tr>\n</table>\n<table>\n</table>\n<p>b</p>");
  // A trailing table is followed by nothing.
  EXPECT_EQ(to_html(doc({table({})})), "<table>\n</table>");
}

TEST(Export, DeeplyNestedTablesUseNoCallStack) {
  // Far deeper than a parsed document can be: the walk must not depend on the call stack.
  constexpr int kDepth = 20000;
  // The innermost table; the loop wraps it 19,999 times, which makes 20,000 levels.
  Table t = table({row({tc("x")})});
  for (int i = 1; i < kDepth; ++i) {
    // Moved in, never through an initializer list, which would copy the whole subtree.
    Table outer;
    outer.rows.emplace_back().cells.emplace_back().blocks.emplace_back(std::move(t));
    t = std::move(outer);
  }
  std::string expected;
  // The wrappers' openings come first and their closings last, around the one complete inner
  // table.
  for (int i = 1; i < kDepth; ++i) expected += "<table>\n<tr>\n<td>";
  expected += "<table>\n<tr>\n<td>x</td>\n</tr>\n</table>";
  for (int i = 1; i < kDepth; ++i) expected += "</td>\n</tr>\n</table>";

  std::string out;
  write_html_table(t, out);
  // Compared without EXPECT_EQ, whose line diff of texts this long would take minutes.
  EXPECT_TRUE(out == expected);
  std::vector<Block> top;
  top.emplace_back(std::move(t));
  DocumentModel m = doc(std::move(top));
  // needs_html_table stops at the first nested table it finds and does not go deeper, so this
  // check adds no recursion either.
  EXPECT_TRUE(to_markdown(m) == expected);
  // The outer cell has no paragraph of its own, so its row is one empty line.
  EXPECT_EQ(to_text(m), "");

  // The model's own destructor recurses; take it apart one level at a time.
  Table rest = std::move(*m.blocks[0].table());
  m.blocks.clear();
  while (!rest.rows.empty()) {
    std::vector<Block>& blocks = rest.rows[0].cells[0].blocks;
    Table next;
    // The inner table has to leave its block before blocks.clear(), or clearing would destroy the
    // whole remaining subtree recursively. At the innermost level the block is a paragraph, so
    // next stays empty and the loop ends.
    if (!blocks.empty() && blocks[0].table() != nullptr) next = std::move(*blocks[0].table());
    blocks.clear();
    rest = std::move(next);
  }
}

// Numbers from 0 to 255 are clamped to 1..6, so 0 gives 1 and 255 gives 6, but 256 is refused
// outright. Leading zeros do no harm because the value is tested, not the digit count. One "+" is
// skipped and a second is not a digit. "Title" must be the whole style, so "Title1" gives nothing.
TEST(Export, HeadingLevel) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"Title", 1},
      {"TITLE", 1},
      {"  title\t", 1},
      {"\xE3\x80\x80Title\xC2\xA0", 1},
      {"Heading1", 1},
      {"heading 2", 2},
      {"HEADING 3", 3},
      {"Heading +4", 4},
      {"Heading 5 ", 5},
      {"\xE6\xA0\x87\xE9\xA2\x98 2", 2},
      {"\xE6\xA0\x87\xE9\xA2\x98" "3", 3},
      {"Heading0", 1},
      {"Heading 7", 6},
      {"Heading 10", 6},
      {"Heading 007", 6},
      {"Heading 255", 6},
      {"Heading 0000000000002", 2},
      {"Heading", std::nullopt},
      {"Heading X", std::nullopt},
      {"Heading -1", std::nullopt},
      {"Heading +", std::nullopt},
      {"Heading ++1", std::nullopt},
      {"Heading 1 2", std::nullopt},
      {"Heading 256", std::nullopt},
      {"Heading 99999999999999999999", std::nullopt},
      {"Heading\xEF\xBC\x91", std::nullopt},  // a full-width digit is not an ASCII digit
      {"Title1", std::nullopt},
      {"Subtitle", std::nullopt},
      {"Headings", std::nullopt},
      {"MyHeading1", std::nullopt},
      {"\xE6\xA0\x87\xE9\xA2\x98", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, level] : cases) EXPECT_EQ(heading_level(id), level) << id;
  // A paragraph without a style takes this path.
  EXPECT_EQ(heading_level(std::nullopt), std::nullopt);
}

TEST(Export, EscapeHtml) {
  // The tab, the carriage return and the two bytes of the last character have no entry in the
  // escape table, so they are copied unchanged.
  EXPECT_EQ(escape_html("a\nb\"c&d'e<f>g\th\ri\xC3\xA9"),
            "a<br>b&quot;c&amp;d&#39;e&lt;f&gt;g\th\ri\xC3\xA9");
  EXPECT_EQ(escape_html(""), "");
  // Replacements go straight to the output and are not scanned again, so the "&" in "&amp;" is not
  // escaped a second time.
  EXPECT_EQ(escape_html("&&"), "&amp;&amp;");
}

TEST(Export, TextHelpers) {
  // gtest's Test::Run hides the model type inside test bodies.
  doc_core::Run r = run("a\tb\nc");
  r.segments.emplace_back(BreakSegment{BreakType::Page});
  // The picture and the hyperlink must leave no trace in the text, as run_text reads the segments
  // alone.
  Picture picture;
  picture.rel_id = "rId1";
  r.pictures.push_back(picture);
  r.hyperlink = "https://example.com";
  EXPECT_EQ(run_text(r), "a\tb\nc\n");
  EXPECT_EQ(run_text(doc_core::Run{}), "");

  const std::vector<doc_core::Run> runs = {run("x"), doc_core::Run{}, run("y\tz")};
  std::string text = "start:";
  append_run_texts(runs, text);
  // Appended after the existing text with nothing between the runs; the run without segments adds
  // nothing.
  EXPECT_EQ(text, "start:xy\tz");

  const std::vector<Block> blocks = {para("one"), table({row({tc("hidden")})}), para(""),
                                     para("two")};
  // The empty paragraph keeps its place as an empty string, while the table leaves no entry, so
  // positions here do not match those of the blocks.
  EXPECT_EQ(paragraph_texts(blocks), (std::vector<std::string>{"one", "", "two"}));
}

TEST(Export, RowSpanGrid) {
  const std::vector<Row> rows = {
      row({tc("a", 2), tc("b", 0), tc("c", 3), tc("d")}),
      row({tc("", 2, VMerge::Continue), tc("e")}),
      row({}),
      row({tc("f", 4'294'967'295u), tc("g", 4'294'967'295u), tc("h")}),
  };
  // In the first row "b" starts at 2 and its span of 0 counts as 1, so "c" starts at 3 and "d" at
  // 3 + 3 = 6. Continue cells take up columns too, and a row without cells keeps an empty entry so
  // that grid and table rows share their indexes. The last row's sum exceeds 32 bits and must not
  // wrap.
  EXPECT_EQ(row_span_grid(rows),
            (std::vector<std::vector<std::uint64_t>>{
                {0, 2, 3, 6}, {0, 2}, {}, {0, 4'294'967'295u, 8'589'934'590u}}));
}

}  // namespace
}  // namespace tavrel::doc_core::exports
