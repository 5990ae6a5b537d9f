#include "base/os_error.hpp"

#include <cstring>

namespace tavrel::base {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf; it never fails.
  const char* description = strerror_r(errnum, buf, sizeof buf);
  std::string out = description ? description : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

}  // namespace tavrel::base
