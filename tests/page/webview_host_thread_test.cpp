// The web view's host with a GUI thread of its own: answers computed on
// worker threads reach the view only on the GUI thread, each once, and the
// answers still on their way when the host goes are dropped without a race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page/webview_host.h"

namespace vz {
namespace {

class Commands : public page::CommandTarget {
 public:
  std::vector<std::string> command_names() const override { return {"echo"}; }
  page::CommandResult call(const std::string&, const json::Array& params) override {
    ++calls;
    return params.empty() ? json::Value() : params[0];
  }
  std::atomic<int> calls{0};
};

// A GUI thread: runs posted work in order until stopped.
class GuiThread {
 public:
  GuiThread() : thread_([this] { loop(); }) {}
  ~GuiThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    work_.push_back(std::move(work));
    cv_.notify_all();
    return true;
  }
  // Runs `work` on the GUI thread and waits for it.
  void run(std::function<void()> work) {
    std::promise<void> done;
    post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
        if (work_.empty()) return;
        work = std::move(work_.front());
        work_.pop_front();
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;
};

// Touched on the GUI thread only (a race would show under ThreadSanitizer).
class View : public WebView {
 public:
  explicit View(std::thread::id gui) : gui_(gui) {}
  void navigate(const std::string&) override {}
  void run_script(const std::string& script) override {
    if (std::this_thread::get_id() != gui_) ++off_thread;
    scripts.push_back(script);
  }
  void add_startup_script(const std::string&) override {}
  void set_bounds(const ViewBounds&) override {}
  void set_visible(bool) override {}
  bool enable_native_drag() override { return true; }

  std::vector<std::string> scripts;
  int off_thread = 0;

 private:
  std::thread::id gui_;
};

const std::string kPage = "file:///srv/ui/index.html";

std::string call(const std::string& token, int id) {
  return R"({"token":")" + token + R"(","id":)" + std::to_string(id) +
         R"(,"method":"echo","params":[)" + std::to_string(id) + "]}";
}

TEST(WebViewHostThreads, AnswersReachTheViewOnTheGuiThreadOnceEachAndStopWithTheHost) {
  static auto* commands = new Commands();  // answers on their way may outlive the test's frame
  auto gui = std::make_shared<GuiThread>();
  auto view = std::make_shared<View>(gui->id());
  std::unique_ptr<WebViewHost> host;
  gui->run([&] {
    WebViewHost::Setup setup;
    setup.page_uri = kPage;
    setup.post_function = "post";
    std::weak_ptr<GuiThread> weak_gui = gui;
    setup.dispatch = [weak_gui](std::function<void()> work) {
      auto g = weak_gui.lock();
      return g && g->post(std::move(work));
    };
    host = std::make_unique<WebViewHost>(*commands, std::move(setup));
    host->controller_ready(*view, {0, 0, 800, 600}, false);
    host->navigation_starting(kPage);
  });

  constexpr int kCalls = 200;
  std::string token;
  gui->run([&] { token = host->token(); });
  for (int i = 1; i <= kCalls; ++i) {
    gui->post([&, i] { host->message_received(kPage, call(token, i)); });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t answered = 0;
  while (answered < kCalls && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gui->run([&] { answered = view->scripts.size(); });
  }
  gui->run([&] {
    ASSERT_EQ(view->scripts.size(), static_cast<std::size_t>(kCalls));
    EXPECT_EQ(view->off_thread, 0);
    std::set<std::string> distinct(view->scripts.begin(), view->scripts.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kCalls)) << "each call answered once";
    EXPECT_EQ(distinct.count("window.__orvelHostSettle && window.__orvelHostSettle(17,true,17)"),
              1u);
  });

  // More calls, and the host goes while their answers are on their way.
  const int before = commands->calls.load();
  gui->run([&] {
    for (int i = kCalls + 1; i <= kCalls + 50; ++i) host->message_received(kPage, call(token, i));
    host.reset();
  });
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (commands->calls.load() < before + 50 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(commands->calls.load(), before + 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last answers' hand-over
  gui->run([&] {
    EXPECT_EQ(view->scripts.size(), static_cast<std::size_t>(kCalls)) << "no answer after the host";
  });
  gui.reset();  // answers still later find no GUI thread and are dropped
}

}  // namespace
}  // namespace vz
