#include "doc-parse/docx.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "doc-parse/document.hpp"
#include "doc-parse/numbering.hpp"
#include "doc-parse/package.hpp"
#include "doc-parse/styles.hpp"

namespace tavrel::doc_parse {

using doc_core::DocError;
using doc_core::DocResult;
using doc_core::ParsedDocx;

namespace {

constexpr const char* kLegacyDocMessage =
    "input is a legacy binary .doc (OLE/CFB compound document); tavrel targets .docx (OOXML) "
    "first \xE2\x80\x94 full binary .doc body reconstruction is deferred. Use "
    "doc_parse::legacy::probe_doc for basic detection.";

constexpr std::string_view kMediaPrefix = "word/media/";
constexpr std::string_view kDocumentPart = "word/document.xml";

void release(std::string& text) { std::string().swap(text); }

bool starts_with_cfb_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= CFB_SIGNATURE.size() &&
         std::equal(CFB_SIGNATURE.begin(), CFB_SIGNATURE.end(), bytes.begin());
}

}  // namespace

DocResult<ParsedDocx> parse_docx(std::span<const std::uint8_t> bytes) {
  return parse_docx(bytes, PackageLimits{});
}

DocResult<ParsedDocx> parse_docx(std::span<const std::uint8_t> bytes,
                                 const PackageLimits& limits) {
  if (starts_with_cfb_signature(bytes)) return std::unexpected(DocError::unsupported(kLegacyDocMessage));

  auto entries = read_package(bytes, limits);
  if (!entries) return std::unexpected(std::move(entries.error()));

  // Each part leaves the package map as soon as it has been taken out, so the whole package, its
  // texts and the model are never all held at once.
  // The images are the entries collect_media picks (directly in word/media/, by bare name);
  // they are moved out rather than copied, so their bytes are held once.
  ParsedDocx parsed;
  MediaLengths media_lengths;
  for (auto it = entries->lower_bound(kMediaPrefix);
       it != entries->end() && it->first.starts_with(kMediaPrefix);) {
    std::string_view rest = std::string_view(it->first).substr(kMediaPrefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) {
      ++it;
      continue;
    }
    media_lengths.emplace(std::string(rest), it->second.size());
    parsed.media.emplace(std::string(rest), std::move(it->second));
    it = entries->erase(it);
  }

  auto document_text = document_xml_text(*entries);
  if (!document_text) return std::unexpected(std::move(document_text.error()));
  entries->erase(std::string(kDocumentPart));
  std::optional<std::string> relationships = part_text(*entries, "word/_rels/document.xml.rels");
  std::optional<std::string> styles = part_text(*entries, "word/styles.xml");
  std::optional<std::string> numbering = part_text(*entries, "word/numbering.xml");
  std::optional<std::string> theme = theme_part_text(*entries);
  std::optional<std::string> settings = part_text(*entries, "word/settings.xml");
  entries->clear();

  doc_core::DocumentModel& model = parsed.model;
  {
    std::optional<std::string_view> relationships_view;
    if (relationships) relationships_view = *relationships;
    DocumentBody body = parse_document_xml(*document_text, relationships_view, media_lengths);
    model.blocks = std::move(body.blocks);
    model.sections = std::move(body.sections);
    release(*document_text);
    if (relationships) release(*relationships);
  }
  if (styles) model.styles = parse_styles(*styles);
  if (numbering) model.numbering = parse_numbering(*numbering);
  if (theme) model.theme = parse_theme(*theme);
  if (settings) model.default_tab_stop = parse_settings(*settings);
  return parsed;
}

}  // namespace tavrel::doc_parse
