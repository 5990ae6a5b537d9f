// Test helper: the smallest file the renderer starts from, a catalog and an empty page tree
// behind a classic cross-reference table, laid out the way the renderer lays it out.
#pragma once

#include <cstddef>
#include <string>

namespace tavrel::pdf_core::testing {

inline std::string skeleton() {
  std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const std::size_t o1 = s.size();
  s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const std::size_t o2 = s.size();
  s += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::size_t x = s.size();
  auto pad = [](std::size_t v) {
    std::string d = std::to_string(v);
    return std::string(10 - d.size(), '0') + d;
  };
  s += "xref\n0 3\n0000000000 65535 f \n" + pad(o1) + " 00000 n \n" + pad(o2) + " 00000 n \n";
  s += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(x) + "\n%%EOF";
  return s;
}

}  // namespace tavrel::pdf_core::testing
