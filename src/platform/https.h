// An HTTPS GET client with the limits the update check needs.
//
// Thread safety: get() may be called from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace vz::platform {

struct HttpsRequest {
  std::string url;  // must be https://
  std::vector<std::pair<std::string, std::string>> headers;
  int max_redirects = 10;  // followed with the same headers
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds read_timeout{6000};  // each wait for data
  // The whole request, redirects included; zero: no limit of its own. An
  // answer that trickles in, each piece within the read timeout, is given up
  // here.
  std::chrono::milliseconds total_timeout{0};
  std::size_t max_body = 262144;  // bytes kept; the rest is cut
  std::string ca_file;            // extra trust file for tests; empty: the system's store only
};

struct HttpsResponse {
  int status = 0;
  std::string body;
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // Fills `response` and succeeds when an answer came; any final status is
  // returned as is. A failure (name lookup, connect, certificate, timeout,
  // too many redirects, not https) says what went wrong. Never throws.
  virtual Status get(const HttpsRequest& request, HttpsResponse& response) = 0;
};

// Never throws (running out of memory aside).
std::unique_ptr<HttpsClient> make_native_https_client();

}  // namespace vz::platform
