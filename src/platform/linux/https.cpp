// The HTTPS client on libcurl.
//
// Proxies: libcurl takes https_proxy / all_proxy / no_proxy from the
// environment, which is how a Linux session states its proxy. Certificates
// are always verified, against the system's store or, for tests, against the
// request's trust file alone.
#include "platform/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vz::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Sets libcurl up once for the process, however many threads ask at the same time. A failure is
// remembered too: later calls return false without trying again.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// What one transfer's callbacks share.
struct Transfer {
  std::size_t max_body = 0;
  std::string body;
  bool cut = false;  // the body went past max_body and was cut there
  // Waits for data are measured from the last byte received, or from the
  // moment the connection was ready for the request.
  bool connected = false;
  // on_connected sets this afresh before on_progress first reads it, so the time spent connecting
  // does not count as waiting for data.
  SteadyClock::time_point last_activity = SteadyClock::now();
  std::chrono::milliseconds read_timeout{0};
};

// Collects the body up to max_body. With max_body 10 and 8 bytes held, a chunk of 5 leaves room
// for 2: those are kept, cut is set, and returning 0 instead of 5 makes libcurl stop with a write
// error, which get() recognises by the flag. A body of exactly max_body bytes is not cut.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = SteadyClock::now();
  const std::size_t room = t.max_body - t.body.size();
  if (length > room) {
    t.body.append(data, room);
    t.cut = true;
    return 0;  // ends the transfer: nothing more is wanted
  }
  t.body.append(data, length);
  return length;
}

// Header lines count as activity as well. Returning the full length tells libcurl to go on.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = SteadyClock::now();
  return size * count;
}

// libcurl calls this once the connection and its TLS handshake are done, just before the request
// is sent. From here on the read timeout applies.
int on_connected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.last_activity = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

// Fails a transfer whose last byte arrived longer ago than the read timeout;
// a slow answer that keeps moving goes on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.connected) return 0;  // the connect timeout rules until then
  // A nonzero result makes libcurl abort the transfer. On an idle connection libcurl calls this
  // only about once a second, so the timeout may be noticed a little late.
  return SteadyClock::now() - t.last_activity > t.read_timeout ? 1 : 0;
}

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps no state between requests: each get() has its own curl handle, header list and Transfer.
// The callbacks run inside curl_easy_perform on the calling thread, so Transfer needs no lock. The
// response is written on success alone.
class CurlHttpsClient final : public HttpsClient {
 public:
  Status get(const HttpsRequest& request, HttpsResponse& response) override {
    if (!request.url.starts_with("https://"))
      return Status::failure("only https addresses are asked");
    if (!curl_ready()) return Status::failure("the network library could not be set up");
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return Status::failure("the network library could not be set up");
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || has_line_break(name) || has_line_break(value)) continue;
      std::string line = name + ": " + value;
      // Append returns the head of the list, or null with the old list untouched and still owned
      // by headers. On success the old pointer is released before the reset, because the head is
      // usually the same pointer and the reset would free the list just extended.
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return Status::failure("out of memory");
      (void)headers.release();
      headers.reset(grown);
    }

    Transfer t;
    t.max_body = request.max_body;
    t.read_timeout = request.read_timeout;

    // The chain stops at the first setting refused. libcurl keeps plain pointers to the header
    // list and to t, so both must outlive the transfer. NOSIGNAL keeps libcurl from using signals,
    // which suits a program with threads. Redirects are followed, but to https addresses alone.
    // NOPROGRESS must be 0 or on_progress is never called. A total timeout of 0 or less means no
    // overall limit.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)) ==
                  CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(request.connect_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PREREQDATA, &t) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(std::max<std::int64_t>(
                                   0, request.total_timeout.count()))) == CURLE_OK;
    if (ok && !request.ca_file.empty()) {
      ok = curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK;
    }
    if (!ok) return Status::failure("the network library refused the request's settings");

    const CURLcode result = curl_easy_perform(h);
    // on_progress is the one callback here that aborts this way, so this code means the read
    // timeout ran out.
    if (result == CURLE_ABORTED_BY_CALLBACK) {
      return Status::failure("no data for " + std::to_string(request.read_timeout.count()) + " ms");
    }
    // A write error with cut set is the body limit at work, so it counts as success and the caller
    // gets the first max_body bytes.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && t.cut)) {
      return Status::failure(curl_easy_strerror(result));
    }

    // An HTTP error such as 404 is still a successful get(): the caller reads the status from the
    // response.
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
      return Status::failure("no status in the answer");
    }
    response = HttpsResponse{static_cast<int>(status), std::move(t.body)};
    return {};
  }
};

}  // namespace

std::unique_ptr<HttpsClient> make_native_https_client() {
  return std::make_unique<CurlHttpsClient>();
}

}  // namespace vz::platform
