// The web view's host, with a recording view: the start-up order, the
// navigation lock, which messages reach the bridge, where answers go, the
// view's bounds on resize, and what a missing control ends with.
#include "page/webview_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz {
namespace {

// Echo returns its first parameter, and any other name throws, which gives the tests one answer
// that resolves and one that rejects.
class Commands : public page::CommandTarget {
 public:
  std::vector<std::string> command_names() const override { return {"echo"}; }
  page::CommandResult call(const std::string& method, const json::Array& params) override {
    if (method == "echo") return params.empty() ? json::Value() : params[0];
    throw std::invalid_argument("no such command: " + method);
  }
};

// Answers run on worker threads; they outlive any one test.
Commands& commands() {
  // Allocated once and not deleted, so a worker that is still running while the program exits does
  // not meet a destroyed object.
  static auto* c = new Commands();
  return *c;
}

// Writes every call into one list, so a test can check the order between different kinds of call.
// The list has no lock: it relies on the host using the view from the test's own thread, which is
// why answers from workers pass through Queue.
class RecordingView : public WebView {
 public:
  void navigate(const std::string& uri) override { calls.push_back("navigate " + uri); }
  void run_script(const std::string& script) override { calls.push_back("script " + script); }
  // The call list gets only a short mark, as the script holds a token that differs from host to
  // host; the text is kept apart for the tests that search it.
  void add_startup_script(const std::string& script) override {
    calls.push_back("startup script");
    startup_script = script;
  }
  void set_bounds(const ViewBounds& b) override {
    calls.push_back("bounds " + std::to_string(b.left) + " " + std::to_string(b.top) + " " +
                    std::to_string(b.right) + " " + std::to_string(b.bottom));
  }
  void set_visible(bool visible) override { calls.push_back(visible ? "visible" : "hidden"); }
  bool enable_native_drag() override {
    calls.push_back("native drag");
    // Throws as a control without this setting would, after the attempt has been recorded.
    if (!knows_native_drag) throw std::runtime_error("no such setting");
    return true;
  }

  std::vector<std::string> calls;
  std::string startup_script;
  bool knows_native_drag = true;
};

// The GUI thread's queue: work posted from any thread, run by the test.
class Queue {
 public:
  // Returns true for work accepted; this queue does not refuse any. The function points back to
  // the queue, so the queue must outlive every worker that may still post.
  std::function<bool(std::function<void()>)> poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
      cv_.notify_all();
      return true;
    };
  }
  // Runs the next piece of work; false when none came within a generous time.
  bool run_next() {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !work_.empty(); }))
        return false;
      // The work is moved out under the lock but run after it is released. Run inside, work that
      // posts again would block on the same mutex, and other threads could not post meanwhile.
      work = std::move(work_.front());
      work_.pop_front();
    }
    work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
};

// Differs from the spelling below only in the space, written here as %20, so a plain comparison of
// the two strings fails.
const std::string kPage = "file:///C:/Program%20Files/VazizIvivize/ui/index.html";
// How the control spells our page back (it need not be how we wrote it).
const std::string kSpelled = "file:///C:/Program Files/VazizIvivize/ui/index.html";

// Joins a host to a recording view and a queue the test drives by hand. Members are destroyed in
// reverse order, so the host goes first, while the view, the lists and the queue its callbacks use
// still exist. Those callbacks hold the fixture's address, so it must not be copied or moved.
struct Fixture {
  Queue queue;
  RecordingView view;
  std::vector<std::string> events;
  std::vector<WebViewFailure> failures;
  std::unique_ptr<WebViewHost> host;

  Fixture() {
    WebViewHost::Setup setup;
    setup.page_uri = kPage;
    setup.post_function = "postToHost";
    setup.dispatch = queue.poster();
    setup.begin_drag = [this](double x, double y) {
      // Cast to int so that 120.0 is recorded as "120"; to_string on a double would give
      // "120.000000".
      events.push_back("drag " + std::to_string(static_cast<int>(x)) + " " +
                       std::to_string(static_cast<int>(y)));
    };
    setup.fail = [this](const WebViewFailure& f) { failures.push_back(f); };
    // The hook gets the drag setting as a function to call, not as a result. It catches the
    // exception itself, so a control without the setting leaves a "native drag failed" event and
    // the start goes on.
    setup.ready_hook = [this](bool success, const std::function<bool()>& enable_native_drag) {
      view.calls.push_back(success ? "ready hook: success" : "ready hook: failure");
      if (success) {
        try {
          events.push_back(enable_native_drag() ? "native drag on" : "native drag off");
        } catch (const std::exception& e) {
          events.push_back(std::string("native drag failed: ") + e.what());
        }
      }
    };
    host = std::make_unique<WebViewHost>(commands(), std::move(setup));
  }

  // Brings the host to the state where the page may speak: the controller comes first, then the
  // navigation that fixes the page's address. Messages sent before this are ignored.
  void start() {
    host->controller_ready(view, {0, 0, 880, 640}, false);
    ASSERT_TRUE(host->navigation_starting(kSpelled));
  }
  // Builds the JSON by joining strings without escaping, so token and method must not contain
  // quotes or backslashes.
  std::string message(long long id, const std::string& token, const std::string& method = "echo") {
    return R"({"token":")" + token + R"(","id":)" + std::to_string(id) + R"(,"method":")" + method +
           R"(","params":["hi"]})";
  }
};

TEST(WebViewHost, StartUpPlacesTheViewInjectsTheBridgeRunsTheHookThenLoadsThePage) {
  for (bool minimized : {false, true}) {
    Fixture f;
    f.host->controller_ready(f.view, {0, 0, 880, 640}, minimized);
    // The bridge has to be registered before the navigation, or the page would load without it.
    // The hook also runs before the page loads, and "native drag" follows it because the hook
    // itself asks for it. A minimized window changes only the second entry.
    const std::vector<std::string> expected = {
        "bounds 0 0 880 640", minimized ? "hidden" : "visible",
        "startup script",     "ready hook: success",
        "native drag",        "navigate " + kPage};
    EXPECT_EQ(f.view.calls, expected);
    EXPECT_EQ(f.events, std::vector<std::string>{"native drag on"});
    EXPECT_NE(f.view.startup_script.find("const post = postToHost;"), std::string::npos);
    EXPECT_NE(f.view.startup_script.find("\"" + f.host->token() + "\""), std::string::npos);
    EXPECT_TRUE(f.failures.empty());
  }
  Fixture old_control;
  old_control.view.knows_native_drag = false;
  old_control.host->controller_ready(old_control.view, {0, 0, 10, 10}, false);
  EXPECT_EQ(old_control.events, std::vector<std::string>{"native drag failed: no such setting"});
  EXPECT_EQ(old_control.view.calls.back(), "navigate " + kPage) << "the page loads all the same";
}

TEST(WebViewHost, OnlyOurOwnFirstNavigationAndItsAddressAreAllowed) {
  Fixture f;
  EXPECT_FALSE(f.host->navigation_starting(kSpelled)) << "nothing before our own navigation";
  f.host->controller_ready(f.view, {0, 0, 880, 640}, false);
  struct Case {
    std::string uri;
    bool allowed;
  };
  // The cases run in order on one host and depend on it: the first fixes the address in the
  // control's spelling, and the rest are measured against that. Only the fragment may differ, so
  // "#settings" passes while "?x=1" counts as another page.
  const Case cases[] = {
      {kSpelled, true},  // ours, as the control spells it: fixes the address
      {kSpelled + "#settings", true},
      {kSpelled, true},  // a reload
      {"https://example.com/", false},
      {kSpelled + "?x=1", false},
      {"file:///C:/Program Files/VazizIvivize/ui/other.html", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.host->navigation_starting(c.uri), c.allowed) << c.uri;
}

TEST(WebViewHost, OnlyOurPageWithTheTokenReachesTheBridgeAndAnswersComeBackAsScripts) {
  Fixture f;
  f.host->message_received(kSpelled, f.message(1, f.host->token()));  // before the page: ignored
  f.start();
  const std::string token = f.host->token();
  // Of the messages from here on, only ids 5 and 6 get an answer. The others fail on the sender's
  // address, the token or the JSON itself, and are dropped without a reply, so the page's side
  // learns nothing from them.
  f.host->message_received("https://example.com/", f.message(2, token));
  f.host->message_received(kSpelled, f.message(3, "not-the-token"));
  f.host->message_received(kSpelled, R"({"id":4,"method":"echo"})");
  f.host->message_received(kSpelled, "not json");
  f.host->message_received(kSpelled + "#top", f.message(5, token));
  f.host->message_received(kSpelled, f.message(6, token, "nope"));
  f.host->message_received(kSpelled, R"({"token":")" + token + R"(","drag":true,"x":120,"y":45})");
  // Checked before the queue has run anything: a drag is handed on within message_received and
  // gives no answer.
  EXPECT_EQ(f.events, (std::vector<std::string>{"native drag on", "drag 120 45"}));

  // Two answers, each handed to the GUI thread as a script for the view.
  std::vector<std::string> scripts;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.queue.run_next()) << "no answer came";
    scripts.push_back(f.view.calls.back());
  }
  // The two calls may finish in either order on their workers. The scripts differ first at the id,
  // so sorting puts 5 before 6. A reply to one of the dropped messages could take a place here and
  // fail the comparison.
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(scripts[0],
            "script window.__orvelHostSettle && window.__orvelHostSettle(5,true,\"hi\")");
  EXPECT_EQ(scripts[1],
            "script window.__orvelHostSettle && window.__orvelHostSettle(6,false,\"no such "
            "command: nope\")");
}

TEST(WebViewHost, AnAnswerForAGoneHostIsDropped) {
  Fixture f;
  f.start();
  f.host->message_received(kSpelled, f.message(1, f.host->token()));
  // The host may go before or after the worker has finished; either way its answer still reaches
  // the queue. The view is kept alive, so a script sent to it by mistake would show up in the
  // list.
  f.host.reset();
  f.view.calls.clear();
  // The posted work has to run, not just be absent: it is this step that must notice the host is
  // gone and do nothing.
  ASSERT_TRUE(f.queue.run_next());
  EXPECT_TRUE(f.view.calls.empty());
}

TEST(WebViewHost, TheViewFollowsTheWindowAndScriptsWaitForThePage) {
  Fixture f;
  f.host->client_resized({0, 0, 100, 100}, false);
  f.host->run_script("early()");
  EXPECT_TRUE(f.view.calls.empty()) << "no view yet";
  f.start();
  f.view.calls.clear();
  // Minimized, the view is only hidden; the empty rectangle is not passed on as bounds. On the way
  // back it is made visible first and then gets its new size.
  f.host->client_resized({0, 0, 0, 0}, true);
  f.host->client_resized({0, 0, 1320, 960}, false);  // restored, at another scale
  f.host->run_script("later()");
  EXPECT_EQ(f.view.calls, (std::vector<std::string>{"hidden", "visible", "bounds 0 0 1320 960",
                                                    "script later()"}));
}

TEST(WebViewHost, AMissingControlIsReportedOnceAndNothingIsLoaded) {
  Fixture f;
  f.host->failed({WebViewFailure::Kind::RuntimeMissing, "not found"});
  f.host->failed({WebViewFailure::Kind::ControllerFailed, "later"});
  // A controller that turns up after a failure is not used: no bounds, no script, no navigation.
  f.host->controller_ready(f.view, {0, 0, 880, 640}, false);
  ASSERT_EQ(f.failures.size(), 1u);
  EXPECT_EQ(f.failures[0].kind, WebViewFailure::Kind::RuntimeMissing);
  // This entry comes from the fixture's hook, not from the view. It appears once although two
  // failures were reported, and the first of them is the one that is kept.
  EXPECT_EQ(f.view.calls, std::vector<std::string>{"ready hook: failure"})
      << "no page after a failure";
  EXPECT_TRUE(f.events.empty());
  EXPECT_FALSE(f.host->ready());
}

TEST(WebViewFailure, SaysWhatIsMissingAndWhereToGetIt) {
  using Kind = WebViewFailure::Kind;
  struct Case {
    Kind kind;
    const char* says;
    bool offers_page;
  };
  // The missing loader is the one case that offers no download page, since installing the runtime
  // is not its answer. The last two quote the detail given to the failure, here "access denied".
  const Case cases[] = {
      {Kind::LoaderMissing, "WebView2Loader.dll is missing", false},
      {Kind::RuntimeMissing, "WebView2 Runtime is not installed", true},
      {Kind::EnvironmentFailed, "would not start (access denied)", true},
      {Kind::ControllerFailed, "could not create the page's view (access denied)", true},
  };
  for (const auto& c : cases) {
    WebViewFailure failure{c.kind, "access denied"};
    const std::string text = failure.user_text();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(failure.offers_runtime_page(), c.offers_page);
    EXPECT_EQ(text.find(kWebViewRuntimePage) != std::string::npos, c.offers_page) << text;
    // The question is 27 characters long, so a match at size - 27 means the text ends with it.
    // When it is absent, rfind gives npos, which does not equal that position for these texts.
    EXPECT_EQ(text.rfind("Open the download page now?") == text.size() - 27, c.offers_page) << text;
    EXPECT_NE(failure.log_text().find("the page cannot be shown"), std::string::npos);
  }
}

TEST(OwnPage, TheFragmentAsideTheAddressMustMatchExactly) {
  struct Case {
    const char* uri;
    bool own;
  };
  const std::string page = "file:///home/u/ui/index.html";
  // The near misses cover a query, a name one letter short, a trailing slash, and a foreign
  // address that carries ours in its fragment; the last fails because what stands before the '#'
  // is compared.
  const Case cases[] = {
      {"file:///home/u/ui/index.html", true},
      {"file:///home/u/ui/index.html#x", true},
      {"file:///home/u/ui/index.html?x", false},
      {"file:///home/u/ui/index.htm", false},
      {"file:///home/u/ui/index.html/", false},
      {"https://example.com/#file:///home/u/ui/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri, page), c.own) << c.uri;
  // Two empty strings are equal, yet this must be false, or a host with no page address would
  // accept a sender without one.
  EXPECT_FALSE(is_own_page("", "")) << "no page, no match";
}

}  // namespace
}  // namespace vz
