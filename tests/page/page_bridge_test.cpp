// The page's side of the bridge: what the page may post, and how a call is
// answered. The injected script itself runs in the real shells' tests.
#include "page/page_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz {
namespace {

// The JSON texts below spell this token out by hand, so a change here must be made in them too. It
// has 32 characters, the length new_bridge_token gives.
const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(PageMessage, OnlyWellFormedMessagesWithTheTokenAreTaken) {
  struct Case {
    const char* text;
    bool taken;
  };
  // A call needs the right token and a whole-number id that fits its type: "7", 1.5 and
  // 99999999999999999999, which is beyond 64 bits, are all refused. A drag needs no id, but x and
  // y must be finite numbers; 1e999 overflows a double. An array is refused even when it holds the
  // token.
  const Case cases[] = {
      {R"({"token":"0123456789abcdef0123456789abcdef","id":7,"method":"get_config","params":[]})",
       true},
      {R"({"token":"wrong","id":7,"method":"get_config","params":[]})", false},
      {R"({"id":7,"method":"get_config","params":[]})", false},
      {R"({"token":"0123456789abcdef0123456789abcdef","method":"get_config"})", false},
      {R"({"token":"0123456789abcdef0123456789abcdef","id":"7","method":"get_config"})", false},
      {R"({"token":"0123456789abcdef0123456789abcdef","id":1.5,"method":"get_config"})", false},
      {R"({"token":"0123456789abcdef0123456789abcdef","id":99999999999999999999,"method":"x"})",
       false},
      {R"(["token","0123456789abcdef0123456789abcdef"])", false},
      {R"(not json)", false},
      {R"({"token":"0123456789abcdef0123456789abcdef","drag":true,"x":10,"y":20.5})", true},
      {R"({"token":"0123456789abcdef0123456789abcdef","drag":true,"x":"10","y":20})", false},
      {R"({"token":"0123456789abcdef0123456789abcdef","drag":true,"x":1e999,"y":20})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_page_message(c.text, kToken).has_value(), c.taken) << c.text;
  }
}

TEST(PageMessage, CallsAndDragsAreDecoded) {
  auto call = decode_page_message(
      R"({"token":"0123456789abcdef0123456789abcdef","id":12,"method":"set_key","params":["main","F6"]})",
      kToken);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, PageMessage::Kind::Call);
  EXPECT_EQ(call->id, 12);
  EXPECT_EQ(call->method, "set_key");
  // An assertion that stops the test, since params[1] below would be out of range on a shorter
  // list.
  ASSERT_EQ(call->params.size(), 2u);
  EXPECT_EQ(call->params[1].as_string(), "F6");

  // With a valid id the page is waiting on a promise, so a method of the wrong type is decoded as
  // an empty name. answer_page_call then rejects that promise with "bad call", as case 4 of the
  // next test shows. The absent params do no harm either.
  auto no_method = decode_page_message(
      R"({"token":"0123456789abcdef0123456789abcdef","id":3,"method":5})", kToken);
  ASSERT_TRUE(no_method);
  EXPECT_TRUE(no_method->method.empty()) << "answered with a refusal, not dropped";

  auto drag = decode_page_message(
      R"({"token":"0123456789abcdef0123456789abcdef","drag":true,"x":-4,"y":300})", kToken);
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->kind, PageMessage::Kind::Drag);
  EXPECT_EQ(drag->x, -4);
  EXPECT_EQ(drag->y, 300);
}

// Gives one command for each way a call can end: a result, a returned failure and a thrown
// exception. Echo without parameters returns a default Value, which is written as null.
class Commands : public page::CommandTarget {
 public:
  std::vector<std::string> command_names() const override { return {"echo", "refuse", "boom"}; }
  page::CommandResult call(const std::string& method, const json::Array& params) override {
    if (method == "echo") return params.empty() ? json::Value() : params[0];
    if (method == "refuse") return page::CommandResult::failure("refused: \"" + method + "\"");
    throw std::invalid_argument("no such command: " + method);
  }
};

// Answers arrive on another thread; collect them with a generous deadline.
class Answers {
 public:
  // The returned function keeps a pointer to this object, so Answers must live until the last
  // answer has come in.
  std::function<void(std::string)> sink() {
    return [this](std::string script) {
      std::lock_guard lock(mutex_);
      scripts_.push_back(std::move(script));
      // Notified while the lock is held, so that next() cannot return, and the test destroy this
      // object, before cv_ is done with.
      cv_.notify_all();
    };
  }
  std::string next() {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so an answer that came early is not missed, and
    // again on each wake-up. After 30 seconds the caller gets "(no answer)", which fails its
    // comparison instead of hanging the run.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !scripts_.empty(); });
    if (scripts_.empty()) return "(no answer)";
    std::string script = scripts_.front();
    scripts_.erase(scripts_.begin());
    return script;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> scripts_;
};

TEST(PageCall, ResultsResolveAndFailuresRejectTheRightPromise) {
  Commands commands;
  Answers answers;
  struct Case {
    long long id;
    std::string method;
    json::Array params;
    std::string script;
  };
  const Case cases[] = {
      {1,
       "echo",
       {json::Value("a\u2028b")},
       "window.__orvelHostSettle && window.__orvelHostSettle(1,true,\"a\\u2028b\")"},
      {2, "echo", {}, "window.__orvelHostSettle && window.__orvelHostSettle(2,true,null)"},
      {3,
       "boom",
       {},
       "window.__orvelHostSettle && window.__orvelHostSettle(3,false,\"no such command: boom\")"},
      {4, "", {}, "window.__orvelHostSettle && window.__orvelHostSettle(4,false,\"bad call\")"},
      // A command's failure rejects with its text, escaped like any string.
      {5,
       "refuse",
       {},
       "window.__orvelHostSettle && window.__orvelHostSettle(5,false,\"refused: \\\"refuse\\\"\")"},
  };
  for (const auto& c : cases) {
    PageMessage call;
    call.id = c.id;
    call.method = c.method;
    call.params = c.params;
    answer_page_call(commands, call, answers.sink());
    // Waiting here before the next call goes out ties each answer to its own case, whatever thread
    // it comes from.
    EXPECT_EQ(answers.next(), c.script) << c.method;
  }
}

TEST(PageBridgeScript, CarriesTheCommandsTokenAndChannel) {
  // The three arguments enter the script differently: the names as a JSON array, the token as a
  // quoted string, and the channel bare, as an expression to be evaluated.
  const std::string script = page_bridge_script({"get_config", "set_key"}, kToken, "myPost");
  EXPECT_NE(script.find("const post = myPost;"), std::string::npos);
  EXPECT_NE(script.find(R"(const names = ["get_config","set_key"];)"), std::string::npos);
  EXPECT_NE(script.find("const token = \"" + kToken + "\";"), std::string::npos);
  EXPECT_NE(script.find("orvel:host-ready"), std::string::npos);
  // This also means the script's own text may not use '@' for anything else.
  EXPECT_EQ(script.find('@'), std::string::npos) << "every placeholder filled";

  // Two tokens in a row must differ, since a page that knew one could otherwise speak for another.
  const std::string a = new_bridge_token(), b = new_bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vz
