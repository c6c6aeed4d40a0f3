// The update check's logic: version comparison, the request it makes, and
// how every kind of answer becomes an offer or null. The network is a fake
// client here; tests/integration/update_https_test.cpp runs the real one.
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/fake/fake_https.h"

namespace {

using vz::json::Value;
namespace up = vz::orvel_update;

// Pins down how versions are ordered, what request a check sends and which answers turn into an
// offer. The version rules are tested directly through is_newer and parse_version; the rest goes
// through check with a FakeHttps that holds a canned response and records the requests it gets.
// The helper at builds options that differ from the defaults only in the address, and parsed turns
// expected JSON text into a Value, so results are compared as values and not as text. The table
// rows carry the inputs, and a failing row prints what identifies it.
TEST(OrvelVersion, ComparesPieceByPiece) {
  struct Case {
    std::string candidate;
    std::string current;
    bool newer;
  };
  // Thirty digits do not fit a 64-bit integer, and a double would lose the last digit, the only
  // one in which this number and the next differ.
  const std::string big = "123456789012345678901234567890";     // 30 digits
  const std::string bigger = "123456789012345678901234567891";  // one more
  // Leading zeros must not count: by length alone this text would beat "7", yet the two are equal.
  const std::string padded =
      "000000000000000000000000000000"
      "7";  // 31 chars, value 7
  const std::vector<Case> cases = {
      {"1.0.0.1", "1.0.0", true},
      {"1.0.0", "1.0.0.1", false},
      {"v2", "1.9", true},
      {"2.10", "2.9", true},
      {"2.9", "2.10", false},
      {"1.0", "1.0.0", false},
      {"1.0.0", "1.0", false},
      {"1.0.0-beta2", "1.0.0", true},
      {"1.0.1-rc1", "1.0.2", true},  // reads as 1.0.11
      {"1.1.0", "1.0.0", true},
      {"0.9", "1.0.0", false},
      {" 1.2 ", "1.1", true},
      {"", "0", false},
      {"1", "", true},
      {"1.\xC2\xB2", "1.0", false},  // a superscript two is not a digit
      {bigger, big, true},
      {big, bigger, false},
      {"1." + big, "1.99999999999999999999", true},
      {padded, "7", false},
      {"8", padded, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(up::is_newer(c.candidate, c.current), c.newer)
        << '"' << c.candidate << "\" against \"" << c.current << '"';
  }
}

// The text is split at the dots, and each piece keeps its digits joined together with leading
// zeros removed: "0-beta2" gives "02", then "2", and "1-rc1" gives "11". A piece without digits
// becomes "0", so ".." yields three zeros. The pieces stay strings, which is why their length has
// no limit.
TEST(OrvelVersion, ParsesDigitRunsOfAnyLength) {
  struct Case {
    const char* version;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {"0"}},
      {"1.0.0-beta2", {"1", "0", "2"}},
      {"1.0.1-rc1", {"1", "0", "11"}},
      {"007.010", {"7", "10"}},
      {"a.b", {"0", "0"}},
      {"..", {"0", "0", "0"}},
      {"  v3.4  ", {"3", "4"}},
      {"123456789012345678901234567890", {"123456789012345678901234567890"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(up::detail::parse_version(c.version), c.pieces) << '"' << c.version << '"';
  }
}

up::CheckOptions at(std::string url) {
  up::CheckOptions options;
  options.url = std::move(url);
  return options;
}

// EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. A mistyped
// expectation is thus reported with its own text, even if the default Value happens to equal the
// result.
Value parsed(const std::string& text) {
  std::optional<Value> value = vz::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Value());
}

TEST(OrvelCheck, SendsOneRequestWithTheProgramsLimits) {
  vz::platform::FakeHttps https;
  // An empty manifest is enough here: the results are ignored and only the recorded requests
  // matter.
  https.response = vz::platform::HttpsResponse{200, "{}"};
  up::CheckOptions options = at("https://updates.test/updates.json");
  options.ca_file = "/tmp/test-ca.pem";

  up::check(https, "vazizivivize", std::nullopt, options);
  up::check(https, "vazizivivize", "2.3", options);
  up::check(https, "not-in-the-table", std::nullopt, options);
  up::check(https, "orvel-timer", "1.0\r\nX-Injected: 1", options);

  ASSERT_EQ(https.requests.size(), 4u);
  const auto& first = https.requests[0];
  EXPECT_EQ(first.url, "https://updates.test/updates.json");
  EXPECT_EQ(first.max_redirects, 10);
  EXPECT_EQ(first.connect_timeout, std::chrono::seconds(up::kTimeoutSeconds));
  EXPECT_EQ(first.read_timeout, std::chrono::seconds(6));
  // The whole request is limited too, well beyond one wait.
  EXPECT_EQ(first.total_timeout, std::chrono::seconds(20));
  // 20 s against 3 × 6 = 18 s: a few slow reads in a row still fit into the limit for the whole
  // request.
  EXPECT_GT(first.total_timeout, first.read_timeout * 3);
  EXPECT_EQ(first.max_body, 262144u);
  EXPECT_EQ(first.ca_file, "/tmp/test-ca.pem");
  // In call order: the table's version for a known program, the version passed in, the fallback
  // for an unknown program, and a version with a line break in it. The break is dropped, so the
  // text after it stays inside this one header value instead of starting a second header.
  const std::vector<std::string> agents = {"OrvelApps/1.0.0", "OrvelApps/2.3", "OrvelApps/0.0.0",
                                           "OrvelApps/1.0X-Injected: 1"};
  for (std::size_t i = 0; i < agents.size(); ++i) {
    // Exactly one header per request, which also shows that the text after the line break did not
    // become a header of its own.
    ASSERT_EQ(https.requests[i].headers.size(), 1u);
    EXPECT_EQ(https.requests[i].headers[0].first, "User-Agent");
    EXPECT_EQ(https.requests[i].headers[0].second, agents[i]);
  }
}

TEST(OrvelCheck, AnEmptyAddressDisablesTheCheck) {
  vz::platform::FakeHttps https;
  // This answer would be an offer, 9 against 1.0.0, so the null below can only come from the empty
  // address.
  https.response = vz::platform::HttpsResponse{
      200, R"({"vazizivivize": {"version": "9", "url": "https://x.test/"}})"};
  EXPECT_TRUE(up::check(https, "vazizivivize", "1.0.0", at("")).is_null());
  EXPECT_TRUE(https.requests.empty());

  // Without an override the build's address counts.
  up::check(https, "vazizivivize");
  // The disabled call added no request, so the count belongs to the second call alone: none when
  // the build has no address, otherwise one.
  EXPECT_EQ(https.requests.size(), up::kUpdateUrl.empty() ? 0u : 1u);
}

// The fake fails in two ways, first without a response and then by throwing. Both must end as
// null, and no exception may reach the caller.
TEST(OrvelCheck, NetworkFailuresGiveNull) {
  vz::platform::FakeHttps https;  // no response: the client failed
  EXPECT_TRUE(up::check(https, "vazizivivize", "1.0.0", at("https://u.test/")).is_null());
  https.throws = true;
  EXPECT_TRUE(up::check(https, "vazizivivize", "1.0.0", at("https://u.test/")).is_null());
}

TEST(OrvelCheck, AnswersBecomeOffersOrNull) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // An empty text ranks as version 0 in is_newer, so a row that uses it would turn almost any
    // accepted version into an offer.
    const char* current;
    const char* expected;  // JSON text of the result
  };
  // Puts the members into the program's own entry, beside another program's entry with a higher
  // version that must not be picked up.
  auto entry = [](const std::string& members) {
    return R"({"other": {"version": "99"}, "vazizivivize": {)" + members + "}}";
  };
  const std::string ok_url = R"("url": "https://orvel.test/download")";
  const std::string ten_notes = R"("notes": ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"])";
  // Statuses 200 to 299 count, and the address must start with lower-case "https". Notes given as
  // one text become a list of one, a bare number gives no notes, and of ten notes the first six
  // stay. Numbers are rewritten from their value: 1.50 becomes "1.5" and 1.10 becomes "1.1", but
  // 2.0 stays "2.0". The list [3] as a version must be refused by its kind: read as text it would
  // give 3 and beat the empty current version.
  const std::vector<Case> cases = {
      {"newer", 200, entry(R"("version": "1.1.0", "notes": "Faster clicks", )" + ok_url), "1.0.0",
       R"({"version": "1.1.0", "notes": ["Faster clicks"], "url": "https://orvel.test/download"})"},
      {"equal", 200, entry(R"("version": "1.0.0", )" + ok_url), "1.0.0", "null"},
      {"older", 200, entry(R"("version": "0.9", )" + ok_url), "1.0.0", "null"},
      {"plain http", 200, entry(R"("version": "2", "url": "http://orvel.test/d")"), "1.0.0",
       "null"},
      {"capital scheme", 200, entry(R"("version": "2", "url": "HTTPS://orvel.test/d")"), "1.0.0",
       "null"},
      {"url missing", 200, entry(R"("version": "2")"), "1.0.0", "null"},
      {"url not text", 200, entry(R"("version": "2", "url": 5)"), "1.0.0", "null"},
      {"status 404", 404, entry(R"("version": "2", )" + ok_url), "1.0.0", "null"},
      {"status 199", 199, entry(R"("version": "2", )" + ok_url), "1.0.0", "null"},
      {"status 300", 300, entry(R"("version": "2", )" + ok_url), "1.0.0", "null"},
      {"status 299", 299, entry(R"("version": "2", )" + ok_url), "1.0.0",
       R"({"version": "2", "notes": [], "url": "https://orvel.test/download"})"},
      {"not JSON", 200, "<html>update</html>", "1.0.0", "null"},
      {"byte-order mark", 200, "\xEF\xBB\xBF" + entry(R"("version": "2", )" + ok_url), "1.0.0",
       "null"},
      {"bad UTF-8", 200, entry("\"version\": \"2\xFF\", " + ok_url), "1.0.0", "null"},
      {"entry missing", 200, R"({"other": {"version": "2", "url": "https://o.test/"}})", "1.0.0",
       "null"},
      {"entry not an object", 200, R"({"vazizivivize": "2.0"})", "1.0.0", "null"},
      {"manifest a list", 200, "[1, 2]", "1.0.0", "null"},
      {"notes list", 200, entry(R"("version": "2", "notes": ["a", "b"], )" + ok_url), "1.0.0",
       R"({"version": "2", "notes": ["a", "b"], "url": "https://orvel.test/download"})"},
      {"notes number", 200, entry(R"("version": "2", "notes": 5, )" + ok_url), "1.0.0",
       R"({"version": "2", "notes": [], "url": "https://orvel.test/download"})"},
      {"notes missing", 200, entry(R"("version": "2", )" + ok_url), "1.0.0",
       R"({"version": "2", "notes": [], "url": "https://orvel.test/download"})"},
      {"ten notes", 200, entry(R"("version": "2", )" + ten_notes + ", " + ok_url), "1.0.0",
       R"({"version": "2", "notes": ["1", "2", "3", "4", "5", "6"],
           "url": "https://orvel.test/download"})"},
      {"notes of other kinds", 200,
       entry(R"("version": "2", "notes": [3, 1.50, null, true, ["x"]], )" + ok_url), "1.0.0",
       R"({"version": "2", "notes": ["3", "1.5", "null", "true", "[\"x\"]"],
           "url": "https://orvel.test/download"})"},
      {"version whole number", 200, entry(R"("version": 2, )" + ok_url), "1.0.0",
       R"({"version": "2", "notes": [], "url": "https://orvel.test/download"})"},
      {"version 2.0", 200, entry(R"("version": 2.0, )" + ok_url), "1.0.0",
       R"({"version": "2.0", "notes": [], "url": "https://orvel.test/download"})"},
      {"version 1.10", 200, entry(R"("version": 1.10, )" + ok_url), "1.0.0",
       R"({"version": "1.1", "notes": [], "url": "https://orvel.test/download"})"},
      {"version zero", 200, entry(R"("version": 0, )" + ok_url), "", "null"},
      {"version empty", 200, entry(R"("version": "", )" + ok_url), "", "null"},
      {"version false", 200, entry(R"("version": false, )" + ok_url), "", "null"},
      {"version null", 200, entry(R"("version": null, )" + ok_url), "", "null"},
      {"version missing", 200, entry(ok_url), "", "null"},
      {"version a list", 200, entry(R"("version": [3], )" + ok_url), "", "null"},
      {"version kept with its blanks", 200, entry(R"("version": " 1.2.0 ", )" + ok_url), "1.0.0",
       R"({"version": " 1.2.0 ", "notes": [], "url": "https://orvel.test/download"})"},
      {"beta reads as a patch", 200, entry(R"("version": "1.0.0-beta2", )" + ok_url), "1.0.0",
       R"({"version": "1.0.0-beta2", "notes": [], "url": "https://orvel.test/download"})"},
      {"the last of twin members counts", 200,
       R"({"vazizivivize": {"version": "0.1"}, "vazizivivize": {"version": "3", "url": "https://b.test/"}})",
       "1.0.0", R"({"version": "3", "notes": [], "url": "https://b.test/"})"},
  };
  for (const Case& c : cases) {
    // A new client for each row, so no response or recorded request carries over from the row
    // before.
    vz::platform::FakeHttps https;
    https.response = vz::platform::HttpsResponse{c.status, c.body};
    Value result = up::check(https, "vazizivivize", c.current, at("https://u.test/updates.json"));
    EXPECT_EQ(result, parsed(c.expected)) << c.name << ": " << vz::json::write_compact(result);
  }
}

TEST(OrvelCheck, ABodyIsCutAt256KiBBeforeReading) {
  // Fills the "pad" member with x until the text has exactly the wanted size. The size must be at
  // least that of head and tail together, or the unsigned subtraction wraps. The program's entry
  // stands before the padding and is complete in both manifests.
  auto manifest_of_size = [](std::size_t size) {
    std::string head = R"({"vazizivivize": {"version": "2", "url": "https://o.test/"}, "pad": ")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  vz::platform::FakeHttps https;
  https.response = vz::platform::HttpsResponse{200, manifest_of_size(262144)};
  EXPECT_TRUE(up::check(https, "vazizivivize", "1.0.0", at("https://u.test/")).is_object());

  // One byte over the limit: the cut takes the closing brace, the rest no longer parses, and the
  // newer version in it gives no offer.
  https.response = vz::platform::HttpsResponse{200, manifest_of_size(262145)};
  EXPECT_TRUE(up::check(https, "vazizivivize", "1.0.0", at("https://u.test/")).is_null());
}

TEST(OrvelCheck, WithoutAVersionTheTableIsUsed) {
  // The program's own version is the project's, whatever it is today.
  EXPECT_EQ(up::known_version("vazizivivize"), VZ_PROJECT_VERSION);
  EXPECT_EQ(up::kAppVersion, VZ_PROJECT_VERSION);
  EXPECT_EQ(up::known_version("unknown-program"), "0.0.0");
  // Adding a program to the table or removing one means changing this count.
  EXPECT_EQ(std::size(up::VERSIONS), 4u);

  vz::platform::FakeHttps https;
  // The known program's own version is not below 1.0.0, so its entry is no news. The unknown one
  // counts as 0.0.0, which 0.0.1 beats.
  https.response = vz::platform::HttpsResponse{
      200, R"({"vazizivivize": {"version": "1.0.0", "url": "https://o.test/"},
               "unknown-program": {"version": "0.0.1", "url": "https://o.test/"}})"};
  EXPECT_TRUE(up::check(https, "vazizivivize", std::nullopt, at("https://u.test/")).is_null());
  EXPECT_TRUE(up::check(https, "unknown-program", std::nullopt, at("https://u.test/")).is_object());
}

}  // namespace
