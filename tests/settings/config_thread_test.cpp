// Saves from several threads at once never mix their output: whoever reads
// the file at any moment finds one complete save.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/clicker.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

// The file's bytes, or nullopt when it cannot be opened: on some systems
// the file is out of reach for the moment a save renames over it.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

TEST(ConfigThreads, ConcurrentSavesLeaveAValidFileEveryTime) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("vz-config-threads-" + std::to_string(reinterpret_cast<std::uintptr_t>(&dir)));
  fs::remove_all(dir);
  const fs::path path = dir / "VazizIvivize" / "config.json";

  vz::platform::FakeClock clock;
  vz::platform::FakeInput input(&clock);
  vz::Clicker state(input, clock);

  constexpr int kSavers = 4;
  constexpr int kSavesEach = 40;
  // Reads that opened the file while the saves ran; the savers go on past
  // kSavesEach until the reader has made this many (or the deadline passes).
  constexpr int kReadsWanted = 50;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::atomic<int> failures{0};
  std::atomic<bool> saving{true};
  std::atomic<int> reads{0};
  std::atomic<int> bad_reads{0};

  // A reader that keeps checking the file while the saves run. A read that
  // cannot open the file proves nothing and is skipped; every read that
  // does open it must find a complete settings file.
  std::thread reader([&] {
    while (saving.load()) {
      if (!fs::exists(path)) continue;
      std::optional<std::string> text = read_bytes(path);
      if (!text) continue;
      auto value = vz::json::parse(*text, vz::json::ParseOptions{.allow_nonfinite = true});
      if (!value || !value->is_object() || value->as_object().size() != 10) ++bad_reads;
      ++reads;
    }
  });

  std::vector<std::thread> savers;
  for (int t = 0; t < kSavers; ++t) {
    savers.emplace_back([&, t] {
      for (int i = 0; i < kSavesEach ||
                      (reads.load() < kReadsWanted && std::chrono::steady_clock::now() < deadline);
           ++i) {
        // Each saver writes a text of its own length, so mixed output would show.
        const int n = i % kSavesEach;
        state.toggle_key.store(std::string(static_cast<std::size_t>(1 + t * 50 + n), 'a' + t));
        state.timing_value.store(vz::TimingValue{static_cast<double>(t * 1000 + n), ""});
        vz::json::Value result = vz::save_config(state, path);
        if (!result.find("ok") || !result.find("ok")->as_bool()) ++failures;
      }
    });
  }
  for (auto& saver : savers) saver.join();
  saving.store(false);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GE(reads.load(), kReadsWanted);
  const std::optional<std::string> final_text = read_bytes(path);
  ASSERT_TRUE(final_text);
  auto final_value = vz::json::parse(*final_text);
  ASSERT_TRUE(final_value);
  EXPECT_EQ(*final_value, vz::config_to_json(state));
  // Only the file is left: every temporary file was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
