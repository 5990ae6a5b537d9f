// List labels: turns a document's numbering definitions into the text shown before a list
// paragraph ("3.", "1.2.", "b)", "iv." or a bullet), advancing counters the caller owns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "doc-core/model.hpp"

namespace tavrel::doc_core {

// The list counters of one pass over a document: numbering instance id -> list level -> the
// last value given at that level. Created empty by the caller and passed to every
// numbering_label call of the pass, in document order. Counters belong to the instance, so two
// instances sharing one abstract definition count separately.
using NumberingCounters = std::map<std::uint32_t, std::map<std::uint32_t, std::int64_t>>;

// Letter and roman texts grow with the value (one letter per 26, one "m" per 1000). Past this
// many characters the value is written in decimal instead, so a hostile start value cannot
// ask for a label beyond memory.
inline constexpr std::size_t kMaxCounterTextLength = 1000;

// The level definition that applies to (num_id, ilvl): the instance's override level when the
// override carries one, else the level of the abstract definition. Null when none applies.
// The pointer is a view into `numbering`.
const NumLevel* find_num_level(const Numbering& numbering, std::uint32_t num_id, std::uint32_t ilvl);

// The value a level's counter starts from: the override's startOverride, else the start of the
// override's own level, else the start of the abstract level; 1 when none is given.
std::int64_t level_start(const Numbering& numbering, std::uint32_t num_id, std::uint32_t ilvl);

// The value in the given format. Letter and roman forms of values below 1 are decimal.
std::string format_counter(NumFmt format, std::int64_t value);
std::string to_roman(std::int64_t value, bool upper);
std::string to_letters(std::int64_t value, bool upper);

// Advances the counter of (num_id, ilvl), restarts the deeper levels of that instance and
// returns the label text. Absent for numbering id 0 and for a level that cannot be found (the
// counters then stay as they were), and when the label would be empty.
std::optional<std::string> numbering_label(NumberingCounters& counters, const Numbering& numbering,
                                           std::uint32_t num_id, std::uint32_t ilvl);

}  // namespace tavrel::doc_core
