/*
 * Builds the PdfError values of the object layer and turns them into a short code, a readable
 * message or a debug text. Each factory sets the kind and just the fields that kind carries,
 * leaving the rest at their defaults, and the three output methods switch on the kind and read
 * only those fields. A new kind therefore needs a factory and a case in `code`, `display` and
 * `debug`. Message and filter name are kept as views, so the text passed in must outlive the error
 * and its copies.
 */
#include "pdf-core/error.hpp"

#include <string>

namespace tavrel::pdf_core {

// Becomes the tail of the limit message, as in "limit exceeded: recursion-depth". Without a
// default case a compiler can warn about an unhandled enumerator; the return after the switch
// covers values outside the enumeration.
std::string_view display(LimitKind kind) {
  switch (kind) {
    case LimitKind::DecompressedStream: return "decompressed-stream";
    case LimitKind::DecodeRatio: return "decode-ratio";
    case LimitKind::ObjstmObjects: return "objstm-objects";
    case LimitKind::Objects: return "objects";
    case LimitKind::RecursionDepth: return "recursion-depth";
  }
  return "unknown";
}

std::string_view debug_name(LimitKind kind) {
  switch (kind) {
    case LimitKind::DecompressedStream: return "DecompressedStream";
    case LimitKind::DecodeRatio: return "DecodeRatio";
    case LimitKind::ObjstmObjects: return "ObjstmObjects";
    case LimitKind::Objects: return "Objects";
    case LimitKind::RecursionDepth: return "RecursionDepth";
  }
  return "Unknown";
}

// Stores only the error code; its message text is fetched when `display` or `debug` runs.
PdfError PdfError::io(std::error_code error) {
  PdfError e(Kind::Io);
  e.io_ = error;
  return e;
}

PdfError PdfError::syntax(std::uint64_t offset, std::string_view msg) {
  PdfError e(Kind::Syntax);
  e.offset_ = offset;
  e.msg_ = msg;
  return e;
}

// Sets no message, so `msg()` is empty for this kind.
PdfError PdfError::unexpected_eof(std::uint64_t offset) {
  PdfError e(Kind::UnexpectedEof);
  e.offset_ = offset;
  return e;
}

// The filter name comes first. Both parameters have the same type, so swapped arguments would
// compile and only show in the output.
PdfError PdfError::filter(std::string_view filter, std::string_view msg) {
  PdfError e(Kind::Filter);
  e.filter_ = filter;
  e.msg_ = msg;
  return e;
}

// Carries the same fields as `filter`; just the kind, and with it the code and the prefix of the
// text, tells the two apart.
PdfError PdfError::decode(std::string_view filter, std::string_view msg) {
  PdfError e(Kind::Decode);
  e.filter_ = filter;
  e.msg_ = msg;
  return e;
}

// For every other kind `limit()` returns the default, DecompressedStream, so check `kind()` before
// reading it.
PdfError PdfError::limit_exceeded(LimitKind limit) {
  PdfError e(Kind::LimitExceeded);
  e.limit_ = limit;
  return e;
}

PdfError PdfError::source(std::string_view msg) {
  PdfError e(Kind::Source);
  e.msg_ = msg;
  return e;
}

// The offset is printed even when it is 0, as in "xref error at offset 0: trailer has no /Root".
PdfError PdfError::xref(std::uint64_t offset, std::string_view msg) {
  PdfError e(Kind::Xref);
  e.offset_ = offset;
  e.msg_ = msg;
  return e;
}

PdfError PdfError::missing_object(std::uint32_t num, std::uint16_t gen) {
  PdfError e(Kind::MissingObject);
  e.num_ = num;
  e.gen_ = gen;
  return e;
}

PdfError PdfError::reference_cycle(std::uint32_t num, std::uint16_t gen) {
  PdfError e(Kind::ReferenceCycle);
  e.num_ = num;
  e.gen_ = gen;
  return e;
}

PdfError PdfError::unsupported(std::string_view msg) {
  PdfError e(Kind::Unsupported);
  e.msg_ = msg;
  return e;
}

PdfError PdfError::invalid_argument(std::string_view msg) {
  PdfError e(Kind::InvalidArgument);
  e.msg_ = msg;
  return e;
}

PdfError PdfError::redaction(std::string_view msg) {
  PdfError e(Kind::Redaction);
  e.msg_ = msg;
  return e;
}

// Has no fields, so two errors of this kind always compare equal.
PdfError PdfError::incremental_requires_clean_parse() {
  return PdfError(Kind::IncrementalRequiresCleanParse);
}

// Returns views of string literals, which stay valid after the error is gone. The limit kind is
// not part of the code.
std::string_view PdfError::code() const {
  switch (kind_) {
    case Kind::Io: return "io";
    case Kind::Syntax: return "syntax";
    case Kind::UnexpectedEof: return "unexpected-eof";
    case Kind::Filter: return "filter";
    case Kind::Decode: return "decode";
    case Kind::LimitExceeded: return "limit-exceeded";
    case Kind::Source: return "source";
    case Kind::Xref: return "xref";
    case Kind::MissingObject: return "missing-object";
    case Kind::ReferenceCycle: return "reference-cycle";
    case Kind::Unsupported: return "unsupported";
    case Kind::InvalidArgument: return "invalid-argument";
    case Kind::Redaction: return "redaction";
    case Kind::IncrementalRequiresCleanParse: return "incremental-requires-clean-parse";
  }
  return "unknown";
}

namespace {

// Takes views, so number texts made by `to_string` in the argument list are not copied first.
// Those temporaries live until the end of the full expression, after `out` has been built; a list
// of such views must not be stored for later.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// A quoted text for debug output: quotes and backslashes escaped, so the fields stay readable
// whatever they hold.
std::string quoted(std::string_view text) {
  // For example, a"b\c becomes "a\"b\\c". Other characters, line breaks included, pass through
  // unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// Tests compare these texts whole, so a change of wording here also means changing the expected
// strings there.
std::string PdfError::display() const {
  using std::to_string;
  switch (kind_) {
    case Kind::Io: return cat({"io error: ", io_.message()});
    case Kind::Syntax: return cat({"syntax error at offset ", to_string(offset_), ": ", msg_});
    case Kind::UnexpectedEof: return cat({"unexpected end of input at offset ", to_string(offset_)});
    case Kind::Filter: return cat({"filter error in ", filter_, ": ", msg_});
    case Kind::Decode: return cat({"decode error in ", filter_, ": ", msg_});
    // The qualification is needed: inside the class the member `display` hides the free function
    // of the same name.
    case Kind::LimitExceeded: return cat({"limit exceeded: ", pdf_core::display(limit_)});
    case Kind::Source: return cat({"source out of bounds: ", msg_});
    case Kind::Xref: return cat({"xref error at offset ", to_string(offset_), ": ", msg_});
    case Kind::MissingObject: return cat({"missing object ", to_string(num_), " ", to_string(gen_)});
    case Kind::ReferenceCycle:
      return cat({"reference cycle at object ", to_string(num_), " ", to_string(gen_)});
    case Kind::Unsupported: return cat({"unsupported: ", msg_});
    case Kind::InvalidArgument: return cat({"invalid argument: ", msg_});
    case Kind::Redaction: return cat({"redaction failed (fail-closed): ", msg_});
    case Kind::IncrementalRequiresCleanParse:
      return "incremental save requires a clean parse; use full save";
  }
  return "unknown error";
}

// Shows the kind's name with its fields, as in "MissingObject { num: 12, gen: 0 }". Texts go
// through `quoted`, so a quote inside a message cannot look like the end of the field.
std::string PdfError::debug() const {
  using std::to_string;
  switch (kind_) {
    case Kind::Io: return cat({"Io(", quoted(io_.message()), ")"});
    case Kind::Syntax:
      return cat({"Syntax { offset: ", to_string(offset_), ", msg: ", quoted(msg_), " }"});
    case Kind::UnexpectedEof: return cat({"UnexpectedEof { offset: ", to_string(offset_), " }"});
    case Kind::Filter:
      return cat({"Filter { filter: ", quoted(filter_), ", msg: ", quoted(msg_), " }"});
    case Kind::Decode:
      return cat({"Decode { filter: ", quoted(filter_), ", msg: ", quoted(msg_), " }"});
    // Uses the enumerator's spelling, giving "LimitExceeded(RecursionDepth)" where `display` gives
    // "limit exceeded: recursion-depth".
    case Kind::LimitExceeded: return cat({"LimitExceeded(", debug_name(limit_), ")"});
    case Kind::Source: return cat({"Source { msg: ", quoted(msg_), " }"});
    case Kind::Xref:
      return cat({"Xref { offset: ", to_string(offset_), ", msg: ", quoted(msg_), " }"});
    case Kind::MissingObject:
      return cat({"MissingObject { num: ", to_string(num_), ", gen: ", to_string(gen_), " }"});
    case Kind::ReferenceCycle:
      return cat({"ReferenceCycle { num: ", to_string(num_), ", gen: ", to_string(gen_), " }"});
    case Kind::Unsupported: return cat({"Unsupported(", quoted(msg_), ")"});
    case Kind::InvalidArgument: return cat({"InvalidArgument(", quoted(msg_), ")"});
    case Kind::Redaction: return cat({"Redaction(", quoted(msg_), ")"});
    case Kind::IncrementalRequiresCleanParse: return "IncrementalRequiresCleanParse";
  }
  return "Unknown";
}

}  // namespace tavrel::pdf_core
