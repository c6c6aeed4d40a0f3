// The update check over WinHTTP under Wine, against the local HTTPS test
// server (tests/integration/update_server.py, started by
// update_https_test.sh) whose authority is made for this run. The authority
// is trusted through the system's root store (Wine's crypt32 store of the
// test's prefix) for the tests that need it and removed at the end. The
// server is reached as "localhost": Wine matches a host name only against
// the certificate's DNS names.
// clang-format off
#include <windows.h>
#include <wincrypt.h>  // after windows.h, which it needs
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/https.h"
#include "update/update_check.h"

namespace {

namespace up = vz::orvel_update;
using vz::json::Value;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string server_dir() {
  const char* dir = std::getenv("VZ_UPDATE_SERVER_DIR");
  return dir ? dir : "";
}

// A Unix path as Wine sees it.
std::string from_unix(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test authority in the machine's root store, while it lives.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
      return;
    der_.resize(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size,
                              nullptr, nullptr))
      return;
    HCERTSTORE store = open();
    if (store == nullptr) return;
    added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    CertCloseStore(store, 0);
  }
  ~TrustedAuthority() {
    if (!added_) return;
    HCERTSTORE store = open();
    if (store == nullptr) return;
    PCCERT_CONTEXT found = nullptr;
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                         static_cast<DWORD>(der_.size()));
    if (wanted) {
      found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted,
                                         nullptr);
      CertFreeCertificateContext(wanted);
    }
    if (found) CertDeleteCertificateFromStore(found);  // frees `found`
    CertCloseStore(store, 0);
  }
  bool added() const { return added_; }

 private:
  static HCERTSTORE open() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  }
  std::vector<BYTE> der_;
  bool added_ = false;
};

// The server's address and authority, from the server's ready.json.
struct Server {
  int port = 0;
  std::string ca_pem;

  static Server read() {
    Server server;
    std::optional<Value> ready = vz::json::parse(read_text(server_dir() + "\\ready.json"));
    if (!ready || !ready->is_object()) return server;
    server.port = std::stoi(ready->find("port")->as_integer().text);
    server.ca_pem = read_text(from_unix(ready->find("ca")->as_string()));
    return server;
  }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port) + path;
  }
};

Value check(vz::platform::HttpsClient& client, const std::string& address,
            milliseconds wait = std::chrono::seconds(6)) {
  up::CheckOptions o;
  o.url = address;
  o.wait = wait;
  return up::check(client, "vazizivivize", "1.0.0", o);
}

// Wine's chain engine keeps the root store it first reads, so the program
// runs once without the authority (this suite alone) and once with it.
TEST(WinHttpUntrusted, AnAuthorityTheSystemDoesNotTrustGivesNothing) {
  Server server = Server::read();
  ASSERT_NE(server.port, 0) << "no test server (run through update_https_test.sh)";
  auto client = vz::platform::make_native_https_client();
  EXPECT_TRUE(check(*client, server.url("/status/200")).is_null());
  vz::platform::HttpsRequest request;
  request.url = server.url("/status/200");
  vz::platform::HttpsResponse response;
  EXPECT_FALSE(client->get(request, response).ok())
      << "no answer from a server the system does not trust";
}

class WinHttpUpdate : public ::testing::Test {
 protected:
  static inline Server server;
  static inline std::unique_ptr<TrustedAuthority> trusted;
  static inline std::unique_ptr<vz::platform::HttpsClient> client;

  static void SetUpTestSuite() {
    server = Server::read();
    ASSERT_NE(server.port, 0) << "no test server (run through update_https_test.sh)";
    ASSERT_NE(server.ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);
    trusted = std::make_unique<TrustedAuthority>(server.ca_pem);
    ASSERT_TRUE(trusted->added());
    client = vz::platform::make_native_https_client();
  }
  static void TearDownTestSuite() {
    client.reset();
    trusted.reset();
  }
  static Value check(const std::string& address, milliseconds wait = std::chrono::seconds(6)) {
    return ::check(*client, address, wait);
  }
  static std::string url(const std::string& path) { return server.url(path); }
};

TEST_F(WinHttpUpdate, OffersRedirectsLimitsAndStatusesAsOnLinux) {
  Value offer = check(url("/status/200"));
  ASSERT_TRUE(offer.is_object());
  EXPECT_EQ(vz::json::write_compact(offer),
            R"({"version":"9.0.0","notes":["n"],"url":"https://o.test/"})");
  EXPECT_TRUE(check(url("/status/404")).is_null());
  EXPECT_TRUE(check(url("/status/500")).is_null());

  // Redirects keep the header; ten are followed, an eleventh is refused.
  Value via = check(url("/redirect/10/ua"));
  ASSERT_TRUE(via.is_object());
  EXPECT_EQ(vz::json::write_compact(*via.find("notes")), R"(["OrvelApps/1.0.0"])");
  EXPECT_TRUE(check(url("/redirect/11/ua")).is_null());
  EXPECT_TRUE(check(url("/to-http")).is_null()) << "no redirect to plain http";

  vz::platform::HttpsRequest big;
  big.url = url("/big");
  vz::platform::HttpsResponse response;
  ASSERT_TRUE(client->get(big, response).ok());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 262144u);
  EXPECT_TRUE(check(url("/big")).is_null()) << "cut, the manifest is no longer JSON";
}

// A server that accepts and never answers the handshake is left to the
// Linux test and to a real Windows machine: Wine's WinHTTP waits for a TLS
// handshake without a limit.
TEST_F(WinHttpUpdate, AStalledAnswerIsGivenUpAndASlowOneThatMovesIsRead) {
  struct Case {
    const char* name;
    std::string address;
    bool offer;
    milliseconds at_most;
  };
  const Case cases[] = {
      {"stalls", url("/stall"), false, milliseconds(15000)},
      {"slow but moving", url("/slow"), true, milliseconds(30000)},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    Value result = check(c.address, milliseconds(1000));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(result.is_object(), c.offer) << c.name;
    EXPECT_LE(took, c.at_most) << c.name;
  }
}

}  // namespace
