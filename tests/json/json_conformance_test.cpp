// The reader against the JSONTestSuite parsing cases: every y_ case read,
// every n_ case refused, and the i_ cases (left open by the RFC) decided the
// way this reader documents: numbers out of a double's range are read, text
// that is not valid UTF-8, lone surrogates, a byte-order mark and nesting
// beyond the depth limit are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> suite_files() {
  std::vector<fs::path> files;
  fs::path dir = fs::path(VZ_TESTDATA_DIR) / "jsontestsuite" / "test_parsing";
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool expected_to_parse(const std::string& name) {
  if (name.starts_with("y_")) return true;
  if (name.starts_with("n_")) return false;
  return name.starts_with("i_number_");
}

TEST(JsonConformance, EveryCaseOfTheSuiteMeetsItsExpectation) {
  std::vector<fs::path> files = suite_files();
  ASSERT_GT(files.size(), 300u) << "test suite not found under " << VZ_TESTDATA_DIR;
  int checked = 0;
  for (const fs::path& file : files) {
    std::string name = file.filename().string();
    std::string text = read_bytes(file);
    bool parsed = vz::json::parse(text).has_value();
    EXPECT_EQ(parsed, expected_to_parse(name)) << name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(files.size()));
}

TEST(JsonConformance, AcceptedCasesSurviveAWriteAndReadBack) {
  for (const fs::path& file : suite_files()) {
    std::string name = file.filename().string();
    if (!name.starts_with("y_")) continue;
    auto value = vz::json::parse(read_bytes(file));
    ASSERT_TRUE(value) << name;
    auto compact = vz::json::parse(vz::json::write_compact(*value));
    auto pretty = vz::json::parse(vz::json::write_pretty(*value));
    ASSERT_TRUE(compact) << name;
    ASSERT_TRUE(pretty) << name;
    // Doubles compare by value; -0.0 == 0.0 and NaN cannot occur in y_ cases.
    EXPECT_EQ(*compact, *value) << name;
    EXPECT_EQ(*pretty, *value) << name;
  }
}

}  // namespace
