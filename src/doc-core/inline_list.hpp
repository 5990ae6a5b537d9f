// A compact list that holds its first element inside itself: a list of one element takes no
// heap buffer at all; from the second on, the elements move to a CompactList's buffer. For the
// segments of a run, which are one text in most runs. Read it like a vector: size(), indexing,
// iteration, data(), or pass it as a std::span.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "doc-core/compact_list.hpp"

namespace tavrel::doc_core {

template <typename T>
class InlineList : public ListReading<InlineList<T>, T> {
 public:
  using typename ListReading<InlineList<T>, T>::size_type;
  using typename ListReading<InlineList<T>, T>::iterator;
  using typename ListReading<InlineList<T>, T>::const_iterator;
  using ListReading<InlineList<T>, T>::begin;
  using ListReading<InlineList<T>, T>::end;
  using ListReading<InlineList<T>, T>::cbegin;

  // Heap bytes a list of `capacity` takes: none while it fits inside.
  static constexpr std::size_t buffer_bytes(std::size_t capacity) {
    return capacity <= 1 ? 0 : CompactList<T>::buffer_bytes(capacity);
  }

  InlineList() = default;
  InlineList(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  // Takes the elements of a vector (moved one by one).
  InlineList(std::vector<T>&& values) {  // NOLINT: implicit, like assigning a vector
    append(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  }
  InlineList(const InlineList& other) { append(other.begin(), other.end()); }
  InlineList(InlineList&& other) noexcept { take(other); }
  // Copies or moves, by way of the parameter.
  InlineList& operator=(InlineList other) noexcept {
    swap(other);
    return *this;
  }
  ~InlineList() { clear_inline(); }

  size_type size() const { return spilled() ? many_.size() : held_; }
  size_type capacity() const { return spilled() ? many_.capacity() : 1; }
  static constexpr size_type max_size() { return CompactList<T>::max_size(); }
  T* data() { return spilled() ? many_.data() : &one_.value; }
  const T* data() const { return spilled() ? many_.data() : &one_.value; }

  void reserve(size_type wanted) {
    if (wanted <= capacity()) return;
    if (!spilled()) spill(wanted);
    else many_.reserve(wanted);
  }
  // A spilled list of at most one element moves back inside.
  void shrink_to_fit() {
    if (!spilled()) return;
    if (many_.size() > 1) {
      many_.shrink_to_fit();
      return;
    }
    if (many_.size() == 1) {
      std::construct_at(&one_.value, std::move(many_.front()));
      held_ = 1;
    }
    many_ = CompactList<T>();
  }
  void clear() {
    clear_inline();
    many_.clear();
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (!spilled()) {
      if (held_ == 0) {
        T* made = std::construct_at(&one_.value, std::forward<Args>(args)...);
        held_ = 1;
        return *made;
      }
      // Built aside first: an argument may refer to the element that spilling moves.
      T value(std::forward<Args>(args)...);
      spill(2);
      return many_.emplace_back(std::move(value));
    }
    return many_.emplace_back(std::forward<Args>(args)...);
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void pop_back() {
    if (spilled()) {
      many_.pop_back();
    } else {
      clear_inline();
    }
  }

  iterator erase(const_iterator first, const_iterator last) {
    if (spilled()) return many_.erase(first, last);
    if (first != last) clear_inline();
    return begin() + (first - cbegin());
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }

  void swap(InlineList& other) noexcept {
    InlineList taken(std::move(other));
    other.take(*this);
    take(taken);
  }

 private:
  union Slot {
    Slot() {}
    ~Slot() {}
    T value;
  };

  bool spilled() const { return many_.capacity() != 0; }
  // Moves the inside element, if any, to a buffer of `wanted`.
  void spill(size_type wanted) {
    CompactList<T> grown;
    grown.reserve(wanted);
    if (held_ == 1) grown.emplace_back(std::move(one_.value));
    clear_inline();
    many_ = std::move(grown);
  }
  void clear_inline() noexcept {
    if (held_ == 1) std::destroy_at(&one_.value);
    held_ = 0;
  }
  template <typename It>
  void append(It first, It last) {
    reserve(size() + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  // Takes what `other` holds, leaving it empty; this list holds nothing before.
  void take(InlineList& other) noexcept {
    if (other.spilled()) {
      many_ = std::move(other.many_);
    } else if (other.held_ == 1) {
      std::construct_at(&one_.value, std::move(other.one_.value));
      held_ = 1;
      other.clear_inline();
    }
  }

  Slot one_;
  CompactList<T> many_;
  std::uint8_t held_ = 0;  // 1 while the one element lives in one_ (never once spilled)
};

}  // namespace tavrel::doc_core
