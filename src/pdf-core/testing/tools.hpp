// Test helpers: running the outside PDF tools used as oracles (qpdf, pdfinfo, pdftotext, the
// system Python's pypdf) on files our tests write. Commands run without a shell, from an
// argument vector, so no path can change what is run.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::pdf_core::testing {

struct ToolResult {
  int status = -1;  // the exit code, or -1 when the program could not run
  std::string out;  // standard output (standard error goes along with it)
};

inline bool have_tool(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

inline ToolResult run_tool(const std::vector<std::string>& argv) {
  ToolResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file in a fresh private directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    char dir[] = "/tmp/tavrel-pdf-XXXXXX";
    if (::mkdtemp(dir) != nullptr) {
      dir_ = dir;
      path_ = dir_ + "/" + name;
    }
  }
  ~TempFile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  bool write(const void* data, std::size_t size) const {
    std::ofstream out(path_, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
  }

 private:
  std::string dir_;
  std::string path_;
};

// "Pages:" of pdfinfo, or nothing.
inline std::optional<std::string> pdfinfo_field(const std::string& info, const std::string& key) {
  const auto at = info.find(key + ":");
  if (at == std::string::npos) return std::nullopt;
  auto start = info.find_first_not_of(' ', at + key.size() + 1);
  auto end = info.find('\n', start);
  return info.substr(start, end - start);
}

inline std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace tavrel::pdf_core::testing
