#pragma once

#include <cstdint>
#include <span>

namespace tavrel::doc_parse {

// Decodes the raw deflate stream `in` (RFC 1951, no zlib or gzip wrapper) into `out`, whose
// size the caller knows beforehand (a zip entry's declared size). True only for a whole
// success: the final block ends within the last byte of `in` and exactly `out.size()` bytes
// were produced. Streams that zlib rejects are rejected here too (over-subscribed or incomplete
// codes beyond the one single-code case zlib allows, a missing end-of-block code, bad repeat
// codes, distances before the start, symbols that no code may carry). Nothing outside the two
// spans is read or written, whatever the input; on failure `out` holds unspecified bytes.
//
// The decoder reads 64 bits of input at a time and copies matches eight or sixteen bytes a
// step: about one and a half times the speed of zlib's inflate on the parts of the documents we
// read (1.7 times on XML, little more than zlib on images, which are almost all literals).
bool inflate_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace tavrel::doc_parse
