#include "doc-render/testing/dump.hpp"

#include <charconv>
#include <cmath>

namespace tavrel::doc_render::testing {
namespace {

using pdf_typeset::FlowBlock;

std::string num(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  (void)ec;
  std::string s(buf, end);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string color(const pdf_typeset::FlowColor& c) {
  return num(c.r) + "," + num(c.g) + "," + num(c.b);
}

std::string pad(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

constexpr const char* kSpacing[] = {"multiple", "exact", "at-least"};
constexpr const char* kAlign[] = {"left", "center", "right", "justify"};
constexpr const char* kVAlign[] = {"top", "center", "bottom"};

void paragraph(const pdf_typeset::FlowParagraph& p, int depth, std::string& out) {
  out += pad(depth) + "paragraph " + kSpacing[static_cast<int>(p.line_spacing.kind)] + " " +
         num(p.line_spacing.value) + " space " + num(p.space_before) + " " + num(p.space_after) +
         " indent " + num(p.indent_left) + " " + num(p.indent_right) + " " + num(p.indent_first) +
         " " + kAlign[static_cast<int>(p.align)] + "\n";
  if (p.label) {
    out += pad(depth + 1) + "label " + quoted(p.label->text) + " gap " + num(p.label_gap);
    if (p.label->font) out += " font " + quoted(*p.label->font);
    if (p.label->size_percent) out += " size% " + num(*p.label->size_percent);
    out += "\n";
  }
  for (const auto& r : p.runs) {
    out += pad(depth + 1) + "run " + quoted(r.family) + " " + num(r.size) + " " + color(r.color);
    if (r.bold) out += " bold";
    if (r.italic) out += " italic";
    if (r.underline) out += " underline";
    if (r.strike) out += " strike";
    if (r.background) out += " background " + color(*r.background);
    if (r.link) out += " link " + quoted(*r.link);
    out += " " + quoted(r.text) + "\n";
  }
}

void border(const char* side, const std::optional<pdf_typeset::CellBorder>& b, std::string& out) {
  if (b) out += std::string(" ") + side + " " + num(b->width) + "/" + color(b->color);
}

void blocks_to(std::span<const FlowBlock> blocks, int depth, std::string& out);

void table(const pdf_typeset::FlowTable& t, int depth, std::string& out) {
  out += pad(depth) + "table";
  for (const auto& c : t.columns)
    out += std::string(c.auto_width ? " auto:" : " fixed:") + num(c.width);
  out += "\n";
  for (const auto& row : t.rows) {
    out += pad(depth + 1) + "row";
    if (row.height) out += " height " + num(*row.height);
    out += "\n";
    for (const auto& cell : row.cells) {
      out += pad(depth + 2) + "cell padding " + num(cell.padding) + " " +
             kVAlign[static_cast<int>(cell.v_align)];
      if (cell.shading) out += " shading " + color(*cell.shading);
      border("top", cell.border_top, out);
      border("right", cell.border_right, out);
      border("bottom", cell.border_bottom, out);
      border("left", cell.border_left, out);
      out += "\n";
      blocks_to(cell.blocks, depth + 3, out);
    }
  }
}

void blocks_to(std::span<const FlowBlock> blocks, int depth, std::string& out) {
  for (const auto& block : blocks) {
    if (const auto* p = block.paragraph()) {
      paragraph(*p, depth, out);
    } else if (const auto* t = block.table()) {
      table(*t, depth, out);
    } else if (const auto* i = block.image()) {
      out += pad(depth) + "image " + num(i->width) + "x" + num(i->height) + " bytes " +
             std::to_string(i->data.size());
      if (i->crop) {
        out += " crop " + num(i->crop->left) + "," + num(i->crop->top) + "," + num(i->crop->right) +
               "," + num(i->crop->bottom);
      }
      out += "\n";
    } else {
      out += pad(depth) + "page-break\n";
    }
  }
}

void texts_to(std::span<const FlowBlock> blocks, std::vector<std::string>& out) {
  for (const auto& block : blocks) {
    if (const auto* p = block.paragraph()) {
      std::string text;
      for (const auto& r : p->runs) text += r.text;
      out.push_back(std::move(text));
    } else if (const auto* t = block.table()) {
      for (const auto& row : t->rows) {
        for (const auto& cell : row.cells) texts_to(cell.blocks, out);
      }
    }
  }
}

}  // namespace

std::string dump_blocks(std::span<const FlowBlock> blocks, int depth) {
  std::string out;
  blocks_to(blocks, depth, out);
  return out;
}

std::string dump_sections(std::span<const MappedSection> sections) {
  std::string out;
  for (const auto& s : sections) {
    const auto& g = s.geometry;
    out += "section " + num(g.width) + "x" + num(g.height) + " margins " + num(g.margin_top) + " " +
           num(g.margin_right) + " " + num(g.margin_bottom) + " " + num(g.margin_left) + "\n";
    blocks_to(s.blocks, 1, out);
    for (const auto& f : s.floats) {
      out += "  float " + num(f.x) + "," + num(f.y) + " " + num(f.width) + "x" + num(f.height) +
             (f.behind_text ? " behind" : "") + " bytes " + std::to_string(f.data.size()) + "\n";
    }
  }
  return out;
}

std::string dump_warnings(std::span<const RenderWarning> warnings) {
  std::string out;
  for (const auto& w : warnings) out += std::string(w.kind()) + ": " + w.message() + "\n";
  return out;
}

std::vector<std::string> paragraph_texts(std::span<const FlowBlock> blocks) {
  std::vector<std::string> out;
  texts_to(blocks, out);
  return out;
}

}  // namespace tavrel::doc_render::testing
