// The text of numbers and colour operators in page content. Content streams use a shorter form
// than the object serializer (at most four decimals, integral values without a point) because
// they are written once per drawn item and read by every viewer on every repaint.
#pragma once

#include <string>

namespace tavrel::pdf_edit {

// "0" for a value that is not finite; an integral value below 1e15 in magnitude without a point
// ("-0.0" gives "0"); anything else rounded to four decimals, trailing zeros and a bare point
// removed (so -0.00001 gives "-0").
std::string fmt_number(double value);

// "r g b rg" and "r g b RG", each component clamped to 0..1 first (NaN passes and becomes "0").
std::string fill_color_op(double r, double g, double b);
std::string stroke_color_op(double r, double g, double b);

}  // namespace tavrel::pdf_edit
