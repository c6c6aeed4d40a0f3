#include "engine/clicker_run.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/held_record.h"
#include "log/log.h"
#include "platform/system.h"

namespace vz {

void start_held_output_record(Clicker& clicker, platform::InputFacility& input) {
  const std::vector<std::filesystem::path> folders = platform::user_runtime_folders();
  const std::string display_tag = platform::display_tag();
  const std::uint64_t pid = platform::process_id();
  release_left_held_output(input, folders, display_tag, pid);
  // Lives until the process ends.
  clicker.set_held_record(new HeldOutputRecord(folders, display_tag, pid));
}

bool stop_and_release(Clicker& clicker, platform::InputFacility& input) {
  // Once `running` is false a holding worker lets go at once (woken by the
  // change), and one that has not pressed yet presses nothing.
  clicker.stop();
  const bool released = clicker.wait_output_released(kExitReleaseWait);
  try {
    input.restore_keyboard();
  } catch (...) {
    log::swallowed("clicker_run", "restoring the keyboard mapping");
  }
  return released;
}

}  // namespace vz
