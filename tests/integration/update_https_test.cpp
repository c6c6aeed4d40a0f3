// The update check end to end: libcurl against a local HTTPS server
// (tests/integration/update_server.py) whose certificate comes from a test
// authority made for this run. Only 127.0.0.1 is ever contacted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/https.h"
#include "update/update_check.h"

namespace {

namespace fs = std::filesystem;
namespace up = vz::orvel_update;
using vz::json::Value;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, since the iterator of a failed stream is
// already at its end; no error is raised here.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One server, one directory and one client serve the whole suite, so they are static. The tests
// share the served files directory, and each writes the files it needs under names of its own.
class UpdateHttps : public ::testing::Test {
 protected:
  static inline fs::path dir;
  // All three stay 0 until the server's ready.json has been read. Teardown takes a port of 0 as no
  // server to stop, and url() takes 0 as the main port.
  static inline int port = 0, silent_port = 0, closed_port = 0;
  // Goes into ca_file of the requests, so that the server's certificate is accepted.
  static inline std::string ca;
  static inline std::unique_ptr<vz::platform::HttpsClient> client;

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("vz-update-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "files");
    // The trailing & puts the server in the background, so the shell returns 0 even when python
    // fails to start. The wait for ready.json below is what shows that it runs; what it prints
    // goes to the log.
    const std::string command =
        "python3 '" VZ_SOURCE_DIR "/tests/integration/update_server.py' --dir '" + dir.string() +
        "' --lifetime 300 >'" + (dir / "log").string() + "' 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir / "ready.json") && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After 30 s without the file the text is empty, and the assertion below fails with the
    // server's log as its message.
    std::optional<Value> ready = vz::json::parse(read_text(dir / "ready.json"));
    ASSERT_TRUE(ready && ready->is_object()) << read_text(dir / "log");
    // The JSON value keeps an integer as its text, hence the conversion.
    port = std::stoi(ready->find("port")->as_integer().text);
    silent_port = std::stoi(ready->find("silent_port")->as_integer().text);
    closed_port = std::stoi(ready->find("closed_port")->as_integer().text);
    ca = ready->find("ca")->as_string();
    // Made last: a failed assertion above returns early and leaves the client null, which teardown
    // checks before using it.
    client = vz::platform::make_native_https_client();
  }

  static void TearDownTestSuite() {
    // The server runs in the background and is asked over HTTPS to end, so this needs both a
    // client and a known port. The outcome of the request is not looked at.
    if (client && port != 0) {
      vz::platform::HttpsRequest quit;
      quit.url = url("/quit");
      quit.ca_file = ca;
      vz::platform::HttpsResponse ignored;
      client->get(quit, ignored);
    }
    client.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Reads the port when called, so it is of use only after the suite's setup. For example,
  // url("/", silent_port) goes to the silent port, url("/big") to the main one.
  static std::string url(const std::string& path, int on_port = 0) {
    return "https://127.0.0.1:" + std::to_string(on_port != 0 ? on_port : port) + path;
  }

  // The body is then fetched as /files/ and the name. The stream closes on return, so the file is
  // complete before the next request; binary mode keeps bytes such as a byte-order mark as they
  // are.
  static void serve(const std::string& name, const std::string& body) {
    std::ofstream out(dir / "files" / name, std::ios::binary);
    out << body;
  }

  // The wait bounds each silence, the deadline the whole request. Tests of time limits pass
  // shorter ones; the others keep 6 s and 20 s.
  static up::CheckOptions options(const std::string& address,
                                  std::chrono::milliseconds wait = std::chrono::seconds(6),
                                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    up::CheckOptions o;
    o.url = address;
    o.ca_file = ca;
    o.wait = wait;
    o.deadline = deadline;
    return o;
  }

  static Value check(const std::string& address, const char* current = "1.0.0") {
    return up::check(*client, "vazizivivize", current, options(address));
  }
};

TEST_F(UpdateHttps, ManifestsBecomeOffersOrNull) {
  struct Case {
    const char* name;
    std::string body;
    const char* expected;
  };
  // Wraps the members in the program's own entry: "version": "2" becomes {"vazizivivize":
  // {"version": "2"}}.
  auto entry = [](const std::string& members) { return R"({"vazizivivize": {)" + members + "}}"; };
  const std::string ok_url = R"("url": "https://orvel.test/get")";
  // The expected text is the result written compactly, so the order of the members counts too. A
  // single note becomes a list of one, a number or no notes an empty list, and ten notes are cut
  // to the first six.
  const std::vector<Case> cases = {
      {"newer", entry(R"("version": "1.1.0", "notes": "Faster clicks", )" + ok_url),
       R"({"version":"1.1.0","notes":["Faster clicks"],"url":"https://orvel.test/get"})"},
      {"equal", entry(R"("version": "1.0.0", )" + ok_url), "null"},
      {"older", entry(R"("version": "0.9", )" + ok_url), "null"},
      {"plain http", entry(R"("version": "2", "url": "http://orvel.test/get")"), "null"},
      {"capital scheme", entry(R"("version": "2", "url": "HTTPS://orvel.test/get")"), "null"},
      {"not JSON", "<!doctype html><p>Updates", "null"},
      {"byte-order mark", "\xEF\xBB\xBF" + entry(R"("version": "2", )" + ok_url), "null"},
      {"entry missing", R"({"orvel-notes": {"version": "2", "url": "https://o.test/"}})", "null"},
      {"notes list", entry(R"("version": "2", "notes": ["a", "b"], )" + ok_url),
       R"({"version":"2","notes":["a","b"],"url":"https://orvel.test/get"})"},
      {"notes number", entry(R"("version": "2", "notes": 5, )" + ok_url),
       R"({"version":"2","notes":[],"url":"https://orvel.test/get"})"},
      {"notes missing", entry(R"("version": "2", )" + ok_url),
       R"({"version":"2","notes":[],"url":"https://orvel.test/get"})"},
      {"ten notes",
       entry(R"("version": "2", "notes": ["1","2","3","4","5","6","7","8","9","10"], )" + ok_url),
       R"({"version":"2","notes":["1","2","3","4","5","6"],"url":"https://orvel.test/get"})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A file for each case, so none can be answered with the body of another.
    const std::string name = "case" + std::to_string(i) + ".json";
    serve(name, cases[i].body);
    EXPECT_EQ(vz::json::write_compact(check(url("/files/" + name))), cases[i].expected)
        << cases[i].name;
  }
}

TEST_F(UpdateHttps, AnErrorStatusGivesNull) {
  // The same manifest is an offer with 200 and nothing with 404.
  EXPECT_TRUE(check(url("/status/200")).is_object());
  EXPECT_TRUE(check(url("/status/404")).is_null());
  EXPECT_TRUE(check(url("/status/500")).is_null());
}

TEST_F(UpdateHttps, TenRedirectsAreFollowedWithTheSameHeaderAndAnEleventhIsRefused) {
  Value offer = check(url("/redirect/10/ua"));
  // Stops the test on a null result, before find() is used on it below.
  ASSERT_TRUE(offer.is_object());
  // The 1.0.0 is the current version that check() passes by default, and it must still be there
  // after ten redirects.
  EXPECT_EQ(vz::json::write_compact(*offer.find("notes")), R"(["OrvelApps/1.0.0"])");
  EXPECT_TRUE(check(url("/redirect/11/ua")).is_null());
}

TEST_F(UpdateHttps, ARedirectToPlainHttpIsRefused) {
  serve("newer.json", R"({"vazizivivize": {"version": "2", "url": "https://o.test/"}})");
  // Shows that the manifest is an offer when fetched directly over HTTPS.
  EXPECT_TRUE(check(url("/files/newer.json")).is_object());
  EXPECT_TRUE(check(url("/to-http")).is_null());

  // Asks the client itself, since check() turns a failure into null and would hide the status and
  // its message. Only the scheme differs from the address that worked above.
  vz::platform::HttpsRequest plain;
  plain.url = "http://127.0.0.1:" + std::to_string(port) + "/files/newer.json";
  plain.ca_file = ca;
  vz::platform::HttpsResponse response;
  const vz::platform::Status refused = client->get(plain, response);
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(refused.message().empty());
}

TEST_F(UpdateHttps, ALongBodyIsCutAt256KiB) {
  vz::platform::HttpsRequest request;
  request.url = url("/big");
  request.ca_file = ca;
  vz::platform::HttpsResponse response;
  ASSERT_TRUE(client->get(request, response).ok());
  EXPECT_EQ(response.status, 200);
  // 256 * 1024 = 262144. The cut is no error to the client: the status stays 200 and the start of
  // the body is kept, so it is the parsing in the check that turns it down.
  EXPECT_EQ(response.body.size(), 262144u);
  EXPECT_TRUE(response.body.starts_with(R"({"vazizivivize": )"));
  // Cut, the manifest is no longer JSON.
  EXPECT_TRUE(check(url("/big")).is_null());
}

TEST_F(UpdateHttps, ACertificateTheSystemDoesNotTrustGivesNull) {
  up::CheckOptions system_store = options(url("/status/200"));
  // Without a ca_file the system's own store decides. The second check differs only in naming the
  // test authority and gives an offer, so the null comes from the certificate alone.
  system_store.ca_file.clear();
  EXPECT_TRUE(up::check(*client, "vazizivivize", "1.0.0", system_store).is_null());
  EXPECT_TRUE(up::check(*client, "vazizivivize", "1.0.0", options(url("/status/200"))).is_object());
}

TEST_F(UpdateHttps, EachWaitIsLimitedButASlowAnswerThatMovesIsRead) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string address;
    bool offer;
    // Bounds on the time taken. The lower one shows that the limit was really waited for, the
    // upper one that nothing hung; 400 ms leaves some slack under the 500 ms wait.
    milliseconds at_least, at_most;
  };
  const std::vector<Case> cases = {
      // Connects, then never a byte of the handshake.
      {"never answers", url("/", silent_port), false, milliseconds(400), milliseconds(5000)},
      // Headers and a few bytes, then silence.
      {"stalls", url("/stall"), false, milliseconds(400), milliseconds(5000)},
      {"refused", url("/", closed_port), false, milliseconds(0), milliseconds(2000)},
      // About 2.5 s in all, never more than 0.25 s between pieces.
      {"slow but moving", url("/slow"), true, milliseconds(1500), milliseconds(20000)},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    // Only the wait is shortened; the deadline stays at 20 s. The slow answer takes five times the
    // 500 ms wait in all, and still passes because each gap is shorter than the wait.
    Value result =
        up::check(*client, "vazizivivize", "1.0.0", options(c.address, milliseconds(500)));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(result.is_object(), c.offer) << c.name;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LE(took, c.at_most) << c.name;
  }
}

// An answer that keeps trickling in, each byte well within the wait limit,
// is given up when the whole request's limit runs out: the check ends with
// null instead of holding its thread for the minute the server would take.
TEST_F(UpdateHttps, AnAnswerThatTricklesInIsGivenUpAtTheDeadline) {
  using std::chrono::milliseconds;
  const auto start = Clock::now();
  // The wait of 2000 ms is longer than the deadline of 1500 ms, so a wait cannot run out first.
  // The 1200 ms below allows for slack, and 15000 ms is still far from the server's minute.
  Value result = up::check(*client, "vazizivivize", "1.0.0",
                           options(url("/trickle"), milliseconds(2000), milliseconds(1500)));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_TRUE(result.is_null());
  EXPECT_GE(took, milliseconds(1200));
  EXPECT_LE(took, milliseconds(15000));

  // With a longer limit the same answer is read for longer, and the failure
  // says why: the limit, not a wait, is what ends it.
  vz::platform::HttpsRequest request;
  request.url = url("/trickle");
  request.ca_file = ca;
  request.read_timeout = milliseconds(2000);
  // With 4000 ms in place of 1500 ms the request must last at least 3500 ms, which shows that the
  // limit given is the one that counts.
  request.total_timeout = milliseconds(4000);
  vz::platform::HttpsResponse response;
  const auto again = Clock::now();
  const vz::platform::Status status = client->get(request, response);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.message().empty());
  EXPECT_GE(Clock::now() - again, milliseconds(3500));
  EXPECT_LE(Clock::now() - again, milliseconds(20000));
}

}  // namespace
