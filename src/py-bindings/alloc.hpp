// Running out of memory inside the extension module is not an error that Python code could
// handle sensibly: the module reports the size that could not be allocated and ends the process.
#pragma once

#include <cstddef>

namespace tavrel::py::alloc {

// Writes a one-line report ("could not allocate N bytes"; without the size when it is 0) to
// standard error and aborts the process.
[[noreturn]] void out_of_memory(std::size_t size) noexcept;

}  // namespace tavrel::py::alloc
