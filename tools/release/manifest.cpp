/*
 * Turns one version's section of a Markdown changelog into note strings, and builds from such
 * notes the JSON text of an update manifest. The two steps share no state: the caller passes the
 * notes from the first to the second, which throws std::invalid_argument on input it refuses.
 */
#include "release/manifest.h"

#include <stdexcept>

#include "json/json.h"

namespace vz::release {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The views point into the given text, which must outlive them. A final newline adds no empty
// line: "a\n" gives just "a".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::vector<std::string>> changelog_notes(std::string_view changelog,
                                                        std::string_view version) {
  const std::string heading = "## [" + std::string(version) + "]";
  bool inside = false;
  bool found = false;
  std::vector<std::string> notes;
  for (std::string_view line : lines_of(changelog)) {
    if (line.rfind("## ", 0) == 0) {
      if (inside) break;
      // A prefix match, so text may follow the bracket; the closing "]" keeps 1.2 from matching
      // "## [1.2.0]".
      inside = found = !version.empty() && line.rfind(heading, 0) == 0;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) {
      // A bare "- " becomes an empty note, which update_manifest later refuses.
      notes.emplace_back(trim(line.substr(2)));
    } else if (!notes.empty() && !trim(line).empty() &&
               (line.front() == ' ' || line.front() == '\t')) {
      // An indented line continues the note before it, so "- a" then "  - b" gives "a - b".
      notes.back() += " ";
      notes.back() += trim(line);
    }
  }
  // Null means no such heading; an empty list means a section without items.
  if (!found) return std::nullopt;
  return notes;
}

std::string update_manifest(std::string_view app_id, std::string_view version,
                            const std::vector<std::string>& notes, std::string_view url) {
  // Trimming serves the check only; the version is written as given.
  if (trim(version).empty()) throw std::invalid_argument("the version is empty");
  if (url.rfind("https://", 0) != 0)
    throw std::invalid_argument("the download address must begin with https://: \"" +
                                std::string(url) + "\"");
  json::Array note_values;
  for (const std::string& note : notes) {
    if (trim(note).empty()) throw std::invalid_argument("a note is empty");
    note_values.emplace_back(note);
  }
  json::Object entry;
  entry.emplace_back("version", std::string(version));
  entry.emplace_back("notes", std::move(note_values));
  entry.emplace_back("url", std::string(url));
  json::Object manifest;
  manifest.emplace_back(std::string(app_id), std::move(entry));

  // The settings writer's form, with plain line ends.
  std::string text = json::write_pretty(json::Value(std::move(manifest)));
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  out.push_back('\n');
  return out;
}

}  // namespace vz::release
