#include "py-bindings/workers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "doc-parse/docx.hpp"

namespace tavrel::py {

using doc_core::DocError;
using doc_core::DocResult;

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Refuses what is not a regular file: reading a FIFO or a device would block or never end.
std::optional<DocError> refuse_irregular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return DocError::io(EISDIR);
  if (!S_ISREG(status.st_mode)) return DocError::io_message("not a regular file");
  return std::nullopt;
}

}  // namespace

DocResult<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
  // A C string would end at the NUL and name another file.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(DocError::io_message("path contains a NUL byte"));
  }
  // Look before opening, so that a FIFO or a device is never opened at all.
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(DocError::io(errno));
  if (auto refused = refuse_irregular(status)) return std::unexpected(std::move(*refused));

  // O_NONBLOCK: should the path have been replaced by a FIFO meanwhile, opening it must not wait
  // for a writer; the check on the opened file below then refuses it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(DocError::io(errno));
  if (::fstat(file.get(), &status) != 0) return std::unexpected(DocError::io(errno));
  if (auto refused = refuse_irregular(status)) return std::unexpected(std::move(*refused));

  std::vector<std::uint8_t> bytes;
  // The size is a hint only: the file may change while it is read.
  std::size_t capacity = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  capacity = std::min<std::size_t>(capacity, std::size_t{1} << 30) + 1;
  bytes.resize(capacity);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DocError::io(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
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
