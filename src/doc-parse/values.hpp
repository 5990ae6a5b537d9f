// Number and text helpers shared by the part readers: one floating-point grammar (so every
// reader agrees on what a number is), Unicode white-space trimming and saturating float-to-integer
// conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrel::doc_parse {

// Whether the words inf, infinity and nan (any ASCII case, optionally signed) count as numbers.
enum class FloatWords : bool { Rejected, Accepted };

// Decimal floating point: an optional '+' or '-', then digits with an optional fraction
// ("12", "12.", ".5", "12.5"), then an optional exponent ('e' or 'E', an optional sign, one or
// more digits). Nothing else: no white space, no hexadecimal form, no "nan(...)". The value is
// rounded to the nearest representable one; a magnitude beyond the type's range gives an
// infinity, a tiny one gives zero (callers that need a finite value check for it).
std::optional<double> parse_float64(std::string_view text,
                                    FloatWords words = FloatWords::Rejected);
std::optional<float> parse_float32(std::string_view text,
                                   FloatWords words = FloatWords::Rejected);

// Removes Unicode White_Space code points (UTF-8) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// Rounds to the nearest integer, halves away from zero, saturating at the signed 64-bit range;
// NaN gives 0.
std::int64_t saturating_round_to_i64(double value);

}  // namespace tavrel::doc_parse
