#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/os_error.hpp"

namespace tavrel::base {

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

std::unexpected<FileError> os_error(int errnum) {
  return std::unexpected(FileError{FileError::Kind::Os, errnum});
}

std::unexpected<FileError> too_large(std::uint64_t size, std::uint64_t limit) {
  return std::unexpected(FileError{FileError::Kind::TooLarge, 0, size, limit});
}

// Refuses what is not a regular file.
std::optional<FileError> refuse_irregular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return FileError{FileError::Kind::Os, EISDIR};
  if (!S_ISREG(status.st_mode)) return FileError{FileError::Kind::NotRegular};
  return std::nullopt;
}

// Reads into bytes[filled..] until the buffer is full or the file ends; returns the new fill.
std::expected<std::size_t, FileError> fill(int fd, std::vector<std::uint8_t>& bytes,
                                           std::size_t filled) {
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

std::string FileError::text() const {
  switch (kind) {
    case Kind::Os:
      return os_error_text(errnum);
    case Kind::NulInPath:
      return "path contains a NUL byte";
    case Kind::NotRegular:
      return "not a regular file";
    case Kind::TooLarge:
      return "file too large (" + std::to_string(size) + " bytes, at most " +
             std::to_string(limit) + " are read)";
  }
  return "unknown file error";
}

std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::string& path,
                                                                      std::uint64_t max_bytes) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(FileError{FileError::Kind::NulInPath});
  }
  // Look before opening, so that a FIFO or a device is never opened at all.
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return os_error(errno);
  if (auto refused = refuse_irregular(status)) return std::unexpected(*refused);

  // O_NONBLOCK: should the path have been replaced by a FIFO meanwhile, opening it must not wait
  // for a writer; the check on the opened file below then refuses it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return os_error(errno);
  if (::fstat(file.get(), &status) != 0) return os_error(errno);
  if (auto refused = refuse_irregular(status)) return std::unexpected(*refused);

  const std::uint64_t size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  if (size > max_bytes) return too_large(size, max_bytes);

  // One buffer of the file's size; growing by doubling would briefly need three times as much.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  auto filled = fill(file.get(), bytes, 0);
  if (!filled) return std::unexpected(filled.error());
  if (*filled < bytes.size()) {
    bytes.resize(*filled);  // the file shrank while it was read
    return bytes;
  }
  // The size is a hint only: the file may have grown (or be one whose size the system does not
  // know). Follow it in steps, never past the limit.
  for (;;) {
    std::uint8_t probe[1 << 16];
    ssize_t got;
    do {
      got = ::read(file.get(), probe, sizeof probe);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return os_error(errno);
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::uint64_t>(got) > max_bytes) {
      return too_large(bytes.size() + static_cast<std::uint64_t>(got), max_bytes);
    }
    bytes.insert(bytes.end(), probe, probe + got);
  }
}

}  // namespace tavrel::base
