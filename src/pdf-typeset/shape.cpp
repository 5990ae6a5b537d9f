// Run shaping and line breaking: one glyph per character, no ligatures or kerning, left to
// right. Each paragraph is shaped and broken once; fonts are resolved once per run and the
// per-character fallbacks come from the typesetter's caches.
#include <cmath>
#include <string_view>

#include "base/utf8.hpp"
#include "pdf-typeset/flow.hpp"

namespace tavrel::pdf_typeset::flow {
namespace {

constexpr double kEpsilon = 1e-6;

bool is_space_character(char32_t c) {
  return c == 0x20 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F;
}

// Scripts written without spaces between words: a line may break before and after each.
bool is_break_anywhere(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool same_background(const std::optional<FlowColor>& a, const std::optional<FlowColor>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool same_link(const std::shared_ptr<const std::string>& a,
               const std::shared_ptr<const std::string>& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

Fragment styled(const FlowRun& run, const std::shared_ptr<const std::string>& link) {
  Fragment f;
  f.background = run.background;
  f.size = run.size;
  f.color = run.color;
  f.link = link;
  f.underline = run.underline;
  f.strike = run.strike;
  return f;
}

struct LineBuilder {
  std::vector<LayoutLine> lines;
  std::vector<Fragment> current;
  double w = 0;
  double first_width;
  double rest_width;

  double limit() const { return lines.empty() ? first_width : rest_width; }

  void trim() {
    while (!current.empty() && current.back().whitespace) {
      w -= current.back().advance;
      current.pop_back();
    }
  }
  // Ends the line when anything but whitespace is on it; a line of whitespace only is dropped.
  void wrap() {
    trim();
    if (!current.empty()) lines.push_back({std::move(current), w, false});
    current.clear();
    w = 0;
  }
  void force() {
    trim();
    lines.push_back({std::move(current), w, true});
    current.clear();
    w = 0;
  }
};

}  // namespace

double char_advance(const FaceTable& faces, std::uint32_t slot, char32_t ch, double size) {
  const std::uint16_t glyph = faces.glyph_id(slot, ch);
  const auto& widths = faces.slot(slot).font.widths;
  if (glyph >= widths.size()) return 0;
  return widths[glyph] * size / 1000.0;
}

void push_fragment(std::vector<Fragment>& list, const Fragment& f) {
  if (!f.whitespace && !list.empty()) {
    Fragment& last = list.back();
    if (!last.whitespace && !last.ends_item && last.face == f.face &&
        std::fabs(last.size - f.size) < kEpsilon && last.color == f.color &&
        last.underline == f.underline && last.strike == f.strike &&
        same_background(last.background, f.background) && same_link(last.link, f.link)) {
      last.text += f.text;
      last.advance += f.advance;
      return;
    }
  }
  list.push_back(f);
}

std::vector<ShapedPiece> shape_runs(Typesetter& typesetter, std::span<const FlowRun> runs) {
  std::vector<ShapedPiece> pieces;
  for (const FlowRun& run : runs) {
    if (!(run.size > 0) || !std::isfinite(run.size)) continue;
    const ResolvedFace font = typesetter.resolve_font(run);
    std::shared_ptr<const std::string> link;
    if (run.link) link = std::make_shared<const std::string>(*run.link);

    ShapedPiece::Text word;
    const auto flush_word = [&] {
      if (word.fragments.empty()) return;
      pieces.emplace_back(std::move(word));
      word = {};
    };

    const std::string_view text = run.text;
    for (std::size_t i = 0; i < text.size();) {
      const auto cp = base::decode_code_point(text, i);
      i += cp.length;
      const char32_t c = cp.value;
      if (c == U'\t') {
        flush_word();
        Fragment f = styled(run, nullptr);
        f.face = static_cast<std::uint32_t>(typesetter.fallback_face(font, U' '));
        f.whitespace = f.ends_item = f.tab = true;
        pieces.emplace_back(ShapedPiece::Tab{std::move(f)});
      } else if (c == U'\n') {
        flush_word();
        pieces.emplace_back(ShapedPiece::Break{});
      } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        continue;
      } else if (is_space_character(c)) {
        flush_word();
        Fragment f = styled(run, link);
        f.face = static_cast<std::uint32_t>(typesetter.fallback_face(font, U' '));
        f.text = " ";
        f.advance = char_advance(typesetter.faces(), f.face, U' ', run.size);
        f.whitespace = true;
        pieces.emplace_back(ShapedPiece::Space{std::move(f)});
      } else {
        Fragment f = styled(run, link);
        f.face = static_cast<std::uint32_t>(typesetter.fallback_face(font, c));
        base::append_utf8(f.text, c);
        f.advance = char_advance(typesetter.faces(), f.face, c, run.size);
        if (is_break_anywhere(c)) {
          flush_word();
          ShapedPiece::Text single;
          single.width = f.advance;
          single.fragments.push_back(std::move(f));
          pieces.emplace_back(std::move(single));
        } else {
          word.width += f.advance;
          push_fragment(word.fragments, f);
        }
      }
    }
    flush_word();
  }
  return pieces;
}

std::vector<LayoutLine> break_lines(const FaceTable& faces, std::span<const ShapedPiece> pieces,
                                    double first_width, double rest_width, double tab_interval) {
  const double interval =
      tab_interval > 0 && std::isfinite(tab_interval) ? tab_interval : 36.0;
  LineBuilder b{{}, {}, 0, first_width, rest_width};
  for (const ShapedPiece& piece : pieces) {
    if (const auto* word = std::get_if<ShapedPiece::Text>(&piece.value)) {
      if (!b.current.empty() && b.w + word->width > b.limit() + kEpsilon) b.wrap();
      if (word->width > b.limit() + kEpsilon) {
        for (const Fragment& f : word->fragments) {
          const std::string_view text = f.text;
          Fragment one = f;  // copied once per fragment, not once per character
          one.text.clear();
          for (std::size_t i = 0; i < text.size();) {
            const auto cp = base::decode_code_point(text, i);
            const double advance = char_advance(faces, f.face, cp.value, f.size);
            if (!b.current.empty() && b.w + advance > b.limit() + kEpsilon) b.wrap();
            one.text.assign(text.substr(i, cp.length));
            one.advance = advance;
            push_fragment(b.current, one);
            b.w += advance;
            i += cp.length;
          }
        }
      } else {
        for (const Fragment& f : word->fragments) push_fragment(b.current, f);
        b.w += word->width;
      }
    } else if (const auto* space = std::get_if<ShapedPiece::Space>(&piece.value)) {
      b.current.push_back(space->fragment);
      b.w += space->fragment.advance;
    } else if (const auto* tab = std::get_if<ShapedPiece::Tab>(&piece.value)) {
      Fragment f = tab->fragment;
      f.advance = std::max((std::floor(b.w / interval) + 1) * interval - b.w, 0.0);
      b.w += f.advance;
      b.current.push_back(std::move(f));
    } else {
      b.force();
    }
  }
  if (!b.current.empty()) b.wrap();
  return std::move(b.lines);
}

}  // namespace tavrel::pdf_typeset::flow
