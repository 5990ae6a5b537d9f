// A list in one heap buffer, like std::vector, held in two words instead of three: a pointer,
// and a 32-bit count and capacity. For the lists that every paragraph and run carries (runs,
// segments, pictures), most of them empty or short, of which a long document holds millions.
// Read it like a vector: size(), indexing, iteration, data(), or pass it as a std::span.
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

template <typename T>
class CompactList {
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

  CompactList() = default;
  CompactList(std::initializer_list<T> values) { append_copies(values.begin(), values.end()); }
  // Takes the elements of a vector (moved one by one).
  CompactList(std::vector<T>&& values) {  // NOLINT: implicit, like assigning a vector
    reserve(values.size());
    for (T& value : values) std::construct_at(data_ + size_++, std::move(value));
  }
  CompactList(const CompactList& other) { append_copies(other.begin(), other.end()); }
  CompactList(CompactList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  CompactList& operator=(const CompactList& other) {
    if (this != &other) {
      CompactList copy(other);
      swap(copy);
    }
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    CompactList taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~CompactList() { release(); }

  size_type size() const { return size_; }
  size_type capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  static constexpr size_type max_size() { return std::numeric_limits<std::uint32_t>::max(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  const_iterator cbegin() const { return data_; }
  const_iterator cend() const { return data_ + size_; }

  T& operator[](size_type i) { return data_[i]; }
  const T& operator[](size_type i) const { return data_[i]; }
  T& at(size_type i) {
    if (i >= size_) throw std::out_of_range("CompactList::at");
    return data_[i];
  }
  const T& at(size_type i) const {
    if (i >= size_) throw std::out_of_range("CompactList::at");
    return data_[i];
  }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(size_type wanted) {
    if (wanted > capacity_) reallocate(wanted);
  }
  void shrink_to_fit() {
    if (size_ < capacity_) reallocate(size_);
  }
  void clear() {
    std::destroy(begin(), end());
    size_ = 0;
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // Built aside first: an argument may refer to an element that growing moves.
      T value(std::forward<Args>(args)...);
      grow();
      return *std::construct_at(data_ + size_++, std::move(value));
    }
    return *std::construct_at(data_ + size_++, std::forward<Args>(args)...);
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void pop_back() { std::destroy_at(data_ + --size_); }

  iterator erase(const_iterator first, const_iterator last) {
    T* from = data_ + (first - data_);
    T* to = data_ + (last - data_);
    if (from != to) {
      T* kept_end = std::move(to, end(), from);
      std::destroy(kept_end, end());
      size_ = static_cast<std::uint32_t>(kept_end - data_);
    }
    return from;
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }

  void swap(CompactList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void grow() {
    if (capacity_ == max_size()) throw std::length_error("CompactList");
    const size_type doubled = capacity_ == 0 ? 1 : size_type{capacity_} * 2;
    reallocate(std::min(doubled, max_size()));
  }
  void reallocate(size_type wanted) {
    if (wanted > max_size()) throw std::length_error("CompactList");
    T* fresh = wanted == 0 ? nullptr : std::allocator<T>().allocate(wanted);
    if (data_ != nullptr) {
      std::uninitialized_move(begin(), end(), fresh);
      std::destroy(begin(), end());
      std::allocator<T>().deallocate(data_, capacity_);
    }
    data_ = fresh;
    capacity_ = static_cast<std::uint32_t>(wanted);
  }
  template <typename It>
  void append_copies(It first, It last) {
    reserve(size_ + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) std::construct_at(data_ + size_++, *first);
  }
  void release() noexcept {
    if (data_ == nullptr) return;
    std::destroy(begin(), end());
    std::allocator<T>().deallocate(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace tavrel::doc_core
