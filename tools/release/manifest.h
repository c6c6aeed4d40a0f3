// The update manifest a release publishes (updates.json): this version, its
// notes from CHANGELOG.md and the download page, in the form the program's
// update check reads (src/shared/orvel_update.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::release {

// The notes of `version` in a changelog: the "- " items under its heading
// "## [<version>]" (up to the next "## " heading), one text per item, an
// item's indented continuation lines joined to it with one space. nullopt
// when the changelog has no heading for that version; an empty list when the
// heading has no items.
std::optional<std::vector<std::string>> changelog_notes(std::string_view changelog,
                                                        std::string_view version);

// The manifest text: {"<app_id>": {"version", "notes", "url"}}, indented,
// ASCII only, ending in a line end. Throws std::invalid_argument with the
// reason when the version is empty, a note is empty or the address does not
// begin with "https://" (the program would ignore such an offer).
std::string update_manifest(std::string_view app_id, std::string_view version,
                            const std::vector<std::string>& notes, std::string_view url);

}  // namespace vz::release
