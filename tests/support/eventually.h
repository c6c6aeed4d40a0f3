// Waiting in tests for something another thread does: asks `condition`
// every millisecond, real time, until it holds or `limit` has passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vz::test {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace vz::test
