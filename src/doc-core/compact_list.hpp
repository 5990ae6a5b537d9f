// A list in one heap buffer, like std::vector, held in one word instead of three: a pointer to
// the buffer, which begins with the 32-bit count and capacity; no buffer while the list has
// never held anything. For the lists that every paragraph and run carries (runs, segments,
// pictures), most of them empty or short, of which a long document holds millions. Read it like
// a vector: size(), indexing, iteration, data(), or pass it as a std::span.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavrel::doc_core {

// The reading side both compact lists share (InlineList is the other), built on the list's own
// data() and size(); the element types are the vector's.
template <typename List, typename T>
class ListReading {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  bool empty() const { return list().size() == 0; }
  iterator begin() { return list().data(); }
  iterator end() { return list().data() + list().size(); }
  const_iterator begin() const { return list().data(); }
  const_iterator end() const { return list().data() + list().size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  T& operator[](size_type i) { return begin()[i]; }
  const T& operator[](size_type i) const { return begin()[i]; }
  T& at(size_type i) {
    if (i >= list().size()) throw std::out_of_range("list index out of range");
    return begin()[i];
  }
  const T& at(size_type i) const {
    if (i >= list().size()) throw std::out_of_range("list index out of range");
    return begin()[i];
  }
  T& front() { return begin()[0]; }
  const T& front() const { return begin()[0]; }
  T& back() { return end()[-1]; }
  const T& back() const { return end()[-1]; }

  friend bool operator==(const List& a, const List& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const List& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  List& list() { return static_cast<List&>(*this); }
  const List& list() const { return static_cast<const List&>(*this); }
};

template <typename T>
class CompactList : public ListReading<CompactList<T>, T> {
  // The buffer's head, with the elements after it.
  struct Head {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static constexpr std::size_t kAlign = alignof(T) > alignof(Head) ? alignof(T) : alignof(Head);
  static constexpr std::size_t kOffset = (sizeof(Head) + alignof(T) - 1) / alignof(T) * alignof(T);

 public:
  using typename ListReading<CompactList<T>, T>::size_type;
  using typename ListReading<CompactList<T>, T>::iterator;
  using typename ListReading<CompactList<T>, T>::const_iterator;
  using ListReading<CompactList<T>, T>::begin;
  using ListReading<CompactList<T>, T>::end;

  // Heap bytes a buffer for `capacity` elements takes, its head included.
  static constexpr std::size_t buffer_bytes(std::size_t capacity) {
    return capacity == 0 ? 0 : kOffset + capacity * sizeof(T);
  }

  CompactList() = default;
  CompactList(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  // Takes the elements of a vector (moved one by one).
  CompactList(std::vector<T>&& values) {  // NOLINT: implicit, like assigning a vector
    append(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  }
  CompactList(const CompactList& other) { append(other.begin(), other.end()); }
  CompactList(CompactList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  // Copies or moves, by way of the parameter.
  CompactList& operator=(CompactList other) noexcept {
    swap(other);
    return *this;
  }
  ~CompactList() { release(); }

  size_type size() const { return head_ ? head_->size : 0; }
  size_type capacity() const { return head_ ? head_->capacity : 0; }
  static constexpr size_type max_size() { return std::numeric_limits<std::uint32_t>::max(); }
  T* data() { return head_ ? elements() : nullptr; }
  const T* data() const { return head_ ? elements() : nullptr; }

  void reserve(size_type wanted) {
    if (wanted > capacity()) reallocate(wanted);
  }
  void shrink_to_fit() {
    if (size() < capacity()) reallocate(size());
  }
  void clear() {
    if (head_ == nullptr) return;
    std::destroy(begin(), end());
    head_->size = 0;
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) {
      // Built aside first: an argument may refer to an element that growing moves.
      T value(std::forward<Args>(args)...);
      grow();
      T* made = std::construct_at(end(), std::move(value));
      ++head_->size;
      return *made;
    }
    T* made = std::construct_at(end(), std::forward<Args>(args)...);
    ++head_->size;
    return *made;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void pop_back() { std::destroy_at(elements() + --head_->size); }

  iterator erase(const_iterator first, const_iterator last) {
    T* from = begin() + (first - begin());
    T* to = begin() + (last - begin());
    if (from != to) {
      T* kept_end = std::move(to, end(), from);
      std::destroy(kept_end, end());
      head_->size = static_cast<std::uint32_t>(kept_end - begin());
    }
    return from;
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }

  void swap(CompactList& other) noexcept { std::swap(head_, other.head_); }

 private:
  static T* elements_of(Head* head) {
    return std::launder(reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(head) + kOffset));
  }
  T* elements() const { return elements_of(head_); }
  void grow() {
    const size_type held = capacity();
    if (held == max_size()) throw std::length_error("CompactList");
    reallocate(held == 0 ? 1 : std::min(held * 2, max_size()));
  }
  void reallocate(size_type wanted) {
    if (wanted > max_size()) throw std::length_error("CompactList");
    Head* fresh = nullptr;
    if (wanted > 0) {
      fresh = ::new (allocate(buffer_bytes(wanted))) Head{0, static_cast<std::uint32_t>(wanted)};
    }
    if (head_ != nullptr) {
      if (fresh != nullptr) {
        std::uninitialized_move(begin(), end(), elements_of(fresh));
        fresh->size = head_->size;
      }
      std::destroy(begin(), end());
      free_buffer();
    }
    head_ = fresh;
  }
  template <typename It>
  void append(It first, It last) {
    reserve(size() + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) {
      std::construct_at(end(), *first);
      ++head_->size;
    }
  }
  static constexpr bool kOverAligned = kAlign > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static void* allocate(std::size_t bytes) {
    if constexpr (kOverAligned) return ::operator new(bytes, std::align_val_t{kAlign});
    return ::operator new(bytes);
  }
  void free_buffer() noexcept {
    void* bytes = head_;
    const std::size_t size = buffer_bytes(head_->capacity);
    head_ = nullptr;
    if constexpr (kOverAligned) {
      ::operator delete(bytes, size, std::align_val_t{kAlign});
    } else {
      ::operator delete(bytes, size);
    }
  }
  void release() noexcept {
    if (head_ == nullptr) return;
    std::destroy(begin(), end());
    free_buffer();
  }

  Head* head_ = nullptr;
};

}  // namespace tavrel::doc_core
