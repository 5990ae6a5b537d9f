// The module's own plain operator new: identical to the standard one except that exhausting
// memory ends the process with a report of the size, instead of throwing std::bad_alloc through
// code that does not expect it. The module's version script keeps every symbol but its init
// function local, so these replace operator new for the code linked into this module only, never
// for the interpreter or other extension modules.
// Memory still comes from malloc, so the standard operator delete frees it.
#include "py-bindings/alloc.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tavrel::py::alloc {

void out_of_memory(std::size_t size) noexcept {
  char line[128];
  int length = size == 0
                   ? std::snprintf(line, sizeof line, "tavrel: out of memory\n")
                   : std::snprintf(line, sizeof line,
                                   "tavrel: out of memory: could not allocate %zu bytes\n", size);
  if (length > 0) {
    const auto count = static_cast<std::size_t>(length) < sizeof line
                           ? static_cast<std::size_t>(length)
                           : sizeof line - 1;
    ssize_t written = ::write(STDERR_FILENO, line, count);
    (void)written;
  }
  std::abort();
}

}  // namespace tavrel::py::alloc

void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* memory = std::malloc(size)) return memory;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) tavrel::py::alloc::out_of_memory(size);
    handler();
  }
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}
