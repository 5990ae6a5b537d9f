#include "doc-parse/values.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace tavrel::doc_parse {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// What the grammar check learned about a decimal number.
struct DecimalShape {
  bool negative = false;
  bool all_zero = true;  // every mantissa digit is 0
  // Decimal exponent of the leading non-zero digit (value ~ 10^magnitude), saturated; only
  // meaningful when !all_zero.
  std::int64_t magnitude = 0;
};

// Checks the decimal grammar over the whole text.
std::optional<DecimalShape> check_decimal(std::string_view s) {
  DecimalShape shape;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    shape.negative = s[i] == '-';
    ++i;
  }
  std::size_t int_digits = 0;
  std::int64_t lead = 0;  // position of the first non-zero digit relative to the point
  bool seen_nonzero = false;
  while (i < s.size() && is_digit(s[i])) {
    if (seen_nonzero) {
      ++lead;
    } else if (s[i] != '0') {
      seen_nonzero = true;
      lead = 0;
    }
    ++int_digits;
    ++i;
  }
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (!seen_nonzero) {
        if (s[i] != '0') {
          seen_nonzero = true;
          lead = -(zeros + 1);
        } else {
          ++zeros;
        }
      }
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    constexpr std::int64_t kCap = 1'000'000'000;  // far beyond any float range
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < kCap) exponent = exponent * 10 + (s[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  shape.all_zero = !seen_nonzero;
  shape.magnitude = lead + exponent;
  return shape;
}

template <typename F>
std::optional<F> parse_float(std::string_view text, FloatWords words) {
  if (words == FloatWords::Accepted) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
      return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    }
    if (equals_ignore_case(body, "nan")) return std::numeric_limits<F>::quiet_NaN();
  }
  std::optional<DecimalShape> shape = check_decimal(text);
  if (!shape) return std::nullopt;
  // from_chars does not take a leading '+'; the grammar has been checked, so only the sign
  // needs removing.
  std::string_view body = text;
  if (body[0] == '+') body.remove_prefix(1);
  F value{};
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for the type: round as IEEE arithmetic would.
    bool overflow = !shape->all_zero && shape->magnitude > 0;
    F magnitude = overflow ? std::numeric_limits<F>::infinity() : F{0};
    return shape->negative ? -magnitude : magnitude;
  }
  if (ec != std::errc{} || ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

// Length of the Unicode White_Space code point that starts (front) or ends (back) the text.
constexpr std::string_view kMultiByteSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\x09' && c <= '\x0D'); }

std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.front())) return 1;
  for (std::string_view m : kMultiByteSpaces) {
    if (s.starts_with(m)) return m.size();
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.back())) return 1;
  for (std::string_view m : kMultiByteSpaces) {
    if (s.ends_with(m)) return m.size();
  }
  return 0;
}

}  // namespace

std::optional<double> parse_float64(std::string_view text, FloatWords words) {
  return parse_float<double>(text, words);
}

std::optional<float> parse_float32(std::string_view text, FloatWords words) {
  return parse_float<float>(text, words);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::int64_t saturating_round_to_i64(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace tavrel::doc_parse
