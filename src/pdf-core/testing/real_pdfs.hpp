// Test and benchmark helper: the real PDFs that no one here wrote, from the corpus folder and
// from the documentation Debian packages ship in /usr/share/doc, sorted by path. Files of
// max_bytes or more are left out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace tavrel::pdf_core::testing {

inline std::vector<std::string> real_pdf_files(
    const std::filesystem::path& corpus_dir,
    std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max()) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (const fs::path& dir : {corpus_dir / "pdf", fs::path("/usr/share/doc")}) {
    if (!fs::is_directory(dir, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && it->path().extension() == ".pdf" && it->file_size(ec) < max_bytes) {
        out.push_back(it->path().string());
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavrel::pdf_core::testing
