// The one entry of .docx reading: the bytes of a package in, the document model and its images
// out. Pure: no file, no global state, no other thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "doc-core/model.hpp"

namespace tavrel::doc_parse {

struct PackageLimits;

// The first eight bytes of an OLE compound file, the container of legacy binary .doc files.
inline constexpr std::array<std::uint8_t, 8> CFB_SIGNATURE = {0xD0, 0xCF, 0x11, 0xE0,
                                                              0xA1, 0xB1, 0x1A, 0xE1};

// Reads a .docx package held in memory, with the default package limits. Fails only for a
// legacy compound file (Unsupported), an unreadable package or a missing word/document.xml
// (Zip), or a model that would take more memory than the limits allow (Unsupported, "document
// model exceeds the memory limit max_model_bytes (N bytes)", as soon as the limit is reached);
// malformed XML inside a part never fails the call.
doc_core::DocResult<doc_core::ParsedDocx> parse_docx(std::span<const std::uint8_t> bytes);

// The same, with explicit limits on the package's entry count, its uncompressed size and the
// memory of the model.
doc_core::DocResult<doc_core::ParsedDocx> parse_docx(std::span<const std::uint8_t> bytes,
                                                     const PackageLimits& limits);

}  // namespace tavrel::doc_parse
