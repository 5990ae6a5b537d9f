// The driver every fuzz target shares: a plain main that reads each file named on the command
// line and hands its bytes to the target's body. The same binary serves AFL++ (one input file per
// run, built with afl-g++) and the seed replay of the test suite (any number of files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace tavrel::fuzz {

// Bodies add what they compute here; the check at the end keeps it observable, so the compiler
// cannot drop the work.
inline std::size_t sink = 0;

// Stops the run where AFL++ and the sanitizers see it when an invariant does not hold.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
  }
}

// Runs `body` (bool(const std::vector<std::uint8_t>&), false meaning an inconsistent result) on
// each file in argv. Returns 0 when every input passed and 2 when there is no file or one cannot
// be read; stops with a trap at the first inconsistent result.
template <class Body>
int run_files(int argc, char** argv, const char* name, Body&& body) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", name, argv[i]);
      return 2;
    }
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    if (!body(data)) {
      // A trap rather than an exit code, so that AFL++ keeps the input as a crash.
      std::fprintf(stderr, "%s: inconsistent result for %s\n", name, argv[i]);
      __builtin_trap();
    }
  }
  return sink == std::numeric_limits<std::size_t>::max() ? 1 : 0;
}

}  // namespace tavrel::fuzz
