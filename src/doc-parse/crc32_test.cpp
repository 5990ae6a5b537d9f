#include "doc-parse/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace tavrel::doc_parse {
namespace {

// The folded loop against zlib's table-driven one: every length around the lane and step sizes,
// at every alignment, continuing from a checksum already begun.
TEST(Crc32, AgreesWithZlibForEveryLengthAndAlignment) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(70000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 255, 256,
                             1000, 4096, 65536, 69983}) {
      for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        const auto* data = bytes.data() + offset;
        EXPECT_EQ(crc32(start, std::span(data, size)),
                  static_cast<std::uint32_t>(crc32_z(start, data, size)))
            << "offset " << offset << " size " << size << " start " << start;
      }
    }
  }
}

TEST(Crc32, ChainsLikeOneCall) {
  std::vector<std::uint8_t> bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::uint32_t whole = crc32(0, bytes);
  for (std::size_t cut : {0, 1, 64, 100, 4999, 5000}) {
    const std::span all(bytes);
    EXPECT_EQ(crc32(crc32(0, all.first(cut)), all.subspan(cut)), whole) << cut;
  }
  // The check value every CRC-32 implementation gives for "123456789".
  const std::string_view check = "123456789";
  EXPECT_EQ(crc32(0, std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            0xCBF43926u);
}

}  // namespace
}  // namespace tavrel::doc_parse
