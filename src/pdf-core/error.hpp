// The error of every fallible operation of the PDF object layer, and the limit kinds it names.
// Messages are fixed texts of the program (static strings), so an error is cheap to make and to
// pass back through every layer; only an I/O error owns text of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrel::pdf_core {

enum class LimitKind : std::uint8_t {
  DecompressedStream,
  DecodeRatio,
  ObjstmObjects,
  Objects,
  RecursionDepth,
};

// "decompressed-stream", "decode-ratio", ...
std::string_view display(LimitKind kind);
// "DecompressedStream", "DecodeRatio", ...
std::string_view debug_name(LimitKind kind);

class PdfError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    Syntax,
    UnexpectedEof,
    Filter,
    Decode,
    LimitExceeded,
    Source,
    Xref,
    MissingObject,
    ReferenceCycle,
    Unsupported,
    InvalidArgument,
    Redaction,
    IncrementalRequiresCleanParse,
  };

  static PdfError io(std::error_code error);
  static PdfError syntax(std::uint64_t offset, std::string_view msg);
  static PdfError unexpected_eof(std::uint64_t offset);
  static PdfError filter(std::string_view filter, std::string_view msg);
  static PdfError decode(std::string_view filter, std::string_view msg);
  static PdfError limit_exceeded(LimitKind limit);
  static PdfError source(std::string_view msg);
  static PdfError xref(std::uint64_t offset, std::string_view msg);
  static PdfError missing_object(std::uint32_t num, std::uint16_t gen);
  static PdfError reference_cycle(std::uint32_t num, std::uint16_t gen);
  static PdfError unsupported(std::string_view msg);
  static PdfError invalid_argument(std::string_view msg);
  static PdfError redaction(std::string_view msg);
  static PdfError incremental_requires_clean_parse();

  Kind kind() const { return kind_; }
  // The fields; each is meaningful only for the kinds that carry it (see the factories).
  std::uint64_t offset() const { return offset_; }
  std::string_view msg() const { return msg_; }
  std::string_view filter_name() const { return filter_; }
  LimitKind limit() const { return limit_; }
  std::uint32_t num() const { return num_; }
  std::uint16_t gen() const { return gen_; }
  const std::error_code& io_error() const { return io_; }

  // Kind code: "io", "syntax", "unexpected-eof", ... ("limit-exceeded" whatever the limit).
  std::string_view code() const;
  // The English text, such as "missing object 12 0" or "limit exceeded: recursion-depth".
  std::string display() const;
  // The kind name with its fields, for reports of internal failures only.
  std::string debug() const;

  friend bool operator==(const PdfError&, const PdfError&) = default;

 private:
  explicit PdfError(Kind kind) : kind_(kind) {}

  Kind kind_;
  LimitKind limit_ = LimitKind::DecompressedStream;
  std::uint16_t gen_ = 0;
  std::uint32_t num_ = 0;
  std::uint64_t offset_ = 0;
  std::string_view msg_;
  std::string_view filter_;
  std::error_code io_;
};

}  // namespace tavrel::pdf_core
