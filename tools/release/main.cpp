// vazizivivize-manifest: writes the update manifest of a release.
//   vazizivivize-manifest --version V --url URL --changelog CHANGELOG.md --output updates.json
// The notes are the changelog's items for that version; it fails (status 1,
// the reason on standard error) when the changelog has no such version, or
// the version or the address is unusable.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "release/manifest.h"
#include "update/update_check.h"

namespace {

constexpr const char* kUsage =
    "usage: vazizivivize-manifest --version V --url URL --changelog FILE --output FILE\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "vazizivivize-manifest: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name != "--version" && name != "--url" && name != "--changelog" && name != "--output") {
      std::fprintf(stderr, "unknown option: %s\n%s", name.c_str(), kUsage);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n%s", name.c_str(), kUsage);
      return 2;
    }
    options[name] = argv[++i];
  }
  for (const char* needed : {"--version", "--url", "--changelog", "--output"}) {
    if (!options.contains(needed)) {
      std::fprintf(stderr, "%s is missing\n%s", needed, kUsage);
      return 2;
    }
  }

  std::ifstream in(options["--changelog"], std::ios::binary);
  if (!in) return fail("cannot read " + options["--changelog"]);
  const std::string changelog((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  const auto notes = vz::release::changelog_notes(changelog, options["--version"]);
  if (!notes)
    return fail(options["--changelog"] + " has no section \"## [" + options["--version"] + "]\"");
  if (notes->empty())
    return fail(options["--changelog"] + ": the section of " + options["--version"] +
                " has no items");
  if (notes->size() > vz::orvel_update::kMaxNotes) {
    std::fprintf(
        stderr,
        "vazizivivize-manifest: warning: %zu notes, the update banner shows the first %zu\n",
        notes->size(), vz::orvel_update::kMaxNotes);
  }
  std::string text;
  try {
    text = vz::release::update_manifest(vz::orvel_update::kAppId, options["--version"], *notes,
                                        options["--url"]);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::ofstream out(options["--output"], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("cannot write " + options["--output"]);
  return 0;
}
