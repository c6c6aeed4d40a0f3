#include "engine/clicker_run.h"

#include "engine/held_record.h"
#include "platform/system.h"

namespace vz {

void start_held_output_record(Clicker& clicker, platform::InputFacility& input) {
  auto* record =
      new HeldOutputRecord(HeldOutputRecord::default_path(  // lives until the process ends
          platform::user_runtime_folder(), platform::get_env("DISPLAY")));
  release_left_held_output(input, *record);
  clicker.set_held_record(record);
}

bool stop_and_release(Clicker& clicker) {
  // Once `running` is false a holding worker lets go at once (woken by the
  // change), and one that has not pressed yet presses nothing.
  clicker.stop();
  return clicker.wait_output_released(kExitReleaseWait);
}

}  // namespace vz
