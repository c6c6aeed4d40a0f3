// A value shared between threads and replaced whole under a short lock, for
// the clicker's text fields (std::atomic cannot hold a std::string).
#pragma once

#include <mutex>
#include <utility>

namespace vz {

template <typename T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
  }  // the old value is destroyed outside the lock

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace vz
