/*
 * Works out the label in front of a numbered paragraph. A num id leads to its overrides first and
 * then to the abstract definition it names, which gives the level's format, text pattern and start
 * value. The caller owns the counters and passes them to each numbering_label call, so calls must
 * follow document order: each one advances its level and drops the deeper ones. The pattern is
 * then expanded, with counters written as decimals, letters or Roman numerals.
 */
#include "doc-core/numbering.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace tavrel::doc_core {

namespace {

constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

std::string decimal(std::int64_t value) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;  // 24 characters always hold a 64-bit value
  return std::string(buf.data(), end);
}

// Replacement for a private-use character U+F000..U+F0FF, as symbol fonts place their bullets
// there; only the low byte matters.
std::string_view symbol_bullet(unsigned low) {
  switch (low) {
    case 0x6F: return "o";
    case 0x76: return "\xE2\x9D\x96";  // U+2756
    case 0xA7: return "\xE2\x96\xAA";  // U+25AA
    case 0xD8: return "\xE2\x9E\xA2";  // U+27A2
    case 0xFC: return "\xE2\x9C\x93";  // U+2713
    default: return kBullet;
  }
}

// Null means no override for this level. A found override may still lack a level or a start value,
// so callers test each separately.
const LevelOverride* find_override(const Num& num, std::uint32_t ilvl) {
  auto it = num.overrides.find(ilvl);
  return it == num.overrides.end() ? nullptr : &it->second;
}

}  // namespace

// An override's own level wins over the abstract one. The result points into numbering, so it
// holds only while that level stays in place; null means the id or level is unknown.
const NumLevel* find_num_level(const Numbering& numbering, std::uint32_t num_id, std::uint32_t ilvl) {
  auto num = numbering.nums.find(num_id);
  if (num == numbering.nums.end()) return nullptr;
  if (const LevelOverride* o = find_override(num->second, ilvl); o && o->level) return &*o->level;
  auto abstract = numbering.abstract_nums.find(num->second.abstract_num_id);
  if (abstract == numbering.abstract_nums.end()) return nullptr;
  auto level = abstract->second.levels.find(ilvl);
  if (level == abstract->second.levels.end()) return nullptr;
  return &level->second;
}

std::int64_t level_start(const Numbering& numbering, std::uint32_t num_id, std::uint32_t ilvl) {
  auto num = numbering.nums.find(num_id);
  if (num == numbering.nums.end()) return 1;
  if (const LevelOverride* o = find_override(num->second, ilvl)) {
    // An explicit start wins even when the override also brings a level with its own start.
    if (o->start_override) return *o->start_override;
    // An override that brings its own level replaces the abstract level entirely.
    if (o->level) return o->level->start.value_or(1);
  }
  auto abstract = numbering.abstract_nums.find(num->second.abstract_num_id);
  if (abstract == numbering.abstract_nums.end()) return 1;
  auto level = abstract->second.levels.find(ilvl);
  if (level == abstract->second.levels.end()) return 1;
  return level->second.start.value_or(1);
}

// Letters repeat instead of counting in base 26: 26 is "z", 27 is "aa", 28 is "bb" and 53 is
// "aaa". Values below 1 have no letter form and come out as decimals.
std::string to_letters(std::int64_t value, bool upper) {
  if (value < 1) return decimal(value);
  const std::int64_t zero_based = value - 1;  // no overflow: value >= 1
  const std::int64_t repeat = zero_based / 26 + 1;
  // Bounds the string built below, since the repeat count grows with the value.
  if (repeat > static_cast<std::int64_t>(kMaxCounterTextLength)) return decimal(value);
  const char letter = static_cast<char>((upper ? 'A' : 'a') + zero_based % 26);
  return std::string(static_cast<std::size_t>(repeat), letter);
}

// Takes the largest pair that still fits, over and over. The subtractive pairs sit in the table in
// descending order, so 1994 gives m, cm, xc, iv: "mcmxciv".
std::string to_roman(std::int64_t value, bool upper) {
  if (value < 1) return decimal(value);
  static constexpr std::pair<std::int64_t, std::string_view> kPairs[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  // The thousands are one "m" each; what follows them is at most 12 characters (dccclxxxviii).
  if (value / 1000 > static_cast<std::int64_t>(kMaxCounterTextLength)) return decimal(value);
  std::string out;
  std::int64_t rest = value;
  for (const auto& [number, letters] : kPairs) {
    while (rest >= number) {
      out += letters;
      rest -= number;
    }
  }
  // The check before the loop counted only the thousands; the letters after them can still push
  // the text over the limit.
  if (out.size() > kMaxCounterTextLength) return decimal(value);
  if (upper) {
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string format_counter(NumFmt format, std::int64_t value) {
  switch (format) {
    case NumFmt::LowerLetter: return to_letters(value, false);
    case NumFmt::UpperLetter: return to_letters(value, true);
    case NumFmt::LowerRoman: return to_roman(value, false);
    case NumFmt::UpperRoman: return to_roman(value, true);
    case NumFmt::Bullet: return std::string(kBullet);
    case NumFmt::None: return {};
    case NumFmt::Decimal: break;
  }
  // Decimal leaves the switch to end here.
  return decimal(value);
}

std::optional<std::string> numbering_label(NumberingCounters& counters, const Numbering& numbering,
                                           std::uint32_t num_id, std::uint32_t ilvl) {
  // Id 0 means no numbering. This and the lookup below return before any counter is touched.
  if (num_id == 0) return std::nullopt;
  const NumLevel* level = find_num_level(numbering, num_id, ilvl);
  if (!level) return std::nullopt;

  // Counters are kept per num id, so two ids that use the same abstract definition count
  // separately.
  auto& levels = counters[num_id];
  std::int64_t value = 0;
  if (auto it = levels.find(ilvl); it != levels.end()) {
    // Wraps from the largest value to the smallest; done unsigned, where wrapping is defined.
    value = static_cast<std::int64_t>(static_cast<std::uint64_t>(it->second) + 1u);
    it->second = value;
  } else {
    // The first use shows the start value itself; only later uses add one.
    value = level_start(numbering, num_id, ilvl);
    levels.emplace(ilvl, value);
  }
  // Restarts the deeper levels. After 1, 1.1, 1.2, a new level 0 item becomes 2 and the next level
  // 1 item begins at its start value again. This relies on the map being ordered by level.
  levels.erase(levels.upper_bound(ilvl), levels.end());

  std::string label;
  // Without a pattern the label is the counter and a dot, such as "3."; bullets and None get no
  // dot.
  if (!level->lvl_text) {
    if (level->num_fmt == NumFmt::Bullet) return std::string(kBullet);
    if (level->num_fmt == NumFmt::None) return std::nullopt;
    label = format_counter(level->num_fmt, value);
    label += '.';
    return label;
  }

  const std::string_view text = *level->lvl_text;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
        // Placeholders are one-based and levels zero-based: with level 0 at 2 and level 1 at 3,
        // both decimal, "%1.%2" gives "2.3".
        const auto k = static_cast<std::uint32_t>(text[i + 1] - '1');
        auto counter = levels.find(k);
        // A level with no counter yet shows its start value, but nothing is stored, so its first
        // real item still gets that number.
        const std::int64_t shown =
            counter != levels.end() ? counter->second : level_start(numbering, num_id, k);
        // Each placeholder uses the format of the level it names, not that of the paragraph's
        // level.
        const NumLevel* shown_level = find_num_level(numbering, num_id, k);
        label += format_counter(shown_level ? shown_level->num_fmt : NumFmt::Decimal, shown);
        i += 2;
      } else if (i + 1 < text.size() && text[i + 1] == '%') {
        label += '%';
        i += 2;
      } else {
        // A stray percent sign is kept, and only that byte is consumed, so the next one is handled
        // as usual.
        label += '%';
        i += 1;
      }
      continue;
    }
    // U+F000..U+F0FF is EF 80 80 .. EF 83 BF in UTF-8.
    if (c == 0xEF && i + 2 < text.size()) {
      const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
      const unsigned char b2 = static_cast<unsigned char>(text[i + 2]);
      if (b1 >= 0x80 && b1 <= 0x83 && b2 >= 0x80 && b2 <= 0xBF) {
        // The two low bits of b1 and six of b2 form the low byte: EF 82 A7 gives 0x80 | 0x27 =
        // 0xA7.
        label += symbol_bullet(((b1 & 0x03u) << 6) | (b2 & 0x3Fu));
        i += 3;
        continue;
      }
    }
    // Other bytes are copied one at a time, which leaves multi-byte UTF-8 characters intact.
    label += static_cast<char>(c);
    i += 1;
  }
  // An empty pattern, or one whose placeholders all have format None, gives no label, though the
  // counter has already advanced.
  if (label.empty()) return std::nullopt;
  return label;
}

}  // namespace tavrel::doc_core
