// orvel_update: asks the maker's web site whether a newer version of one of
// the family's programs exists, and returns what an update banner needs.
//
// The one network action is a GET of the update manifest; the result is an
// offer {"version", "notes", "url"} or null. Null stands for "up to date" and
// for every failure alike (no network, bad status, bad manifest, ...): nothing
// here throws, and a failure is only written to the log, with its reason.
//
// Thread safety: check() keeps no state and may run on any thread at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "platform/https.h"

namespace vz::orvel_update {

// Address of the update manifest, fixed at build time (VZ_UPDATE_URL);
// empty disables the check.
extern const std::string_view kUpdateUrl;

// This program's identifier and version. The version is the project's
// (project(VERSION) in CMakeLists.txt, given to the build as VZ_VERSION).
inline constexpr std::string_view kAppId = "vazizivivize";
extern const std::string_view kAppVersion;

// Program identifier -> current version, for the family's programs; the
// first entry is this program's (kAppId, kAppVersion).
extern const std::pair<std::string_view, std::string_view> VERSIONS[4];

// Limit of each network wait (connecting, and each read of the answer).
inline constexpr int kTimeoutSeconds = 6;
// Limit of the request as a whole, redirects included: an answer that keeps
// trickling in, each piece within kTimeoutSeconds of the last, would
// otherwise hold the check (and the bridge thread that runs it) for ever.
inline constexpr int kDeadlineSeconds = 20;
// Bytes of the manifest read at most; a longer body is cut there.
inline constexpr std::size_t kMaxManifestBytes = 262144;
// Notes returned at most.
inline constexpr std::size_t kMaxNotes = 6;

// Adjustments for hosts and tests; the defaults are the program's behaviour.
struct CheckOptions {
  // Replaces kUpdateUrl when set (an empty text disables the check).
  std::optional<std::string> url;
  // Extra trust file (tests only); empty: the system's store.
  std::string ca_file;
  // Limit of each network wait.
  std::chrono::milliseconds wait{kTimeoutSeconds * 1000};
  // Limit of the whole request.
  std::chrono::milliseconds deadline{kDeadlineSeconds * 1000};
};

namespace detail {
// The version as a list of whole numbers, each given as its decimal digits
// without leading zeros ("0" for zero), so pieces of any length compare
// exactly. Pieces are split at "."; in each, only the characters 0-9 count
// ("1.0.0-beta2" gives 1, 0, 2). Never empty ("" gives 0).
std::vector<std::string> parse_version(std::string_view version);
}  // namespace detail

// True when `candidate` is greater than `current` at the first differing
// piece, the shorter list padded with zeros ("1.0" equals "1.0.0").
bool is_newer(std::string_view candidate, std::string_view current);

// The version's text: a text as it is, a whole number as written, any other
// number as its shortest decimal form (2.0 gives "2.0", 1.10 gives "1.1").
// nullopt for other kinds of value.
std::optional<std::string> version_text(const json::Value& version);

// The version of `app_id` in VERSIONS, or "0.0.0" when it is not there.
std::string_view known_version(std::string_view app_id);

// Interprets a manifest body (already cut to kMaxManifestBytes) for
// `app_id` against `current_version`: the offer or null.
json::Value offer_from_manifest(std::string_view body, std::string_view app_id,
                                std::string_view current_version);

// Asks the manifest address whether a newer version of `app_id` exists.
// Blocks while the request runs; each network wait is limited to
// options.wait, and the whole request to options.deadline. Without `current_version` the
// entry of VERSIONS is used ("0.0.0" for an unknown identifier).
json::Value check(platform::HttpsClient& client, std::string_view app_id,
                  std::optional<std::string_view> current_version = std::nullopt,
                  const CheckOptions& options = {});

}  // namespace vz::orvel_update
