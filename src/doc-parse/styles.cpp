#include "doc-parse/styles.hpp"

#include <string>
#include <utility>

#include "base/text.hpp"
#include "doc-parse/properties.hpp"
#include "doc-parse/xml_reader.hpp"

namespace tavrel::doc_parse {

using doc_core::DocDefaults;
using doc_core::Style;
using doc_core::StyleSheet;
using doc_core::StyleType;
using doc_core::Theme;
using doc_core::ThemeFontSet;

namespace {

struct StyleEntry {
  std::string id;
  Style style;
};

StyleEntry parse_style_attributes(const XmlElement& element) {
  StyleEntry entry;
  entry.id = attr_by_local_name(element, "styleId").value_or(std::string());
  if (auto type = attr_by_local_name(element, "type")) {
    if (*type == "character") {
      entry.style.style_type = StyleType::Character;
    } else if (*type == "table") {
      entry.style.style_type = StyleType::Table;
    } else if (*type == "numbering") {
      entry.style.style_type = StyleType::Numbering;
    }
  }
  if (auto is_default = attr_by_local_name(element, "default")) {
    entry.style.is_default = *is_default == "1" || base::ascii_iequals(*is_default, "true") ||
                             base::ascii_iequals(*is_default, "on");
  }
  return entry;
}

void apply_name_or_based_on(const XmlElement& element, Style& style) {
  const std::string_view name = element.local_name();
  if (name == "name") {
    if (auto val = attr_by_local_name(element, "val")) style.name = std::move(*val);
  } else if (name == "basedOn") {
    if (auto val = attr_by_local_name(element, "val")) style.based_on = std::move(*val);
  }
}

// The children of a style whose start tag was just read, through its end tag.
void parse_style_children(XmlReader& reader, Style& style) {
  read_children(reader, [&](const XmlElement& child, bool is_start) {
    if (is_start) {
      const std::string_view name = child.local_name();
      if (name == "pPr") {
        style.ppr = parse_paragraph_properties(reader);
        return true;
      }
      if (name == "rPr") {
        style.rpr = parse_run_properties(reader);
        return true;
      }
      if (name == "tblPr") {
        style.table = parse_table_properties(reader);
        return true;
      }
    }
    apply_name_or_based_on(child, style);
    return false;
  });
}

void insert_style(StyleSheet& sheet, StyleEntry entry) {
  if (entry.id.empty()) return;
  if (entry.style.is_default) {
    if (entry.style.style_type == StyleType::Paragraph) {
      sheet.default_paragraph_style = entry.id;
    } else if (entry.style.style_type == StyleType::Character) {
      sheet.default_character_style = entry.id;
    }
  }
  sheet.styles.insert_or_assign(std::move(entry.id), std::move(entry.style));
}

// The docDefaults element whose start tag was just read. pPr and rPr are taken directly inside
// it or inside pPrDefault and rPrDefault.
void parse_doc_defaults(XmlReader& reader, DocDefaults& defaults) {
  walk_subtree(
      reader,
      [&](const XmlElement& element) {
        const std::string_view name = element.local_name();
        if (name == "pPr") {
          defaults.ppr = parse_paragraph_properties(reader);
        } else if (name == "rPr") {
          defaults.rpr = parse_run_properties(reader);
        } else if (name == "pPrDefault" || name == "rPrDefault") {
          return false;  // entered: its pPr or rPr is read below
        } else {
          skip_element(reader);
        }
        return true;
      },
      [](const XmlElement&) {});
}

// The clrScheme element whose start tag was just read: one element per slot, holding the
// colour as srgbClr (val) or sysClr (lastClr).
void parse_color_scheme(XmlReader& reader, Theme& theme) {
  std::optional<doc_core::ThemeColor> slot;
  std::size_t depth = 0;
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty:
        if (depth == 0) {
          if (event.kind == XmlEventKind::Start) {
            slot = doc_core::parse_scheme_color_name(event.element.local_name());
            depth = 1;
          }
          break;
        }
        if (slot) {
          const std::string_view name = event.element.local_name();
          std::optional<std::string> value;
          if (name == "srgbClr") {
            value = attr_by_local_name(event.element, "val");
          } else if (name == "sysClr") {
            value = attr_by_local_name(event.element, "lastClr");
          }
          if (value) {
            if (auto rgb = doc_core::parse_hex_color(*value)) {
              theme.colors[static_cast<std::size_t>(*slot)] = *rgb;
            }
          }
        }
        if (event.kind == XmlEventKind::Start) ++depth;
        break;
      case XmlEventKind::End:
        if (depth == 0) return;
        --depth;
        break;
      case XmlEventKind::Error:
      case XmlEventKind::Eof:
        return;
      default:
        break;
    }
  }
}

void apply_typeface(const XmlElement& element, ThemeFontSet& set) {
  const std::string_view name = element.local_name();
  std::optional<std::string> ThemeFontSet::*slot = nullptr;
  if (name == "latin") {
    slot = &ThemeFontSet::latin;
  } else if (name == "ea") {
    slot = &ThemeFontSet::ea;
  } else if (name == "cs") {
    slot = &ThemeFontSet::cs;
  } else {
    return;
  }
  std::optional<std::string> typeface = attr_by_local_name(element, "typeface");
  if (typeface && !typeface->empty()) set.*slot = std::move(*typeface);
}

// The fontScheme element whose start tag was just read. Fonts outside majorFont and minorFont
// count as minor.
void parse_font_scheme(XmlReader& reader, Theme& theme) {
  ThemeFontSet* current = &theme.minor;
  walk_subtree(
      reader,
      [&](const XmlElement& element) {
        const std::string_view name = element.local_name();
        if (name == "majorFont") {
          current = &theme.major;
        } else if (name == "minorFont") {
          current = &theme.minor;
        } else {
          apply_typeface(element, *current);
        }
        return false;  // every element is entered, so typefaces are found at any depth
      },
      [&](const XmlElement& element) { apply_typeface(element, *current); });
}

}  // namespace

StyleSheet parse_styles(std::string_view text, ModelBudget* budget) {
  StyleSheet sheet;
  XmlReader reader(text);
  if (budget != nullptr) reader.stop_when(budget->exceeded_flag());
  for (;;) {
    XmlEvent event = reader.next();
    if (event.is_stop()) return sheet;
    if (event.is_start() && event.element.local_name() == "styles") break;
  }
  read_children(reader, [&](const XmlElement& child, bool is_start) {
    const std::string_view name = child.local_name();
    if (name == "docDefaults" && is_start) {
      parse_doc_defaults(reader, sheet.doc_defaults);
      return true;
    }
    if (name == "style") {
      StyleEntry entry = parse_style_attributes(child);
      if (is_start) parse_style_children(reader, entry.style);
      // A map node with the id, the style and its texts and records; a style that replaces
      // one with the same id is counted again, which errs on the safe side.
      if (budget != nullptr && !entry.id.empty() &&
          !budget->charge(heap_block(sizeof(decltype(sheet.styles)::value_type) + 32) +
                          string_heap(entry.id) + heap_bytes(entry.style.ppr) +
                          heap_bytes(entry.style.rpr) + heap_bytes(entry.style.table.borders) +
                          (entry.style.name ? string_heap(*entry.style.name) : 0) +
                          (entry.style.based_on ? string_heap(*entry.style.based_on) : 0))) {
        return is_start;
      }
      insert_style(sheet, std::move(entry));
      return is_start;
    }
    return false;
  });
  return sheet;
}

Theme parse_theme(std::string_view text) {
  Theme theme;
  XmlReader reader(text);
  for (;;) {
    XmlEvent event = reader.next();
    if (event.is_stop()) return theme;
    if (!event.is_start()) continue;
    const std::string_view name = event.element.local_name();
    if (name == "theme" || name == "themeElements") {
      continue;  // entered: their children are read at this level
    }
    if (name == "clrScheme") {
      parse_color_scheme(reader, theme);
    } else if (name == "fontScheme") {
      parse_font_scheme(reader, theme);
    } else {
      skip_element(reader);
    }
  }
}

std::optional<std::int64_t> parse_settings(std::string_view text) {
  XmlReader reader(text);
  for (;;) {
    XmlEvent event = reader.next();
    if (event.is_stop()) return std::nullopt;
    if (event.is_tag() && event.element.local_name() == "defaultTabStop") {
      std::optional<std::string> val = attr_by_local_name(event.element, "val");
      if (!val) return std::nullopt;
      std::optional<std::int64_t> stop = parse_integer(*val);
      if (stop && *stop > 0) return stop;
      return std::nullopt;
    }
  }
}

}  // namespace tavrel::doc_parse
