// Saves from several threads at once never mix their output: whoever reads
// the file at any moment finds one complete save.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ConfigThreads, ConcurrentSavesLeaveAValidFileEveryTime) {
  const fs::path dir = fs::temp_directory_path() /
                       ("vz-config-threads-" + std::to_string(reinterpret_cast<std::uintptr_t>(&dir)));
  fs::remove_all(dir);
  const fs::path path = dir / "VazizIvivize" / "config.json";

  vz::platform::FakeClock clock;
  vz::platform::FakeInput input(&clock);
  vz::VazizIvivize state(input, clock);

  constexpr int kSavers = 4;
  constexpr int kSavesEach = 40;
  std::atomic<int> failures{0};
  std::atomic<bool> saving{true};
  std::atomic<int> reads{0};
  std::atomic<int> bad_reads{0};

  // A reader that keeps checking the file while the saves run.
  std::thread reader([&] {
    while (saving.load()) {
      if (!fs::exists(path)) continue;
      std::string text = read_bytes(path);
      auto value = vz::json::parse(text, vz::json::ParseOptions{.allow_nonfinite = true});
      if (!value || !value->is_object() || value->as_object().size() != 10) ++bad_reads;
      ++reads;
    }
  });

  std::vector<std::thread> savers;
  for (int t = 0; t < kSavers; ++t) {
    savers.emplace_back([&, t] {
      for (int i = 0; i < kSavesEach; ++i) {
        // Each saver writes a text of its own length, so mixed output would show.
        state.toggle_key.store(std::string(static_cast<std::size_t>(1 + t * 50 + i), 'a' + t));
        state.timing_value.store(vz::TimingValue{static_cast<double>(t * 1000 + i), ""});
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
  auto final_value = vz::json::parse(read_bytes(path));
  ASSERT_TRUE(final_value);
  EXPECT_EQ(*final_value, vz::config_to_json(state));
  // Only the file is left: every temporary file was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
