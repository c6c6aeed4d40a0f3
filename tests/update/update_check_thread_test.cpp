// check_async: the check runs on a background thread of its own, which names
// itself, hands the result to the callback and ends quietly when the callback fails.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "json/json.h"
#include "update/update_check.h"

namespace {

namespace up = vz::orvel_update;

// Runs check_async with a client that answers at once with the same offer, and watches it from the
// test's thread. The callback and the naming hook write into a Mailbox under its mutex, and
// wait_for_calls blocks until enough callbacks have been counted. The Mailbox lives on the test's
// stack, so a test has to wait for its callbacks before it returns.
class FixedHttps : public vz::platform::HttpsClient {
 public:
  vz::platform::Status get(const vz::platform::HttpsRequest&,
                           vz::platform::HttpsResponse& response) override {
    response = vz::platform::HttpsResponse{
        200, R"({"vazizivivize": {"version": "1.5", "notes": "n", "url": "https://o.test/"}})"};
    return {};
  }
};

struct Mailbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<vz::json::Value> result;
  std::thread::id thread;
  std::string name;
  int calls = 0;

  // The count is checked under the lock before sleeping, so a callback that ran earlier is not
  // missed. The time limit turns a lost callback into a failure instead of a hang.
  bool wait_for_calls(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= count; });
  }
};

Mailbox* g_mailbox = nullptr;  // the thread-name hook is a plain function

void record_name(std::string_view name) {
  std::lock_guard lock(g_mailbox->mutex);
  g_mailbox->name = std::string(name);
}

TEST(OrvelCheckAsync, HandsTheResultToTheCallbackOnItsOwnThread) {
  Mailbox box;
  // Must be set before check_async starts the thread, because record_name uses the pointer without
  // checking it.
  g_mailbox = &box;
  up::CheckOptions options;
  options.url = "https://u.test/updates.json";
  options.name_thread = record_name;

  std::thread::id started = up::check_async(
      std::make_shared<FixedHttps>(), "vazizivivize",
      [&box](const vz::json::Value& result) {
        std::lock_guard lock(box.mutex);
        box.result = result;
        box.thread = std::this_thread::get_id();
        ++box.calls;
        // Notifying with the lock held keeps the test from leaving its wait, and destroying box,
        // before notify_all has returned.
        box.changed.notify_all();
      },
      "1.0.0", options);

  ASSERT_TRUE(box.wait_for_calls(1));
  std::lock_guard lock(box.mutex);
  EXPECT_NE(started, std::thread::id());
  EXPECT_NE(started, std::this_thread::get_id());
  EXPECT_EQ(box.thread, started);
  // One callback is all the test waited for, so the thread must take its name before it calls
  // back.
  EXPECT_EQ(box.name, "orvel-update-check");
  ASSERT_TRUE(box.result.has_value());
  EXPECT_EQ(vz::json::write_compact(*box.result),
            R"({"version":"1.5","notes":["n"],"url":"https://o.test/"})");
}

TEST(OrvelCheckAsync, AFailingCallbackEndsTheThreadQuietly) {
  Mailbox box;
  up::CheckOptions options;
  options.url = "https://u.test/updates.json";
  for (int i = 0; i < 2; ++i) {
    up::check_async(
        std::make_shared<FixedHttps>(), "vazizivivize",
        [&box](const vz::json::Value&) {
          {
            // The call is counted and the lock released before the throw, so the waiting test sees
            // calls whose callback then fails.
            std::lock_guard lock(box.mutex);
            ++box.calls;
            box.changed.notify_all();
          }
          throw std::runtime_error("the banner is gone");
        },
        std::nullopt, options);
  }
  // Both threads ran their callback and the process is still here.
  EXPECT_TRUE(box.wait_for_calls(2));
}

}  // namespace
