// The held-output record: what a holding worker has pressed and not yet
// released ("shift", "left_click"), kept in a small file while it is held. A
// process killed while holding cannot release anything; the next start finds
// the record and releases what it names.
//
// The file lives in the user's runtime folder, one per X display on Linux.
// Every failure to write or remove it is logged; none stops the output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/input.h"

namespace vz {

class HeldOutputRecord {
 public:
  explicit HeldOutputRecord(std::filesystem::path file);
  // The record of this user in `runtime_folder` (platform::user_runtime_folder),
  // one per X display when `display` (the DISPLAY variable) is given.
  static std::filesystem::path default_path(const std::filesystem::path& runtime_folder,
                                            const std::optional<std::string>& display);

  void write(const std::string& action);
  void remove();
  std::optional<std::string> read() const;
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

// At start: when a record was left behind, releases what it names (a key
// only while the input facility still reports it down; a mouse button
// always, as its state cannot be asked) and removes the record. Returns what
// was released, if anything.
std::optional<std::string> release_left_held_output(platform::InputFacility& input,
                                                    HeldOutputRecord& record);

}  // namespace vz
