// The operating system's words for an error number.
#pragma once

#include <string>

namespace tavrel::base {

// "{description} (os error {errnum})", as every I/O error of the library reads.
std::string os_error_text(int errnum);

}  // namespace tavrel::base
