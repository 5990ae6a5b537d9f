// A decoded object stream (/Type /ObjStm): its header of (number, offset) pairs and the
// objects it holds.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "pdf-core/error.hpp"
#include "pdf-core/limits.hpp"
#include "pdf-core/object.hpp"

namespace tavrel::pdf_core {

class ObjectStream {
 public:
  // The stream's body must be in memory.
  static std::expected<ObjectStream, PdfError> parse(const Stream& stream, const Limits& limits);
  // The object at that header index; its number in the header is not checked.
  std::expected<Object, PdfError> object_at(std::size_t index) const;

  const std::vector<std::pair<std::uint32_t, std::uint64_t>>& pairs() const { return pairs_; }
  const Bytes& data() const { return data_; }
  std::uint64_t first() const { return first_; }

 private:
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs_;
  Bytes data_;
  std::uint64_t first_ = 0;
};

}  // namespace tavrel::pdf_core
