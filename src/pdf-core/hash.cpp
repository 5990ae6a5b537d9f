#include "pdf-core/hash.hpp"

#include <random>

namespace tavrel::pdf_core {

std::uint64_t process_hash_key() {
  static const std::uint64_t key = [] {
    std::random_device device;  // getrandom(2) / /dev/urandom in libstdc++
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return key;
}

}  // namespace tavrel::pdf_core
