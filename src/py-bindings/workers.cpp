#include "py-bindings/workers.hpp"

#include <algorithm>
#include <utility>

#include "base/file.hpp"
#include "doc-parse/docx.hpp"
#include "doc-parse/package.hpp"

namespace tavrel::py {

using doc_core::DocError;
using doc_core::DocResult;

DocResult<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
  // Nothing larger than the package caps could ever accept is read: a multi-gigabyte file would
  // take its size in memory only to be refused by the zip reader.
  const doc_parse::PackageLimits limits;
  auto bytes = base::read_regular_file(path, limits.max_archive_bytes);
  if (bytes) return std::move(*bytes);
  const base::FileError& e = bytes.error();
  switch (e.kind) {
    case base::FileError::Kind::Os:
      return std::unexpected(DocError::io(e.errnum));
    case base::FileError::Kind::TooLarge:
      return std::unexpected(doc_parse::archive_too_large(e.size, limits));
    case base::FileError::Kind::NulInPath:
    case base::FileError::Kind::NotRegular:
      break;
  }
  return std::unexpected(DocError::io_message(e.text()));
}

DocResult<doc_core::ParsedDocx> read_and_parse(const std::string& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return doc_parse::parse_docx(*bytes);
}

DocResult<doc_core::ParsedDocx> parse_bytes(std::span<const std::uint8_t> bytes) {
  return doc_parse::parse_docx(bytes);
}

DocResult<DocProbe> probe(std::span<const std::uint8_t> bytes) {
  const auto& signature = doc_parse::CFB_SIGNATURE;
  if (bytes.size() >= signature.size() &&
      std::equal(signature.begin(), signature.end(), bytes.begin())) {
    return std::unexpected(DocError::unsupported(kLegacyDocRefusal));
  }
  return DocProbe{};
}

void collect_rel_to_media(std::span<const doc_core::Block> blocks, RelToMedia& map) {
  // Depth first in document order, with an explicit stack: tables nest as deep as the input
  // says, and the walk must not grow the call stack with it.
  struct Frame {
    std::span<const doc_core::Block> blocks;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({blocks});
  // Cells of a table still to visit are pushed in reverse, so they pop in document order.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.blocks.size()) {
      stack.pop_back();
      continue;
    }
    const doc_core::Block& block = frame.blocks[frame.next++];
    if (const auto* paragraph = block.paragraph()) {
      for (const auto& run : paragraph->runs) {
        for (const auto& picture : run.pictures) {
          if (!picture.media) continue;
          if (map.find(picture.rel_id) == map.end()) map.emplace(picture.rel_id, *picture.media);
        }
      }
    } else if (const auto* table = block.table()) {
      const std::size_t first = stack.size();
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) stack.push_back({cell.blocks});
      }
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
  }
}

}  // namespace tavrel::py
