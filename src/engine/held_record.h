// The held-output record: what this process's holding workers have pressed
// and not yet released ("shift" with its key code, "left_click"), kept in a
// small file while anything is held. A process killed while holding cannot
// release anything; the next start finds the record and releases what it
// names.
//
// One object per process owns the record and counts its holders: every
// worker adds its output before the press and removes it after the release,
// and the file is rewritten in one step (a new file renamed over the old)
// after each change and removed when nothing is held any more. So the file
// names everything held at every moment, however the workers of quick
// toggles overlap.
//
// Each process has a file of its own, "vazizivivize-held-output-<display
// tag>-<process id>", written to each of the session's private folders
// (platform::user_runtime_folders()), so that a start with or without
// XDG_RUNTIME_DIR finds one copy. The display tag is the one the one-copy
// lock uses. Files are never read or written through a link, and a record
// larger than kMaxRecordBytes is not read.
//
// Thread safety: add and remove may be called from any thread; each returns
// once the files say what it changed. Every failure to write or remove a
// file is logged; none stops the output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"

namespace vz {

// The largest record read at start (far more than a few held outputs take).
inline constexpr std::size_t kMaxRecordBytes = 4096;

// An output held down: its name ("shift", "left_click") and, for a key, the
// code the input facility sent it by ("" for a mouse button or a facility
// without codes).
struct HeldOutput {
  std::string output;
  std::string code;
  bool operator==(const HeldOutput&) const = default;
};

class HeldOutputRecord {
 public:
  // The record of process `pid` for the session `display_tag`, written to
  // every one of `folders` (best first; none: nothing is written, which is
  // logged).
  HeldOutputRecord(std::vector<std::filesystem::path> folders, std::string display_tag,
                   std::uint64_t pid);

  // Notes `held` before it is pressed; the record names it once this
  // returns. The ticket is for remove().
  std::uint64_t add(HeldOutput held);
  // After the release: the ticket's output leaves the record, and the files
  // go once nothing is held.
  void remove(std::uint64_t ticket);

  // What the record names now, in the order added.
  std::vector<HeldOutput> held() const;
  // This process's record files, one per folder.
  std::vector<std::filesystem::path> paths() const;

  // The file name of a record of `display_tag` without the process id: the
  // start of every such record's name (and the whole name of a record an
  // earlier version left).
  static std::string base_name(const std::string& display_tag);
  // The record's content for `held`, and what a content names (nullopt when
  // it is not a record).
  static std::string format(const std::vector<HeldOutput>& held);
  static std::optional<std::vector<HeldOutput>> parse(std::string_view content);

 private:
  void write_files();  // the lock is held

  mutable std::mutex mutex_;
  const std::vector<std::filesystem::path> folders_;
  const std::string name_;
  std::map<std::uint64_t, HeldOutput> held_;
  std::uint64_t next_ticket_ = 1;
};

// How long the start waits for a copy that is ending to be gone.
inline constexpr std::chrono::milliseconds kEndingWait{2000};

// At start: releases what the records of earlier runs of this session left
// in `folders` name (records whose process has ended, a zombie's included;
// a running copy's are left alone, and one that is ending is waited for, at
// most kEndingWait), then removes them. A key is released by its code, and only
// while that code is down; a key without a code by its name, only while
// down; a mouse button always, as its state cannot be asked. Anything at a
// record's name that is not a regular file of at most kMaxRecordBytes, or not
// a record, is logged and removed (a folder is logged and left). Returns what
// was released, in the order released.
std::vector<HeldOutput> release_left_held_output(platform::InputFacility& input,
                                                 const std::vector<std::filesystem::path>& folders,
                                                 const std::string& display_tag,
                                                 std::uint64_t own_pid);

}  // namespace vz
