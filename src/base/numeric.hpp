// Checked narrowing and saturating conversions. An out-of-range float-to-integer cast is
// undefined behaviour, and a bare integer cast silently wraps; every conversion of a value that
// came from outside goes through one of these instead.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <utility>

namespace tavrel::base {

// Float to integer, truncating towards zero; NaN gives 0 and values beyond the range give its
// ends.
template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F f) {
  if (f != f) return 0;
  constexpr I lo = std::numeric_limits<I>::min();
  constexpr I hi = std::numeric_limits<I>::max();
  if (f <= static_cast<F>(lo)) return lo;
  // static_cast<F>(hi) rounds up for the wider integer types, so >= catches the edge.
  if (f >= static_cast<F>(hi)) return hi;
  return static_cast<I>(f);
}

// The nearest integer, halves away from zero, saturated as saturate_cast.
template <std::integral I, std::floating_point F>
I round_saturate(F f) {
  return saturate_cast<I>(std::round(f));
}

// Integer to integer: the same value, or nothing when the target type cannot hold it.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_narrow(From v) {
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

// Integer to integer, clamped into the target type's range.
template <std::integral To, std::integral From>
constexpr To saturate_narrow(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// Unsigned sums and products that stop at the type's maximum instead of wrapping: sizes and
// offsets computed from outside values then fail the limit checks that follow them.
template <std::unsigned_integral U>
constexpr U saturating_add(U a, U b) {
  return a > std::numeric_limits<U>::max() - b ? std::numeric_limits<U>::max() : static_cast<U>(a + b);
}

template <std::unsigned_integral U>
constexpr U saturating_mul(U a, U b) {
  if (a != 0 && b > std::numeric_limits<U>::max() / a) return std::numeric_limits<U>::max();
  return static_cast<U>(a * b);
}

}  // namespace tavrel::base
