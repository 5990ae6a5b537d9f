/*
 * Checks a list that keeps its size, capacity and elements in one heap buffer, through growth,
 * erasing, copying and moving. Strings from text() check contents and ownership together, while
 * aligned, one-byte and move-only elements cover other layouts. Comparisons with a std::vector go
 * through the list's own operator==, which checks length as well as elements.
 */
#include "doc-core/compact_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrel::doc_core {
namespace {

// Long enough that every element owns a heap buffer, so a lost or doubly freed element shows
// under the sanitizers and a wrong move shows as a wrong text.
std::string text(int i) { return "element number " + std::to_string(i) + " of the list"; }

TEST(CompactList, IsOneWordAndHoldsNoBufferUntilUsed) {
  EXPECT_EQ(sizeof(CompactList<std::string>), sizeof(void*));
  CompactList<std::string> list;
  EXPECT_EQ(list.data(), nullptr);
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(CompactList<std::string>::buffer_bytes(0), 0u);
  // Strictly greater because the head sits in front of the elements and is counted in the buffer's
  // bytes.
  EXPECT_GT(CompactList<std::string>::buffer_bytes(2), 2 * sizeof(std::string));
}

// An element type aligned more strictly than the buffer's head or the allocator's default.
struct alignas(32) Wide {
  std::uint64_t value = 0;
  friend bool operator==(const Wide&, const Wide&) = default;
};

TEST(CompactList, KeepsTheAlignmentOfItsElements) {
  CompactList<Wide> list;
  // Forty pushes double the capacity from 1 to 64, so the elements move through several buffers,
  // each of which must start them at a multiple of 32.
  for (std::uint64_t i = 0; i < 40; ++i) list.push_back(Wide{i});
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % 32, 0u);
  EXPECT_EQ(list[39].value, 39u);
  CompactList<char> bytes = {'a', 'b'};
  EXPECT_EQ(bytes[1], 'b');
}

TEST(CompactList, GrowsKeepingItsElementsInOrder) {
  CompactList<std::string> list;
  for (int i = 0; i < 1000; ++i) list.emplace_back(text(i));
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_GE(list.capacity(), list.size());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(list[i], text(i));
  std::span<const std::string> view = list;
  EXPECT_EQ(view.back(), text(999));
  // Doubling had reached 1024, so this moves the strings into a buffer for exactly 1000.
  list.shrink_to_fit();
  EXPECT_EQ(list.capacity(), 1000u);
  EXPECT_EQ(list.front(), text(0));
}

TEST(CompactList, AddsACopyOfItsOwnElementWhileGrowing) {
  CompactList<std::string> list;
  list.push_back(text(0));
  // Both adds below meet a full buffer, at capacity 1 and then 2, so their argument refers to an
  // element that growing moves.
  ASSERT_EQ(list.size(), list.capacity());
  list.push_back(list[0]);
  list.emplace_back(list.back());
  EXPECT_EQ(list, (std::vector<std::string>{text(0), text(0), text(0)}));
}

TEST(CompactList, ErasesPopsAndClears) {
  CompactList<std::string> list;
  for (int i = 0; i < 6; ++i) list.push_back(text(i));
  list.erase(list.begin() + 1, list.begin() + 3);
  EXPECT_EQ(list, (std::vector<std::string>{text(0), text(3), text(4), text(5)}));
  list.erase(list.begin() + 2, list.end());
  // An empty range erases nothing: elements 0 and 3 remain, and pop_back() then drops 3.
  list.erase(list.begin() + 1, list.begin() + 1);
  list.pop_back();
  EXPECT_EQ(list, (std::vector<std::string>{text(0)}));
  list.clear();
  EXPECT_TRUE(list.empty());
  // clear() keeps the buffer; shrinking at size 0 frees it, which makes data() null again.
  list.shrink_to_fit();
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_EQ(list.data(), nullptr);
}

TEST(CompactList, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  CompactList<std::unique_ptr<int>> owners;
  owners.push_back(std::make_unique<int>(7));
  CompactList<std::unique_ptr<int>> taken = std::move(owners);
  EXPECT_TRUE(owners.empty());  // NOLINT: a moved-from list is empty
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(*taken[0], 7);

  CompactList<std::string> list = {text(1), text(2)};
  CompactList<std::string> copy = list;
  copy[0] = "changed";
  EXPECT_EQ(list[0], text(1));
  copy = list;
  EXPECT_EQ(copy, list);
  // operator= copies into its parameter before swapping, so the old buffer is released only after
  // the copy exists.
  copy = copy;  // NOLINT: assigning a list to itself keeps it
  EXPECT_EQ(copy, list);
  CompactList<std::string> from_vector(std::vector<std::string>{text(3)});
  EXPECT_EQ(from_vector, (std::vector<std::string>{text(3)}));
  EXPECT_THROW((void)from_vector.at(1), std::out_of_range);
}

}  // namespace
}  // namespace tavrel::doc_core
