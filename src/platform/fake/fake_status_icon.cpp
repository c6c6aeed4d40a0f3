/*
 * Records each look shown until the icon is removed, after which new looks are dropped but the
 * recorded ones stay readable, and wakes tests waiting for a number of looks.
 */
#include "platform/fake/fake_status_icon.h"

namespace vz::platform {

void FakeStatusIcon::show(const StatusIconLook& look) {
  {
    std::lock_guard lock(mutex_);
    if (removed_) return;
    looks_.push_back(look);
  }
  changed_.notify_all();
}

void FakeStatusIcon::remove() {
  {
    std::lock_guard lock(mutex_);
    removed_ = true;
  }
  changed_.notify_all();
}

std::vector<StatusIconLook> FakeStatusIcon::looks() const {
  std::lock_guard lock(mutex_);
  return looks_;
}

std::size_t FakeStatusIcon::look_count() const {
  std::lock_guard lock(mutex_);
  return looks_.size();
}

std::optional<StatusIconLook> FakeStatusIcon::last() const {
  std::lock_guard lock(mutex_);
  if (looks_.empty()) return std::nullopt;
  return looks_.back();
}

bool FakeStatusIcon::wait_for_looks(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all looks since the start, not since this call: with 3 already recorded, waiting for 3
  // returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return looks_.size() >= n; });
}

bool FakeStatusIcon::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

}  // namespace vz::platform
