// Test and benchmark helper: the corpus documents under a folder, in a fixed order so every run
// visits them alike. A missing folder gives no documents, for machines without the corpus.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tavrel::doc_render::testing {

inline std::vector<std::filesystem::path> docx_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> paths;
  if (!std::filesystem::is_directory(root)) return paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".docx")
      paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace tavrel::doc_render::testing
