// FakeStatusIcon: a status icon for tests. It records every look it is
// shown, in order, and whether it was removed; it puts nothing anywhere.
// The test plays the user's part by calling the events object directly.
//
// Thread safety: every method may be called from any thread; show records
// at once, on the calling thread (as if the GUI thread had run it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/status_icon.h"

namespace vz::platform {

class FakeStatusIcon : public StatusIcon {
 public:
  void show(const StatusIconLook& look) override;
  void remove() override;

  std::vector<StatusIconLook> looks() const;
  std::size_t look_count() const;
  // The look shown last; nullopt before the first.
  std::optional<StatusIconLook> last() const;
  bool wait_for_looks(std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool removed() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<StatusIconLook> looks_;
  bool removed_ = false;
};

}  // namespace vz::platform
