#include "doc-parse/numbering.hpp"

#include <optional>
#include <string>
#include <utility>

#include "doc-parse/properties.hpp"

namespace tavrel::doc_parse {

using doc_core::AbstractNum;
using doc_core::LevelOverride;
using doc_core::Num;
using doc_core::Numbering;
using doc_core::NumLevel;

namespace {

std::optional<std::int64_t> integer_attribute(const XmlElement& element, std::string_view name) {
  std::optional<std::string> text = attr_by_local_name(element, name);
  if (!text) return std::nullopt;
  return parse_integer(*text);
}

std::optional<std::uint32_t> unsigned_attribute(const XmlElement& element,
                                                std::string_view name) {
  std::optional<std::string> text = attr_by_local_name(element, name);
  if (!text) return std::nullopt;
  return parse_unsigned(*text);
}

}  // namespace

void apply_abstract_num_property(const XmlElement& element, AbstractNum& definition) {
  const std::string_view name = element.local_name();
  if (name == "styleLink") {
    if (auto val = attr_by_local_name(element, "val")) definition.style_link = std::move(*val);
  } else if (name == "numStyleLink") {
    if (auto val = attr_by_local_name(element, "val")) definition.num_style_link = std::move(*val);
  }
}

void apply_level_property(const XmlElement& element, NumLevel& level) {
  const std::string_view name = element.local_name();
  if (name == "start") {
    // Unlike the other fields, a start that does not read clears the value.
    level.start = integer_attribute(element, "val");
  } else if (name == "numFmt") {
    if (auto val = attr_by_local_name(element, "val")) level.num_fmt = doc_core::parse_num_fmt(*val);
  } else if (name == "lvlText") {
    if (auto val = attr_by_local_name(element, "val")) level.lvl_text = std::move(*val);
  } else if (name == "lvlJc") {
    if (auto val = attr_by_local_name(element, "val")) {
      if (auto jc = doc_core::parse_justification(*val)) level.lvl_jc = *jc;
    }
  }
}

NumLevel parse_num_level(XmlReader& reader) {
  NumLevel level;
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start: {
        const std::string_view name = event.element.local_name();
        if (name == "pPr") {
          level.ppr = parse_paragraph_properties(reader);
        } else if (name == "rPr") {
          level.rpr = parse_run_properties(reader);
        } else {
          apply_level_property(event.element, level);
          skip_element(reader);
        }
        break;
      }
      case XmlEventKind::Empty:
        apply_level_property(event.element, level);
        break;
      case XmlEventKind::End:
      case XmlEventKind::Error:
      case XmlEventKind::Eof:
        return level;
      default:
        break;
    }
  }
}

AbstractNum parse_abstract_num(XmlReader& reader) {
  AbstractNum definition;
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start:
        if (event.element.local_name() == "lvl") {
          std::optional<std::uint32_t> ilvl = unsigned_attribute(event.element, "ilvl");
          NumLevel level = parse_num_level(reader);
          if (ilvl) definition.levels.insert_or_assign(*ilvl, std::move(level));
        } else {
          apply_abstract_num_property(event.element, definition);
          skip_element(reader);
        }
        break;
      case XmlEventKind::Empty:
        apply_abstract_num_property(event.element, definition);
        break;
      case XmlEventKind::End:
      case XmlEventKind::Error:
      case XmlEventKind::Eof:
        return definition;
      default:
        break;
    }
  }
}

LevelOverride parse_level_override(XmlReader& reader) {
  LevelOverride override_;
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const std::string_view name = event.element.local_name();
        const bool is_start = event.kind == XmlEventKind::Start;
        if (name == "startOverride") {
          override_.start_override = integer_attribute(event.element, "val");
          if (is_start) skip_element(reader);
        } else if (name == "lvl" && is_start) {
          // The level stands for the override's own level, whatever its ilvl says.
          override_.level = parse_num_level(reader);
        } else if (is_start) {
          skip_element(reader);
        }
        break;
      }
      case XmlEventKind::End:
      case XmlEventKind::Error:
      case XmlEventKind::Eof:
        return override_;
      default:
        break;
    }
  }
}

Num parse_num(XmlReader& reader) {
  Num num;
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const std::string_view name = event.element.local_name();
        const bool is_start = event.kind == XmlEventKind::Start;
        if (name == "abstractNumId") {
          if (auto id = integer_attribute(event.element, "val")) num.abstract_num_id = *id;
          if (is_start) skip_element(reader);
        } else if (name == "lvlOverride" && is_start) {
          std::optional<std::uint32_t> ilvl = unsigned_attribute(event.element, "ilvl");
          LevelOverride override_ = parse_level_override(reader);
          if (ilvl) num.overrides.insert_or_assign(*ilvl, std::move(override_));
        } else if (is_start) {
          skip_element(reader);
        }
        break;
      }
      case XmlEventKind::End:
      case XmlEventKind::Error:
      case XmlEventKind::Eof:
        return num;
      default:
        break;
    }
  }
}

Numbering parse_numbering(std::string_view text) {
  Numbering numbering;
  XmlReader reader(text);
  for (;;) {
    XmlEvent event = reader.next();
    if (event.is_stop()) return numbering;
    if (event.is_start() && event.element.local_name() == "numbering") break;
  }
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start: {
        const std::string_view name = event.element.local_name();
        if (name == "abstractNum") {
          std::optional<std::int64_t> id = integer_attribute(event.element, "abstractNumId");
          AbstractNum definition = parse_abstract_num(reader);
          if (id) numbering.abstract_nums.insert_or_assign(*id, std::move(definition));
        } else if (name == "num") {
          std::optional<std::uint32_t> id = unsigned_attribute(event.element, "numId");
          Num num = parse_num(reader);
          if (id) numbering.nums.insert_or_assign(*id, std::move(num));
        } else {
          skip_element(reader);
        }
        break;
      }
      case XmlEventKind::End:
      case XmlEventKind::Error:
      case XmlEventKind::Eof:
        return numbering;
      default:
        break;
    }
  }
}

}  // namespace tavrel::doc_parse
