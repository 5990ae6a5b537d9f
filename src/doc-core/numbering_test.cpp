#include "doc-core/numbering.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavrel::doc_core {
namespace {

NumLevel level(NumFmt fmt, std::optional<std::string> text = std::nullopt,
               std::optional<std::int64_t> start = std::nullopt) {
  NumLevel l;
  l.num_fmt = fmt;
  l.lvl_text = std::move(text);
  l.start = start;
  return l;
}

// One abstract definition (id 10) used by instance 1, with the given levels.
Numbering one_list(std::map<std::uint32_t, NumLevel> levels) {
  Numbering n;
  n.abstract_nums[10].levels = std::move(levels);
  n.nums[1].abstract_num_id = 10;
  return n;
}

// Labels for a sequence of levels of instance 1, "-" standing for no label.
std::vector<std::string> labels(const Numbering& n, std::initializer_list<std::uint32_t> levels,
                                NumberingCounters* shared = nullptr) {
  NumberingCounters own;
  NumberingCounters& counters = shared ? *shared : own;
  std::vector<std::string> out;
  for (std::uint32_t ilvl : levels) out.push_back(numbering_label(counters, n, 1, ilvl).value_or("-"));
  return out;
}

using Labels = std::vector<std::string>;

const std::map<std::uint32_t, NumLevel> kOutline = {
    {0, level(NumFmt::Decimal, "%1.")}, {1, level(NumFmt::Decimal, "%1.%2.")}};

TEST(NumberingLabel, MissingIdsLeaveCountersAlone) {
  Numbering n = one_list({{0, level(NumFmt::Decimal)}});
  n.nums[0].abstract_num_id = 10;  // even when id 0 exists, it gives no label
  n.nums[2].abstract_num_id = 99;  // no such abstract definition
  NumberingCounters counters;
  EXPECT_FALSE(numbering_label(counters, n, 0, 0));
  EXPECT_FALSE(numbering_label(counters, n, 7, 0));
  EXPECT_FALSE(numbering_label(counters, n, 2, 0));
  EXPECT_FALSE(numbering_label(counters, n, 1, 9));
  EXPECT_TRUE(counters.empty());
  EXPECT_EQ(find_num_level(n, 0, 0), &n.abstract_nums[10].levels[0]);
}

TEST(NumberingLabel, Sequences) {
  EXPECT_EQ(labels(one_list({{0, level(NumFmt::Decimal, {}, 5)}}), {0, 0}), (Labels{"5.", "6."}));
  EXPECT_EQ(labels(one_list(kOutline), {0, 1, 0, 1}), (Labels{"1.", "1.1.", "2.", "2.1."}));
  // Starting at level 1: level 0 shows its start without storing it.
  EXPECT_EQ(labels(one_list(kOutline), {1, 1, 0, 1}), (Labels{"1.1.", "1.2.", "1.", "1.1."}));
  // A deeper placeholder shows the start of its level; lvlRestart is not consulted.
  auto deep = kOutline;
  deep[0] = level(NumFmt::UpperRoman, "%1-%2", 3);
  deep[1].num_fmt = NumFmt::LowerLetter;
  EXPECT_EQ(labels(one_list(deep), {0, 1, 1, 0}), (Labels{"III-a", "III.a.", "III.b.", "IV-a"}));
  // Level 2 has no definition: its placeholder is decimal from 1.
  EXPECT_EQ(labels(one_list({{0, level(NumFmt::Decimal, "%3.%1")}}), {0}), (Labels{"1.1"}));
}

TEST(NumberingLabel, StartOverrideOnEveryRestart) {
  Numbering n = one_list({{0, level(NumFmt::Decimal, "%1.")}, {1, level(NumFmt::Decimal, "%2)")}});
  n.nums[1].overrides[1].start_override = 3;
  EXPECT_EQ(labels(n, {0, 1, 1, 0, 1}), (Labels{"1.", "3)", "4)", "2.", "3)"}));
}

TEST(NumberingLabel, OverrideLevels) {
  Numbering n = one_list(kOutline);
  n.abstract_nums[10].levels[0].start = 7;
  LevelOverride o;
  o.level = level(NumFmt::LowerRoman, "(%1)");
  n.nums[1].overrides[0] = o;  // its own level: the abstract start is not consulted
  EXPECT_EQ(level_start(n, 1, 0), 1);
  EXPECT_EQ(labels(n, {0, 1, 0}), (Labels{"(i)", "i.1.", "(ii)"}));
  n.nums[1].overrides[0].level->start = 4;
  EXPECT_EQ(level_start(n, 1, 0), 4);
  n.nums[1].overrides[0].start_override = 9;
  EXPECT_EQ(level_start(n, 1, 0), 9);
  // An override without a level keeps the abstract level.
  n.nums[1].overrides[0].level.reset();
  EXPECT_EQ(find_num_level(n, 1, 0), &n.abstract_nums[10].levels[0]);
  EXPECT_EQ(level_start(n, 1, 5), 1);
  EXPECT_EQ(level_start(n, 42, 0), 1);
}

TEST(NumberingLabel, InstancesCountSeparately) {
  Numbering n = one_list({{0, level(NumFmt::Decimal, "%1.", 2)}});
  n.nums[2].abstract_num_id = 10;
  NumberingCounters c;
  EXPECT_EQ(numbering_label(c, n, 1, 0), "2.");
  EXPECT_EQ(numbering_label(c, n, 1, 0), "3.");
  EXPECT_EQ(numbering_label(c, n, 2, 0), "2.");
  EXPECT_EQ(numbering_label(c, n, 1, 0), "4.");
}

TEST(NumberingLabel, LevelText) {
  struct Case {
    std::string text;
    std::string want;  // "-": no label
  };
  const Case cases[] = {
      {"%1%%", "3%"},
      {"50%x", "50%x"},
      {"a%", "a%"},
      {"%", "%"},
      {"%%1", "%1"},
      {"%0.", "%0."},
      {"%%%1", "%3"},
      {"\xEF\x82\xB7", "\xE2\x80\xA2"},          // U+F0B7 -> U+2022
      {"\xEF\x82\xA7", "\xE2\x96\xAA"},          // U+F0A7 -> U+25AA
      {"\xEF\x81\xAF", "o"},                     // U+F06F
      {"\xEF\x81\xB6", "\xE2\x9D\x96"},          // U+F076 -> U+2756
      {"\xEF\x83\x98", "\xE2\x9E\xA2"},          // U+F0D8 -> U+27A2
      {"\xEF\x83\xBC", "\xE2\x9C\x93"},          // U+F0FC -> U+2713
      {"\xEF\x80\x80 %1", "\xE2\x80\xA2 3"},     // U+F000
      {"\xEF\x84\x80", "\xEF\x84\x80"},          // U+F100 is kept
      {"\xE2\x80\x93%1\xE2\x80\x93", "\xE2\x80\x93" "3\xE2\x80\x93"},
      {"", "-"},
      {"\xEF\x82", "\xEF\x82"},                  // a cut-off sequence is copied as it is
  };
  for (const Case& c : cases) {
    const Numbering n = one_list({{0, level(NumFmt::Decimal, c.text, 3)}});
    EXPECT_EQ(labels(n, {0}), Labels{c.want}) << c.text;
  }
}

TEST(NumberingLabel, FormatsWithoutText) {
  NumberingCounters c;
  Numbering n = one_list({{0, level(NumFmt::Bullet)}, {1, level(NumFmt::None)},
                          {2, level(NumFmt::LowerLetter, {}, 26)}, {3, level(NumFmt::None, "%4")}});
  EXPECT_EQ(labels(n, {0, 1, 1}, &c), (Labels{"\xE2\x80\xA2", "-", "-"}));
  EXPECT_EQ(c[1][1], 2);  // no label, but the counter advanced
  EXPECT_EQ(labels(n, {2, 2, 3}, &c), (Labels{"z.", "aa.", "-"}));
  EXPECT_EQ(c[1][3], 1);
  EXPECT_EQ(labels(one_list({{0, level(NumFmt::Bullet, "%1")}}), {0}), Labels{"\xE2\x80\xA2"});
}

TEST(NumberingLabel, StyleLinkOnlyDefinitionGivesNoLabel) {
  Numbering n;
  n.abstract_nums[3].num_style_link = "ListStyle";
  n.nums[1].abstract_num_id = 3;
  NumberingCounters c;
  EXPECT_FALSE(numbering_label(c, n, 1, 0));
  EXPECT_TRUE(c.empty());
}

TEST(NumberingLabel, CounterWrapsAtTheLargestValue) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Numbering n = one_list({{0, level(NumFmt::Decimal, "%1", kMax)}});
  EXPECT_EQ(labels(n, {0, 0, 0}), (Labels{"9223372036854775807", "-9223372036854775808",
                                          "-9223372036854775807"}));
  NumberingCounters c;
  c[1][0] = kMax;
  EXPECT_EQ(numbering_label(c, n, 1, 0), "-9223372036854775808");
  EXPECT_EQ(c[1][0], kMin);
  // Letters and roman numerals of huge values fall back to decimal instead of exhausting memory.
  const Numbering letters = one_list({{0, level(NumFmt::UpperLetter, "%1", kMax - 1)}});
  EXPECT_EQ(labels(letters, {0, 0}), (Labels{"9223372036854775806", "9223372036854775807"}));
  const Numbering roman = one_list({{0, level(NumFmt::LowerRoman, {}, kMax)}});
  EXPECT_EQ(labels(roman, {0, 0}), (Labels{"9223372036854775807.", "-9223372036854775808."}));
}

TEST(FormatCounter, Values) {
  struct Case {
    NumFmt fmt;
    std::int64_t value;
    std::string want;
  };
  const Case cases[] = {
      {NumFmt::LowerLetter, 1, "a"},      {NumFmt::LowerLetter, 26, "z"},
      {NumFmt::LowerLetter, 27, "aa"},    {NumFmt::LowerLetter, 28, "bb"},
      {NumFmt::LowerLetter, 52, "zz"},    {NumFmt::UpperLetter, 53, "AAA"},
      {NumFmt::LowerLetter, 0, "0"},      {NumFmt::LowerLetter, -5, "-5"},
      {NumFmt::UpperRoman, 1994, "MCMXCIV"}, {NumFmt::UpperRoman, 3999, "MMMCMXCIX"},
      {NumFmt::LowerRoman, 4000, "mmmm"}, {NumFmt::LowerRoman, 5000, "mmmmm"},
      {NumFmt::LowerRoman, 0, "0"},       {NumFmt::LowerRoman, -3, "-3"},
      {NumFmt::LowerRoman, 888, "dccclxxxviii"},
      {NumFmt::Decimal, -12, "-12"},      {NumFmt::Decimal, 0, "0"},
      {NumFmt::Bullet, 4, "\xE2\x80\xA2"}, {NumFmt::None, 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_counter(c.fmt, c.value), c.want) << c.value;
  EXPECT_EQ(to_letters(702, false), std::string(27, 'z'));
  EXPECT_EQ(to_letters(703, false), std::string(28, 'a'));
}

TEST(FormatCounter, LongTextsFallBackToDecimal) {
  // 1,000 characters is the longest text given; one more and the value is written in decimal.
  EXPECT_EQ(to_letters(26000, false), std::string(1000, 'z'));
  EXPECT_EQ(to_letters(26001, true), "26001");
  EXPECT_EQ(to_roman(1000000, false), std::string(1000, 'm'));
  EXPECT_EQ(to_roman(1000001, false), "1000001");
  // 988 Ms and dccclxxxviii: exactly 1,000; one thousand more and it is too long.
  EXPECT_EQ(to_roman(988888, true), std::string(988, 'M') + "DCCCLXXXVIII");
  EXPECT_EQ(to_roman(989888, true), "989888");
  EXPECT_EQ(to_roman(999999, false), "999999");
}

}  // namespace
}  // namespace tavrel::doc_core
