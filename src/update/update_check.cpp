/*
 * Fetches a manifest over HTTPS and reduces it to an offer object or null. check builds the
 * request, judges the answer and limits the body; offer_from_manifest then parses it, finds the
 * program's entry and returns an offer only for a newer version with a usable address. Versions
 * are compared piece by piece as strings of digits, never converted to integers, and that
 * comparison relies on parse_version having removed leading zeros.
 */
#include "update/update_check.h"

#include <algorithm>
#include <exception>
#include <string>

#include "log/log.h"

namespace vz::orvel_update {

#ifndef VZ_UPDATE_URL
#define VZ_UPDATE_URL ""
#endif

const std::string_view kUpdateUrl = VZ_UPDATE_URL;

#ifndef VZ_VERSION
#error "VZ_VERSION (the project's version) must be given by the build"
#endif

constinit const std::string_view kAppVersion = VZ_VERSION;

// The first entry repeats VZ_VERSION because kAppVersion, being const but not constexpr, cannot be
// used in a constant initialiser, which constinit demands.
constinit const std::pair<std::string_view, std::string_view> VERSIONS[4] = {
    {kAppId, VZ_VERSION},
    {"orvel-notes", "1.0.0"},
    {"orvel-timer", "1.0.0"},
    {"orvel-screenshot", "1.0.0"},
};

namespace {

constexpr std::string_view kLogPlace = "update";
constexpr std::string_view kUserAgentPrefix = "OrvelApps/";
constexpr std::string_view kRequiredScheme = "https://";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The decimal digits of one piece, leading zeros dropped; "0" when none remain.
std::string piece_number(std::string_view piece) {
  std::string digits;
  for (char c : piece) {
    // A zero is skipped only while nothing has been kept, so "007" gives "7" and "10" stays "10".
    // compare_numbers depends on this.
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  }
  return digits.empty() ? std::string("0") : digits;
}

// Compares two numbers given as digits without leading zeros.
int compare_numbers(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length,
  // text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A note as text: texts as they are, numbers in their shortest form, anything
// else in its compact JSON form.
std::string note_text(const json::Value& note) {
  if (note.is_string()) return note.as_string();
  if (auto text = version_text(note)) return *text;
  return json::write_compact(note);
}

json::Array notes_of(const json::Value* notes) {
  json::Array out;
  if (notes == nullptr) return out;
  // A lone text becomes a list of one. A missing value or one of another kind gives an empty list,
  // which does not prevent the offer.
  if (notes->is_string()) {
    out.emplace_back(notes->as_string());
  } else if (notes->is_array()) {
    for (const json::Value& note : notes->as_array()) {
      if (out.size() == kMaxNotes) break;
      out.emplace_back(note_text(note));
    }
  }
  return out;
}

// A header value never carries line breaks or other control characters.
std::string header_safe(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<std::string> detail::parse_version(std::string_view version) {
  std::vector<std::string> pieces;
  std::string_view rest = trim(version);
  for (;;) {
    std::size_t dot = rest.find('.');
    // When no dot is left, dot is npos and substr takes the whole remainder. The piece is added
    // before the exit test, so an empty text still gives one "0", and "1..2" gives 1, 0, 2.
    pieces.push_back(piece_number(rest.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return pieces;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  std::vector<std::string> a = detail::parse_version(candidate);
  std::vector<std::string> b = detail::parse_version(current);
  std::size_t n = std::max(a.size(), b.size());
  // "1.2" against "1.2.1" becomes 1, 2, 0 against 1, 2, 1 and loses at the third piece. Equal
  // versions fall through to false.
  a.resize(n, "0");
  b.resize(n, "0");
  for (std::size_t i = 0; i < n; ++i) {
    int c = compare_numbers(a[i], b[i]);
    if (c != 0) return c > 0;
  }
  return false;
}

std::optional<std::string> version_text(const json::Value& version) {
  switch (version.type()) {
    case json::Type::String:
      return version.as_string();
    case json::Type::Integer:
      return version.as_integer().text;
    case json::Type::Double:
      return json::format_double(version.as_double());
    default:
      return std::nullopt;
  }
}

std::string_view known_version(std::string_view app_id) {
  for (const auto& [id, version] : VERSIONS) {
    if (id == app_id) return version;
  }
  // Lets a version with any non-zero piece count as newer for an unknown program.
  return "0.0.0";
}

json::Value offer_from_manifest(std::string_view body, std::string_view app_id,
                                std::string_view current_version) {
  // The strict reader validates UTF-8 and refuses a byte-order mark.
  std::optional<json::Value> manifest = json::parse(body);
  if (!manifest || !manifest->is_object()) {
    log::info(kLogPlace, "the update manifest is not a JSON object in UTF-8; no offer");
    return nullptr;
  }
  const json::Value* entry = manifest->find(app_id);
  if (entry == nullptr || !entry->is_object()) return nullptr;

  const json::Value* version = entry->find("version");
  if (version == nullptr || !json::truthy(*version)) return nullptr;
  std::optional<std::string> version_str = version_text(*version);
  if (!version_str || !is_newer(*version_str, current_version)) return nullptr;

  json::Array notes = notes_of(entry->find("notes"));

  const json::Value* url = entry->find("url");
  if (url == nullptr || !url->is_string() || !url->as_string().starts_with(kRequiredScheme)) {
    log::info(kLogPlace,
              "the update manifest's download address is not an https address; no offer");
    return nullptr;
  }

  return json::Object{
      {"version", *version_str}, {"notes", std::move(notes)}, {"url", url->as_string()}};
}

json::Value check(platform::HttpsClient& client, std::string_view app_id,
                  std::optional<std::string_view> current_version, const CheckOptions& options) {
  // Covers building the request too, so that even a failed allocation there ends as null.
  try {
    std::string url = options.url ? *options.url : std::string(kUpdateUrl);
    if (url.empty()) return nullptr;
    std::string current(current_version ? *current_version : known_version(app_id));

    platform::HttpsRequest request;
    request.url = url;
    // The version may come from the caller, so control characters are dropped to keep the value on
    // a single header line.
    request.headers = {{"User-Agent", std::string(kUserAgentPrefix) + header_safe(current)}};
    request.max_redirects = 10;
    request.connect_timeout = options.wait;
    request.read_timeout = options.wait;
    request.total_timeout = options.deadline;
    request.max_body = kMaxManifestBytes;
    request.ca_file = options.ca_file;

    platform::HttpsResponse response;
    if (platform::Status asked = client.get(request, response); !asked.ok()) {
      log::info(kLogPlace, "no answer from the update server: " + asked.message());
      return nullptr;
    }
    if (response.status < 200 || response.status > 299) {
      log::info(kLogPlace,
                "the update server answered with status " + std::to_string(response.status));
      return nullptr;
    }
    std::string_view body = response.body;
    // Enforces the limit offer_from_manifest expects, whatever length the client returned. An
    // object cut off midway does not parse, so it ends as no offer.
    if (body.size() > kMaxManifestBytes) body = body.substr(0, kMaxManifestBytes);
    return offer_from_manifest(body, app_id, current);
  } catch (...) {
    log::swallowed(kLogPlace, "checking for an update (no offer is shown)");
    return nullptr;
  }
}

}  // namespace vz::orvel_update
