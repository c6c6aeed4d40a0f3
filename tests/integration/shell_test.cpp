// The GTK window shell on a virtual display with a window manager: the page's
// bridge, the page-only rule, resizing with anchored edges, the start-up
// styling with the accent border fade, maximize onto the work area with its
// window-state events, the closed/restored notifications, and the same
// logical window at display scale 2.
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/program_process.h"
#include "window/border.h"
#include "window/startup_styling.h"
#include "window/window_context.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using test::eventually;
using test::screen_pixel;

const std::string kPage = std::string(VZ_SOURCE_DIR) + "/tests/integration/pages/shell_bridge.html";

// The commands of the test page: echo, nothing, fail, and report, through
// which the page tells the test what it saw.
class Recorder : public page::CommandTarget {
 public:
  std::vector<std::string> command_names() const override {
    return {"echo", "nothing", "fail", "report"};
  }

  page::CommandResult call(const std::string& method, const json::Array& params) override {
    {
      std::lock_guard lock(mutex_);
      call_threads_.push_back(std::this_thread::get_id());
    }
    if (method == "echo") return json::Value(params);
    if (method == "nothing") return json::Value();
    if (method == "fail") return page::CommandResult::failure("it broke");
    if (method == "report") {
      std::lock_guard lock(mutex_);
      reports_.push_back(params.empty() || !params[0].is_string() ? "?" : params[0].as_string());
      cv_.notify_all();
      return json::Value();
    }
    throw std::runtime_error("no such command");
  }

  int count(const std::string& text) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& r : reports_) n += r == text ? 1 : 0;
    return n;
  }

  // Waits until `text` has been reported at least `times` times.
  bool wait_for(const std::string& text, int times = 1, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      int n = 0;
      for (const auto& r : reports_) n += r == text ? 1 : 0;
      return n >= times;
    });
  }

  std::string all() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& r : reports_) text += r + " | ";
    return text;
  }

  std::vector<std::thread::id> call_threads() {
    std::lock_guard lock(mutex_);
    return call_threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
  std::vector<std::thread::id> call_threads_;
};

struct Harness {
  std::unique_ptr<platform::Shell> shell = platform::make_native_shell();
  Recorder* recorder = new Recorder();  // used by bridge threads to the end of the process
  platform::ShellWindow* window = nullptr;

  explicit Harness(int width = 900, int height = 700) {
    platform::WindowOptions options;
    options.title = "shell test";
    options.page_path = kPage;
    options.width = width;
    options.height = height;
    options.min_width = kMinWindowWidth;
    options.min_height = kMinWindowHeight;
    options.background = "#eaf4fb";
    window = &shell->create_window(options, *recorder);
  }

  // Runs the GUI loop; `body` runs on the start-up thread and the window is
  // destroyed when it returns. Returns once the loop has ended.
  void run(const std::function<void()>& body) {
    shell->run([this, body] {
      try {
        body();
      } catch (const std::exception& error) {
        ADD_FAILURE() << "exception: " << error.what();
      }
      window->destroy();
    });
  }

  platform::NativeHandle show() {
    window->show();
    EXPECT_TRUE(window->wait_shown(10s));
    return window->native_form()->handle();
  }
};

TEST(GtkShell, PageCallsReachTheCommandsAndTheirResultsComeBack) {
  Harness h;
  const auto gui_thread = std::this_thread::get_id();
  h.run([&] {
    h.show();
    EXPECT_TRUE(h.recorder->wait_for("ready")) << h.recorder->all();
    EXPECT_TRUE(h.recorder->wait_for("drag:function")) << h.recorder->all();
    EXPECT_TRUE(h.recorder->wait_for(R"(echo:["hi",2,{"a":[1,null]}])")) << h.recorder->all();
    EXPECT_TRUE(h.recorder->wait_for("nothing:null")) << h.recorder->all();
    EXPECT_TRUE(h.recorder->wait_for("fail:it broke")) << h.recorder->all();
    // A script from this worker thread reaches the page; its call comes back.
    h.window->run_script("window.orvelHost.report('script:' + (1 + 2))");
    EXPECT_TRUE(h.recorder->wait_for("script:3")) << h.recorder->all();
  });
  auto threads = h.recorder->call_threads();
  ASSERT_FALSE(threads.empty());
  for (auto id : threads) EXPECT_NE(id, gui_thread);  // every call on a worker
}

TEST(GtkShell, OnlyOurPageIsShownAndOnlyItsMessagesAreAnswered) {
  Harness h;
  h.run([&] {
    h.show();
    ASSERT_TRUE(h.recorder->wait_for("ready")) << h.recorder->all();
    // A message without the page's token is not answered.
    h.window->run_script(
        "window.webkit.messageHandlers.orvelHost.postMessage(JSON.stringify("
        "{token: 'guess', id: 99, method: 'report', params: ['forged']}))");
    // Navigation elsewhere and new windows are refused.
    h.window->run_script("location.href = 'file:///etc/hostname'");
    h.window->run_script("window.open('file:///etc/hostname'); window.orvelHost.report('opened')");
    ASSERT_TRUE(h.recorder->wait_for("opened"));
    std::this_thread::sleep_for(1s);
    h.window->run_script("window.orvelHost.report('at:' + location.pathname.split('/').pop())");
    EXPECT_TRUE(h.recorder->wait_for("at:shell_bridge.html")) << h.recorder->all();
    EXPECT_EQ(h.recorder->count("forged"), 0);
  });
}

TEST(GtkShell, ResizeKeepsTheAnchoredEdgesAndTheMinimum) {
  Harness h;
  auto& native = h.shell->native();
  h.run([&] {
    const auto handle = h.show();
    ASSERT_NE(handle, 0u);
    std::optional<Rect> start;
    ASSERT_TRUE(eventually([&] { return (start = native.window_rect(handle)).has_value(); }));
    const int w = h.window->width(), height = h.window->height();

    // Growing from the west edge: the east edge stays.
    h.window->resize(w + 60, height, platform::kEdgeEast);
    std::optional<Rect> now;
    ASSERT_TRUE(eventually([&] {
      now = native.window_rect(handle);
      return now && now->width() == start->width() + 60 && h.window->width() == w + 60;
    })) << (now ? now->width() : -1);
    EXPECT_EQ(now->right, start->right);
    EXPECT_EQ(now->top, start->top);

    // Shrinking from the south-east corner below the minimum: north and
    // west stay, the size stops at 760 x 640.
    const Rect before = *now;
    h.window->resize(500, 300, platform::kEdgeNorth | platform::kEdgeWest);
    ASSERT_TRUE(eventually([&] {
      now = native.window_rect(handle);
      return now && h.window->width() == kMinWindowWidth && h.window->height() == kMinWindowHeight;
    })) << h.window->width()
        << "x" << h.window->height() << " frame " << now->width() << "x" << now->height();
    EXPECT_TRUE(eventually([&] {
      now = native.window_rect(handle);
      return now && now->left == before.left && now->top == before.top;
    })) << now->left
        << "," << now->top << " vs " << before.left << "," << before.top;
  });
}

TEST(GtkShell, StylingBorderFadeMaximizeAndRestore) {
  Harness h;
  auto& native = h.shell->native();
  WindowContext* ctx = new WindowContext(native);  // shared with fade and event threads
  std::atomic<int> restored{0}, closed{0};
  h.window->on_restored([&] { ++restored; });
  h.window->on_closed([&] { ++closed; });
  h.run([&] {
    apply_window_styling(*ctx, *h.shell, *h.window);
    const auto handle = ctx->window_handle.load();
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(handle, h.window->native_form()->handle());
    // The first state event may go out before the page listens; it re-reads
    // the state itself (get_window_chrome), so only later events are checked.
    ASSERT_TRUE(h.recorder->wait_for("ready")) << h.recorder->all();
    const int initial_false = h.recorder->count("maximized:false");

    // The one-pixel border carries the light colour, then fades to the dark one.
    std::optional<Rect> rect = native.window_rect(handle);
    ASSERT_TRUE(rect);
    const int mid_x = (rect->left + rect->right) / 2, mid_y = (rect->top + rect->bottom) / 2;
    EXPECT_TRUE(eventually([&] { return screen_pixel(mid_x, rect->top) == "#3a86c8"; }))
        << screen_pixel(mid_x, rect->top);
    EXPECT_EQ(screen_pixel(mid_x, rect->top + 2), "#ffffff") << "inside the border: the page";
    set_theme(*ctx, "dark");
    EXPECT_TRUE(eventually([&] {
      return screen_pixel(mid_x, rect->bottom - 1) == "#8b5cf6" &&
             screen_pixel(rect->left, mid_y) == "#8b5cf6";
    })) << screen_pixel(mid_x, rect->bottom - 1);

    // Maximize covers exactly the work area and the page hears of it.
    platform::NativeForm* form = h.window->native_form();
    form->dispatch([form] { form->set_window_state(platform::WindowState::Maximized); });
    EXPECT_TRUE(h.recorder->wait_for("maximized:true")) << h.recorder->all();
    auto monitor = native.nearest_monitor(handle);
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(eventually([&] { return native.window_rect(handle) == monitor->work; }))
        << native.window_rect(handle)->width() << "x" << native.window_rect(handle)->height()
        << " vs " << monitor->work.width() << "x" << monitor->work.height();
    EXPECT_EQ(form->window_state(), platform::WindowState::Maximized);

    form->dispatch([form] { form->set_window_state(platform::WindowState::Normal); });
    EXPECT_TRUE(h.recorder->wait_for("maximized:false", initial_false + 1)) << h.recorder->all();
    EXPECT_TRUE(eventually([&] { return native.window_rect(handle) == rect; }));

    // Leaving the minimized state is reported as a restore.
    h.window->minimize();
    EXPECT_TRUE(
        eventually([&] { return form->window_state() == platform::WindowState::Minimized; }));
    EXPECT_EQ(restored.load(), 0);
    form->dispatch([form] { form->set_window_state(platform::WindowState::Normal); });
    EXPECT_TRUE(eventually([&] { return restored.load() == 1; }));
    EXPECT_EQ(h.recorder->count("maximized:true"), 1)
        << "a minimize of a normal window sends nothing";
  });
  EXPECT_EQ(closed.load(), 1);
}

TEST(GtkShell, NativeSystemAnswersForOurWindowOnly) {
  Harness h;
  auto& native = h.shell->native();
  h.run([&] {
    const auto handle = h.show();
    auto primary = native.primary_monitor();
    ASSERT_TRUE(primary);
    EXPECT_GT(primary->work.width(), 0);
    EXPECT_TRUE(primary->monitor.left <= primary->work.left &&
                primary->work.right <= primary->monitor.right);
    EXPECT_FALSE(native.window_rect(handle + 12345));
    EXPECT_FALSE(native.set_border_color(0, platform::Rgb{}).ok());
    // The window is found by its title once the window manager lists it.
    EXPECT_TRUE(eventually([&] { return native.find_window("shell test") == handle; }));
    EXPECT_FALSE(native.find_window("no window has this title").has_value());
  });
}

TEST(GtkShell, ThePageCanDragTheWindow) {
  Harness h;
  auto& native = h.shell->native();
  h.run([&] {
    const auto handle = h.show();
    ASSERT_TRUE(h.recorder->wait_for("ready")) << h.recorder->all();
    std::optional<Rect> start;
    ASSERT_TRUE(eventually([&] { return (start = native.window_rect(handle)).has_value(); }));
    const int x = start->left + 200, y = start->top + 20;
    auto xdotool = [](const std::string& args) { return std::system(("xdotool " + args).c_str()); };
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 mousedown 1");
    h.window->run_script("window.orvelDrag.start(" + std::to_string(x) + "," + std::to_string(y) +
                         ")");
    std::this_thread::sleep_for(500ms);
    for (int step = 1; step <= 6; ++step) {
      xdotool("mousemove " + std::to_string(x - 20 * step) + " " + std::to_string(y + 10 * step));
      std::this_thread::sleep_for(50ms);
    }
    xdotool("mouseup 1");
    std::optional<Rect> now;
    EXPECT_TRUE(eventually([&] {
      now = native.window_rect(handle);
      return now && now->left == start->left - 120 && now->top == start->top + 60;
    })) << now->left - start->left
        << "," << now->top - start->top;
  });
}

TEST(GtkShell, TheMiddleBackAndForwardButtonsReachThePage) {
  // The page tells the mouse's buttons apart by the browser's button number
  // (middle 1, back 3, forward 4), and keeps back and forward from navigating
  // by cancelling them.
  Harness h;
  auto& native = h.shell->native();
  h.run([&] {
    const auto handle = h.show();
    ASSERT_TRUE(h.recorder->wait_for("ready")) << h.recorder->all();
    h.window->run_script(R"(
      history.pushState({}, '', '#one');
      history.pushState({}, '', '#two');
      history.back();
      window.__guard = true;
      for (const type of ['mousedown', 'mouseup', 'auxclick']) {
        document.addEventListener(type, (e) => {
          if (type === 'mousedown') window.orvelHost.report('down:' + e.button);
          if (window.__guard && e.button !== 0 && e.button !== 2) e.preventDefault();
        }, true);
      }
      window.orvelHost.report('listening');
    )");
    ASSERT_TRUE(h.recorder->wait_for("listening")) << h.recorder->all();
    std::optional<Rect> rect;
    ASSERT_TRUE(eventually([&] { return (rect = native.window_rect(handle)).has_value(); }));
    const std::string at = std::to_string((rect->left + rect->right) / 2) + " " +
                           std::to_string((rect->top + rect->bottom) / 2);
    const auto click = [&](int button) {
      return std::system(
          ("xdotool mousemove " + at + " sleep 0.1 click " + std::to_string(button)).c_str());
    };
    const auto hash_is = [&](const std::string& hash) {
      const std::string report = "hash:" + hash;
      const int before = h.recorder->count(report);
      h.window->run_script("window.orvelHost.report('hash:' + location.hash)");
      return h.recorder->wait_for(report, before + 1, 5s);
    };
    ASSERT_TRUE(hash_is("#one")) << h.recorder->all();
    for (const auto& [button, page_button] : {std::pair{2, "1"}, {8, "3"}, {9, "4"}}) {
      ASSERT_EQ(click(button), 0);
      EXPECT_TRUE(h.recorder->wait_for(std::string("down:") + page_button))
          << button << ": " << h.recorder->all();
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(hash_is("#one")) << "navigated on button " << button << ": " << h.recorder->all();
    }
  });
}

// At display scale 2 the window keeps its logical size: GTK reads GDK_SCALE
// once as it starts, so the test runs again in a process of its own.
TEST(GtkShellScaled, AtScaleTwoTheWindowKeepsItsLogicalSizeAndThePageFillsIt) {
  if (std::getenv("VZ_TEST_SCALED_CHILD") == nullptr) {
    char exe[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    const std::string command =
        std::string("VZ_TEST_SCALED_CHILD=1 GDK_SCALE=2 '") + exe +
        "' --gtest_filter=GtkShellScaled.AtScaleTwoTheWindowKeepsItsLogicalSizeAndThePageFillsIt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test at scale 2 failed (output above)";
    return;
  }
  Harness h(880, 640);
  auto& native = h.shell->native();
  h.run([&] {
    const auto handle = h.show();
    ASSERT_NE(handle, 0u);
    EXPECT_DOUBLE_EQ(h.window->scale_factor(), 2.0);
    EXPECT_DOUBLE_EQ(native.scale_factor(handle).value_or(0), 2.0);
    auto monitor = native.nearest_monitor(handle);
    ASSERT_TRUE(monitor);
    EXPECT_DOUBLE_EQ(monitor->scale, 2.0);
    EXPECT_EQ(monitor->monitor.width(), 1920) << "rectangles are physical pixels";

    // 880 logical pixels are 1760 physical ones; the page inside the
    // one-pixel border is 878 CSS pixels wide at a device pixel ratio of 2.
    EXPECT_TRUE(eventually([&] { return h.window->width() == 1760; })) << h.window->width();
    ASSERT_TRUE(h.recorder->wait_for("ready")) << h.recorder->all();
    h.window->run_script(
        "window.orvelHost.report('page:' + window.innerWidth + 'x' + window.devicePixelRatio)");
    EXPECT_TRUE(h.recorder->wait_for("page:878x2")) << h.recorder->all();
    std::optional<Rect> rect;
    ASSERT_TRUE(eventually([&] { return (rect = native.window_rect(handle)).has_value(); }));
    // The program's first-paint nudge, then the page's white shows.
    nudge_repaint(native, handle);
    const int x = (rect->left + rect->right) / 2, y = std::max(0, static_cast<int>(rect->top)) + 40;
    EXPECT_TRUE(eventually([&] { return screen_pixel(x, y) == "#ffffff"; })) << screen_pixel(x, y);

    // Sizes asked for are physical; the minimum is 760 logical wide, and
    // never taller than the work area (540 logical on this 1080-pixel screen).
    h.window->resize(1600, 1080, platform::kEdgeWest | platform::kEdgeNorth);
    EXPECT_TRUE(eventually([&] { return h.window->width() == 1600 && h.window->height() == 1080; }))
        << h.window->width() << " x " << h.window->height();
    h.window->resize(500, 300, platform::kEdgeWest | platform::kEdgeNorth);
    EXPECT_TRUE(eventually([&] { return h.window->width() == 1520 && h.window->height() == 1080; }))
        << h.window->width() << " x " << h.window->height();
  });
}

}  // namespace
}  // namespace vz
