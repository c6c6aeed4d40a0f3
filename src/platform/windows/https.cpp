// HTTPS GET through WinHTTP: the system's proxy settings, certificate
// verification on (WinHTTP's default), a time limit on connecting and on each
// wait for data, redirects followed by hand with the same headers, the body
// cut at the limit.

#include "platform/https.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/windows/win_util.h"

// clang-format off
// After windows.h (through win_util.h), which they need.
#include <winhttp.h>
// clang-format on

namespace vz::platform {
namespace {

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Supplied only when the SDK headers lack the name. The running system may still refuse the value,
// which get() handles by opening the session a second way.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

struct HandleCloser {
  void operator()(void* h) const {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// WinHTTP reads a timeout of 0 as "wait forever", so anything below 1 ms becomes 1. The upper end
// is cut to the largest int: thirty days, 2592000000 ms, becomes 2147483647.
int clamp_ms(std::chrono::milliseconds ms) {
  auto v = ms.count();
  if (v < 1) return 1;
  if (v > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(v);
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path;  // path and query
};

// Splits an address into what WinHttpConnect and WinHttpOpenRequest need, and gives nullopt for
// anything that is not https with a host. get() runs it on each hop, so a redirect to plain http
// is refused here as well.
std::optional<Target> parse_https(const std::wstring& url) {
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given string instead
  // of copying. The parts are not null-terminated and live only as long as url, so they are copied
  // below by their lengths.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) return std::nullopt;
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  if (parts.dwUrlPathLength > 0) t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra info starts with its own '?', so appending it is enough: "/a" and "?x=1" give
  // "/a?x=1".
  if (parts.dwExtraInfoLength > 0) t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  return t;
}

std::optional<DWORD> query_number(HINTERNET request, DWORD what) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The flag makes WinHTTP convert the header to a DWORD itself; a header that is missing or not a
  // number gives nullopt.
  if (!WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  // The call above has no buffer and is meant to fail: this error says the header exists and size
  // now holds the bytes needed. A missing header sets a different error and ends here.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // Sizes are in bytes, and the first one includes the terminator. For a five-character value it
  // is 12, so 7 characters are reserved; the second call sets size to 10, without the terminator,
  // and the resize below leaves 5.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// A redirect's Location resolved against the address it came from.
std::optional<std::wstring> resolve_location(const std::wstring& base,
                                             const std::wstring& location) {
  // A complete address is returned as it stands, even an http one, which parse_https() refuses on
  // the next pass of the loop in get().
  if (location.rfind(L"https://", 0) == 0 || location.rfind(L"http://", 0) == 0) return location;
  auto target = parse_https(base);
  if (!target) return std::nullopt;
  std::wstring origin = L"https://" + target->host;
  // The port is written only when it is not 443, so a relative redirect stays on the port it came
  // from.
  if (target->port != INTERNET_DEFAULT_HTTPS_PORT) origin += L":" + std::to_wstring(target->port);
  if (location.rfind(L"//", 0) == 0) return L"https:" + location;
  if (!location.empty() && location[0] == L'/') return origin + location;
  // A relative location replaces everything after the last slash of the path, once the query is
  // cut off: from "/a/b?x=1", "c" leads to "/a/c". The query goes first because it may contain
  // slashes itself.
  std::wstring dir = target->path.substr(0, target->path.find_first_of(L"?#"));
  dir = dir.substr(0, dir.rfind(L'/') + 1);
  return origin + dir + location;
}

// Reads the thread's last error, so it must be called straight after the WinHTTP call that failed,
// before another call can change it.
Status failure_of(const char* what) {
  return Status::failure(std::string(what) + ": " + win::error_text(GetLastError()));
}

using SteadyClock = std::chrono::steady_clock;

// The whole request's limit: each wait is cut to what is left of it.
struct Deadline {
  bool limited = false;
  SteadyClock::time_point at{};

  // The wait allowed now: `each`, or less when the whole limit is nearer;
  // nullopt once the limit has passed.
  std::optional<std::chrono::milliseconds> wait(std::chrono::milliseconds each) const {
    // Without a total limit the step's own timeout applies unchanged.
    if (!limited) return each;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(at - SteadyClock::now());
    // The cast drops fractions, so less than a full millisecond left counts as passed. With 750 ms
    // left and a step timeout of 5000 ms, the wait becomes 750 ms.
    if (left.count() <= 0) return std::nullopt;
    return std::min(each, left);
  }
};

// Sets the request's waits for the next step; false once the whole limit has passed.
bool limit_waits(HINTERNET req, const HttpsRequest& request, const Deadline& deadline) {
  const auto connect = deadline.wait(request.connect_timeout);
  const auto read = deadline.wait(request.read_timeout);
  if (!connect || !read) return false;
  // The four values are for resolving the name, connecting, sending and receiving. The first two
  // share the connect timeout and the last two the read timeout.
  WinHttpSetTimeouts(req, clamp_ms(*connect), clamp_ms(*connect), clamp_ms(*read), clamp_ms(*read));
  return true;
}

const Status kTooSlow = Status::failure("the answer took longer than the request's time limit");

class WinHttpClient final : public HttpsClient {
 public:
  // out is written only on the two successful returns, so a caller's value survives a failure.
  // Success means that an answer came, whatever its status: a 404 is returned with its body just
  // like a 200.
  Status get(const HttpsRequest& request, HttpsResponse& out) override {
    Deadline deadline;
    // A total timeout of zero or less means no overall limit. The clock starts before the session
    // is opened and is not restarted by redirects, so all hops share it.
    if (request.total_timeout.count() > 0) {
      deadline.limited = true;
      deadline.at = SteadyClock::now() + request.total_timeout;
    }
    Handle session(WinHttpOpen(L"VazizIvivize", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      // Before Windows 8.1: the proxy set for WinHTTP.
      session.reset(WinHttpOpen(L"VazizIvivize", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return failure_of("WinHttpOpen");
    int connect_ms = clamp_ms(request.connect_timeout);
    int read_ms = clamp_ms(request.read_timeout);
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, read_ms, read_ms);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      // Each header ends in a line break, as WinHTTP expects of a block holding several. The block
      // is built once and sent again on each hop.
      headers += win::widen(name) + L": " + win::widen(value) + L"\r\n";
    }

    std::wstring url = win::widen(request.url);
    for (int redirects = 0;; ++redirects) {
      auto target = parse_https(url);
      if (!target)
        return Status::failure("only https addresses are asked");  // also after a redirect
      // Every hop gets a new connection, since a redirect may change host or port. The request is
      // declared after it and so is closed first, while the session outlives both.
      Handle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
      if (!connection) return failure_of("WinHttpConnect");
      Handle req(WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE));
      if (!req) return failure_of("WinHttpOpenRequest");
      if (!limit_waits(req.get(), request, deadline)) return kTooSlow;
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;  // followed below, with the same headers
      WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
      if (!WinHttpSendRequest(
              req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
              headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return failure_of("sending the request");
      }
      if (!WinHttpReceiveResponse(req.get(), nullptr)) return failure_of("receiving the answer");
      auto status = query_number(req.get(), WINHTTP_QUERY_STATUS_CODE);
      if (!status) return Status::failure("no status in the answer");
      // Other 3xx codes, such as 304, are treated as ordinary answers.
      if (*status == 301 || *status == 302 || *status == 303 || *status == 307 || *status == 308) {
        auto location = query_text(req.get(), WINHTTP_QUERY_LOCATION);
        if (!location) {
          // A redirect without a readable Location cannot be followed, so its status is handed to
          // the caller with an empty body.
          out = HttpsResponse{static_cast<int>(*status), {}};
          return {};
        }
        // redirects counts the hops already followed. With a limit of 3, three are followed and
        // the fourth fails; with 0 the first one fails.
        if (redirects >= request.max_redirects) return Status::failure("too many redirects");
        auto next = resolve_location(url, *location);
        if (!next) return Status::failure("a redirect to an address that cannot be followed");
        url = *next;
        continue;
      }
      HttpsResponse response;
      response.status = static_cast<int>(*status);
      char buffer[16384];
      while (response.body.size() < request.max_body) {
        // Repeated before each read so that the wait shrinks with the time left. A body that keeps
        // trickling in would otherwise never exceed the per-read timeout.
        if (!limit_waits(req.get(), request, deadline)) return kTooSlow;
        // Never asks for more than the limit still allows: with max_body at 20000 and full reads,
        // 16384 bytes are followed by a request for 3616. Reaching the limit ends the loop as a
        // success with the body cut there.
        DWORD want = static_cast<DWORD>(
            std::min<std::size_t>(sizeof(buffer), request.max_body - response.body.size()));
        DWORD got = 0;
        if (!WinHttpReadData(req.get(), buffer, want, &got))
          return failure_of("reading the answer");
        // Zero bytes from a successful read mark the end of the body.
        if (got == 0) break;
        response.body.append(buffer, got);
      }
      out = std::move(response);
      return {};
    }
  }
};

}  // namespace

// The client has no fields; each get() opens and closes its own session, so nothing carries over
// from one request to the next.
std::unique_ptr<HttpsClient> make_native_https_client() {
  return std::make_unique<WinHttpClient>();
}

}  // namespace vz::platform
