// The render entry: a document model and its media to one PDF file, with the warnings of what
// the file shows only approximately. Everything a render builds (font database, resolver,
// typesetter, pages, the PDF document) lives for the one call; concurrent calls share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "doc-core/model.hpp"
#include "doc-render/warnings.hpp"

namespace tavrel::doc_render {

struct RenderOutput {
  std::vector<std::uint8_t> pdf;
  // The mapping warnings in the order raised, then the typesetter's diagnostics.
  std::vector<RenderWarning> warnings;
};

using FontMap = std::map<std::string, std::string>;

// font_map: a value naming a regular file adds that file's faces under their own family names
// (a file that cannot be read is skipped silently); any other value makes the key an alias of
// it. With TAVREL_DETERMINISTIC_FONTS set (to anything) the system fonts are not scanned. The
// only error is the PDF assembly's, as DocError::Render with the object layer's text.
std::expected<RenderOutput, doc_core::DocError> render_pdf(const doc_core::DocumentModel& model,
                                                           const doc_core::MediaMap& media,
                                                           const FontMap& font_map = {});

}  // namespace tavrel::doc_render
