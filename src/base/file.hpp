// Reading a whole file that must be a regular file: a FIFO or a device would block for ever or
// never end, so neither is ever read, and the size is bounded before any memory is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tavrel::base {

struct FileError {
  enum class Kind : std::uint8_t {
    Os,          // the operating system refused: errnum says why (a directory is EISDIR)
    NulInPath,   // the path holds a NUL byte, so the system would see another path
    NotRegular,  // a FIFO, a device or a socket
    TooLarge,    // more than the caller's limit: size is what the file holds (at least)
  };
  Kind kind = Kind::Os;
  int errnum = 0;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;

  // "Is a directory (os error 21)", "path contains a NUL byte", "not a regular file",
  // "file too large ({size} bytes, at most {limit} are read)".
  std::string text() const;
};

// The bytes of the regular file at path, at most max_bytes of them. The buffer is taken once,
// at the file's size; a file that grows while it is read is followed up to the limit.
std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::string& path,
                                                                      std::uint64_t max_bytes);

}  // namespace tavrel::base
