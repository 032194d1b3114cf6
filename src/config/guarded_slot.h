// A process-wide value behind a lock. A holder that fails while holding the lock (a copy that
// throws) leaves the slot broken: from then on it stores nothing and reports nothing, so
// callers fall back to their other sources instead of reading a half-made value.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace kavrin::config {

template <class T>
class GuardedSlot {
 public:
  // Replaces the value (nullopt clears it); dropped when the slot is broken.
  void store(std::optional<T> value) {
    std::lock_guard lock(mu_);
    if (broken_) return;
    try {
      value_ = std::move(value);
    } catch (...) {
      broken_ = true;
    }
  }

  // A copy of the value; nullopt when empty or broken.
  std::optional<T> load() const {
    std::lock_guard lock(mu_);
    if (broken_) return std::nullopt;
    try {
      return value_;
    } catch (...) {
      broken_ = true;
      return std::nullopt;
    }
  }

  bool broken() const {
    std::lock_guard lock(mu_);
    return broken_;
  }

 private:
  mutable std::mutex mu_;
  mutable bool broken_ = false;
  std::optional<T> value_;
};

}  // namespace kavrin::config
