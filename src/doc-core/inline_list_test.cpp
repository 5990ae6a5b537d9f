/*
 * Checks InlineList in both of its forms, with the one element inside the object and with the
 * elements spilled to a heap buffer. The string tests push, erase, copy, move and swap across the
 * change of form, then compare the list with plain vectors. A last part repeats the basic steps
 * with a move-only element.
 */
#include "doc-core/inline_list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrel::doc_core {
namespace {

// Long enough that every element owns a heap buffer, so a lost or doubly freed element shows
// under the sanitizers and a wrong move shows as a wrong text.
std::string text(int i) { return "element number " + std::to_string(i) + " of the list"; }

using Texts = std::vector<std::string>;

TEST(InlineList, HoldsOneElementWithoutABuffer) {
  InlineList<std::string> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 1u);
  list.push_back(text(0));
  EXPECT_EQ(list.data(), &list.front());
  // The element's address lies less than sizeof list bytes past the start of the list, so it sits
  // inside the object.
  EXPECT_EQ(reinterpret_cast<const char*>(list.data()) - reinterpret_cast<const char*>(&list) <
                static_cast<std::ptrdiff_t>(sizeof list),
            true);
  EXPECT_EQ(InlineList<std::string>::buffer_bytes(1), 0u);
  EXPECT_EQ(list, (Texts{text(0)}));
}

TEST(InlineList, SpillsToABufferFromTheSecondElementAndComesBackWhenShrunk) {
  InlineList<std::string> list;
  list.push_back(text(0));
  // The argument refers to the inside element, which spilling moves away, so emplace_back must
  // build the new value before it calls spill.
  list.push_back(list[0]);  // a copy of its own element while spilling
  for (int i = 2; i < 100; ++i) list.emplace_back(text(i));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0], text(0));
  EXPECT_EQ(list[1], text(0));
  EXPECT_EQ(list[99], text(99));
  std::span<const std::string> view = list;
  EXPECT_EQ(view.size(), 100u);
  // Erasing down to one element leaves the list spilled; only shrink_to_fit moves the survivor
  // back inside and brings capacity to 1.
  list.erase(list.begin() + 1, list.end());
  list.shrink_to_fit();
  EXPECT_EQ(list.capacity(), 1u);
  EXPECT_EQ(list, (Texts{text(0)}));
  list.pop_back();
  EXPECT_TRUE(list.empty());
  list.shrink_to_fit();
  EXPECT_EQ(list.capacity(), 1u);
}

TEST(InlineList, CopiesMovesAndSwapsInEitherForm) {
  const Texts one = {text(1)};
  const Texts three = {text(1), text(2), text(3)};
  // The two loops give all four pairings of an inside list with a spilled one.
  for (const Texts* left : {&one, &three}) {
    for (const Texts* right : {&one, &three}) {
      InlineList<std::string> a = Texts(*left);
      InlineList<std::string> b = Texts(*right);
      a.swap(b);
      EXPECT_EQ(a, *right);
      EXPECT_EQ(b, *left);
      InlineList<std::string> copy = a;
      EXPECT_EQ(copy, a);
      copy = b;
      EXPECT_EQ(copy, b);
      InlineList<std::string> moved = std::move(copy);
      EXPECT_EQ(moved, b);
      EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty
      moved = std::move(a);
      EXPECT_EQ(moved, *right);
    }
  }
  // unique_ptr cannot be copied, so this part compiles only if push, move and erase get by with
  // moves.
  InlineList<std::unique_ptr<int>> owners;
  owners.push_back(std::make_unique<int>(5));
  InlineList<std::unique_ptr<int>> taken = std::move(owners);
  EXPECT_EQ(*taken.at(0), 5);
  EXPECT_THROW((void)taken.at(1), std::out_of_range);
  taken.erase(taken.begin());
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace tavrel::doc_core
