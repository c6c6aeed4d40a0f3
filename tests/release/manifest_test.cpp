// The release's update manifest: the notes taken from the changelog, and a
// manifest that the program's own update check reads back as an offer.
#include "release/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"
#include "update/update_check.h"

namespace vz::release {
namespace {

using Notes = std::vector<std::string>;

// Holds the awkward spots: a dash before any version, an item carried over a line that ends in
// CRLF, a star item, 1.10.0 right after 1.1.0 without a blank line, and a section with neither
// date nor items.
const char* const kChangelog =
    "# Changelog\n"
    "\n"
    "Text before the first version, with - a dash.\n"
    "\n"
    "## [1.2.0] - 2027-03-01\n"
    "\n"
    "- Faster clicks.\n"
    "- A note that goes on\n"
    "  over two lines.\r\n"
    "* Star items count too.\n"
    "\n"
    "## [1.1.0] - 2027-01-01\n"
    "- Only in 1.1.0.\n"
    "## [1.10.0] - 2027-02-01\n"
    "- Not 1.1.0's.\n"
    "## [1.0.0]\n"
    "No items at all.\n";

TEST(ChangelogNotes, TheItemsOfThatVersionOnly) {
  struct Case {
    const char* version;
    std::optional<Notes> notes;
  };
  // An empty list means the section exists without items, nullopt that there is no such section.
  // "1.2" is only the beginning of "1.2.0" and must not match it.
  const std::vector<Case> cases = {
      {"1.2.0",
       Notes{"Faster clicks.", "A note that goes on over two lines.", "Star items count too."}},
      {"1.1.0", Notes{"Only in 1.1.0."}},  // not the items of 1.10.0
      {"1.10.0", Notes{"Not 1.1.0's."}},
      {"1.0.0", Notes{}},
      {"1.3.0", std::nullopt},
      {"1.2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(changelog_notes(kChangelog, c.version), c.notes) << c.version;
}

TEST(ChangelogNotes, TheProjectsChangelogHasThisVersionsNotes) {
  std::ifstream in(std::string(VZ_SOURCE_DIR) + "/CHANGELOG.md", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ties the changelog to the program's version: raising kAppVersion without adding a section with
  // at least one item, and at most kMaxNotes, fails here.
  const auto notes = changelog_notes(text, orvel_update::kAppVersion);
  ASSERT_TRUE(notes.has_value()) << "CHANGELOG.md has no section for " << orvel_update::kAppVersion;
  EXPECT_FALSE(notes->empty());
  EXPECT_LE(notes->size(), orvel_update::kMaxNotes)
      << "the update banner shows only the first ones";
}

TEST(UpdateManifest, TheUpdateCheckReadsItBackAsAnOffer) {
  // The accented letters are two UTF-8 bytes each, so the manifest must escape them to stay ASCII,
  // and reading it back must give the same bytes again.
  const Notes notes = {"Faster clicks.", "Quotes \" and \\ and \xC3\xA9t\xC3\xA9."};
  const std::string text =
      update_manifest("vazizivivize", "1.2.0", notes, "https://orvel.test/download");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << "ASCII only";

  // 1.1.0 stands for the installed version. An offer needs both the same program name and a newer
  // version, and the two null results below each break one of these.
  const json::Value offer = orvel_update::offer_from_manifest(text, "vazizivivize", "1.1.0");
  EXPECT_EQ(json::write_compact(offer),
            R"({"version":"1.2.0","notes":["Faster clicks.","Quotes \" and \\ and )"
            "\xC3\xA9t\xC3\xA9"
            R"(."],"url":"https://orvel.test/download"})");
  EXPECT_TRUE(orvel_update::offer_from_manifest(text, "vazizivivize", "1.2.0").is_null())
      << "same version";
  EXPECT_TRUE(orvel_update::offer_from_manifest(text, "orvel-notes", "0.1").is_null())
      << "another program";
}

TEST(UpdateManifest, RefusesWhatTheProgramWouldIgnore) {
  const Notes notes = {"A note."};
  // Each pair has one bad half, so the throw can only come from that half. The scheme must be
  // lower-case https, and a version of blanks counts as none.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"1.2.0", "http://orvel.test/download"},
      {"1.2.0", "HTTPS://orvel.test/download"},
      {"1.2.0", ""},
      {"", "https://orvel.test/download"},
      {"  ", "https://orvel.test/download"},
  };
  for (const auto& [version, url] : bad)
    EXPECT_THROW(update_manifest("vazizivivize", version, notes, url), std::invalid_argument)
        << version << " " << url;
  // One blank note is enough to refuse the whole manifest, even beside a good one.
  EXPECT_THROW(update_manifest("vazizivivize", "1.2.0", {"ok", " "}, "https://orvel.test/"),
               std::invalid_argument);
}

}  // namespace
}  // namespace vz::release
