// Hashing for maps keyed by numbers read from files. libstdc++ hashes an integer to itself, so
// object numbers chosen by a hostile file could pile every entry into one bucket; these hashes
// are keyed with a random value drawn once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace tavrel::pdf_core {

// The process's random key, drawn from the system's secure random source on first use.
std::uint64_t process_hash_key();

struct KeyedHash {
  std::size_t operator()(std::uint64_t v) const noexcept {
    // A keyed bijection with full avalanche (the splitmix64 finalizer over the keyed value).
    std::uint64_t z = v + key;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
  std::uint64_t key = process_hash_key();
};

template <typename V>
using NumberMap = std::unordered_map<std::uint32_t, V, KeyedHash>;
using NumberSet = std::unordered_set<std::uint32_t, KeyedHash>;
using OffsetSet = std::unordered_set<std::uint64_t, KeyedHash>;

}  // namespace tavrel::pdf_core
