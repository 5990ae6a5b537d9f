// A reader-writer lock around a value that records a writer's failure. A writer that leaves by
// an exception may have left the value half changed, so the lock is then poisoned: readers
// treat the value as unavailable and later writers are refused.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

namespace tavrel::pdf_core {

template <typename T>
class PoisonLock {
 public:
  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Runs f(const T&) under the read lock; nothing when the lock is poisoned.
  template <typename F>
  auto read(F&& f) const -> std::optional<std::invoke_result_t<F, const T&>> {
    std::shared_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    return std::forward<F>(f)(value_);
  }

  // Runs f(T&) under the write lock; nothing when the lock is poisoned. An exception from f
  // poisons the lock and passes on.
  template <typename F>
  auto write(F&& f) -> std::optional<std::invoke_result_t<F, T&>> {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
      throw;
    }
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tavrel::pdf_core
