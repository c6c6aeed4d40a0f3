// An HTTPS GET client with the limits the update check needs.
//
// Thread safety: get() may be called from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz::platform {

struct HttpsRequest {
  std::string url;  // must be https://
  std::vector<std::pair<std::string, std::string>> headers;
  int max_redirects = 10;  // followed with the same headers
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds read_timeout{6000};  // each wait for data
  std::size_t max_body = 262144;                 // bytes kept; the rest is cut
  std::string ca_file;  // extra trust file for tests; empty: the system's store only
};

struct HttpsResponse {
  int status = 0;
  std::string body;
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // nullopt on any failure (name lookup, connect, certificate, timeout, too
  // many redirects). Any final status is returned as is.
  virtual std::optional<HttpsResponse> get(const HttpsRequest& request) = 0;
};

std::unique_ptr<HttpsClient> make_native_https_client();

}  // namespace vz::platform
