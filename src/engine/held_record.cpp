/*
 * Keeps small files naming the outputs this process holds down, and at start releases what the
 * files of ended processes still name. add and remove change a map under the lock and rewrite the
 * files before returning, so the files follow the map. The start works in stages: it collects
 * matching files, waits for copies that are ending, reads and merges the records, releases their
 * outputs and only then deletes the files. format and parse are the two ends of the same content,
 * with parse also taking a bare output name.
 */
#include "engine/held_record.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/keys.h"
#include "json/json.h"
#include "log/log.h"
#include "platform/system.h"

namespace vz {

namespace {

namespace fs = std::filesystem;

// Longest output name and key code a record may give (far beyond any real one).
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxCodeBytes = 40;
constexpr std::string_view kTemporarySuffix = ".new";

bool plain_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and so less than
    // 0x20. The cast lets UTF-8 names through and rejects only control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A record file of `base` found in a folder: the process that wrote it (0:
// an earlier version's, without one) and whether it is an unfinished write.
struct Found {
  // Filled in by the caller, as match() sees only the file name.
  fs::path path;
  std::uint64_t pid = 0;
  bool temporary = false;
};

// Whether `name` is a record of `base`: "<base>", "<base>-<pid>", either with
// ".new" after it.
std::optional<Found> match(const std::string& name, const std::string& base) {
  std::string_view rest(name);
  Found found;
  // The suffix comes off first so that the digits are last: "<base>-407.new" gives pid 407 and
  // temporary set.
  if (rest.ends_with(kTemporarySuffix)) {
    rest.remove_suffix(kTemporarySuffix.size());
    found.temporary = true;
  }
  if (!rest.starts_with(base)) return std::nullopt;
  rest.remove_prefix(base.size());
  if (rest.empty()) return found;
  // Takes a dash and one to ten digits. Ten digits cannot overflow the 64-bit pid below, which is
  // built digit by digit: "407" goes 4, 40, 407. Anything else after the base name is not treated
  // as a record.
  if (rest.front() != '-' || rest.size() < 2 || rest.size() > 11) return std::nullopt;
  rest.remove_prefix(1);
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    found.pid = found.pid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return found;
}

void remove_file(const fs::path& path, std::string_view why) {
  const platform::Status removed = platform::remove_private_file(path);
  // A file that is already gone is the wanted result, so it is not logged.
  if (!removed.ok() && !removed.is_not_found()) {
    log::warn("held_record", "cannot remove " + log::value(path.string()) + " (" +
                                 std::string(why) + "): " + removed.message());
  }
}

}  // namespace

HeldOutputRecord::HeldOutputRecord(std::vector<fs::path> folders, std::string display_tag,
                                   std::uint64_t pid)
    : folders_(std::move(folders)), name_(base_name(display_tag) + "-" + std::to_string(pid)) {
  if (folders_.empty()) {
    log::warn("held_record",
              "no private folder for the held-output record: a key or button held when the "
              "program is killed is not released by its next start");
  }
}

std::string HeldOutputRecord::base_name(const std::string& display_tag) {
  std::string name = "vazizivivize-held-output";
  if (!display_tag.empty()) name += "-" + display_tag;
  return name;
}

// The content starts with "{", which is how parse tells it from a bare output name. An empty code
// is written as "" and reads back the same.
std::string HeldOutputRecord::format(const std::vector<HeldOutput>& held) {
  json::Array list;
  for (const HeldOutput& entry : held) {
    list.emplace_back(json::Object{{"output", entry.output}, {"code", entry.code}});
  }
  return json::write_compact(json::Object{{"held", std::move(list)}}) + "\n";
}

std::optional<std::vector<HeldOutput>> HeldOutputRecord::parse(std::string_view content) {
  std::vector<HeldOutput> held;
  if (!content.starts_with("{")) {
    // An earlier version's record: the name of the one output held.
    if (content.empty() || !plain_text(content, kMaxNameBytes)) return std::nullopt;
    held.push_back({std::string(content), {}});
    return held;
  }
  const std::optional<json::Value> value = json::parse(content);
  const json::Value* list = value ? value->find("held") : nullptr;
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // One bad entry rejects the whole record, so nothing is released from a half-understood file. A
  // missing code is accepted as "", while an empty list gives an empty result and not nullopt.
  for (const json::Value& item : list->as_array()) {
    const json::Value* output = item.find("output");
    const json::Value* code = item.find("code");
    if (output == nullptr || !output->is_string() || output->as_string().empty() ||
        !plain_text(output->as_string(), kMaxNameBytes)) {
      return std::nullopt;
    }
    if (code != nullptr && (!code->is_string() || !plain_text(code->as_string(), kMaxCodeBytes))) {
      return std::nullopt;
    }
    held.push_back({output->as_string(), code ? code->as_string() : std::string()});
  }
  return held;
}

std::uint64_t HeldOutputRecord::add(HeldOutput held) {
  std::lock_guard lock(mutex_);
  // Tickets and not names identify the holders: if two workers hold "shift", removing one ticket
  // leaves the other's entry in the files.
  const std::uint64_t ticket = next_ticket_++;
  held_.emplace(ticket, std::move(held));
  // Written with the lock still held, so that files and map change in the same order. Outside it,
  // an older list could overwrite a newer one.
  write_files();
  return ticket;
}

void HeldOutputRecord::remove(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  // A ticket that is unknown or already removed changes nothing, so the files are not touched.
  if (held_.erase(ticket) == 0) return;
  write_files();
}

std::vector<HeldOutput> HeldOutputRecord::held() const {
  std::lock_guard lock(mutex_);
  std::vector<HeldOutput> list;
  // The map is sorted by ticket and tickets only rise, which makes this the order of adding.
  for (const auto& [ticket, entry] : held_) list.push_back(entry);
  return list;
}

std::vector<fs::path> HeldOutputRecord::paths() const {
  std::vector<fs::path> list;
  for (const fs::path& folder : folders_) list.push_back(folder / name_);
  return list;
}

void HeldOutputRecord::write_files() {
  std::vector<HeldOutput> list;
  for (const auto& [ticket, entry] : held_) list.push_back(entry);
  const std::string content = format(list);
  // The folders are handled separately: a failure in one is logged and the others still get their
  // copy.
  for (const fs::path& path : paths()) {
    if (list.empty()) {
      remove_file(path, "nothing is held");
      continue;
    }
    const platform::Status written = platform::write_private_file(path, content);
    if (!written.ok()) {
      log::warn("held_record", "cannot write the held-output record " + log::value(path.string()) +
                                   ": " + written.message());
    }
  }
}

std::vector<HeldOutput> release_left_held_output(platform::InputFacility& input,
                                                 const std::vector<fs::path>& folders,
                                                 const std::string& display_tag,
                                                 std::uint64_t own_pid) {
  // The display tag is part of the base name, which limits the search to records of this session.
  const std::string base = HeldOutputRecord::base_name(display_tag);
  std::vector<Found> records;
  std::vector<Found> ending;  // records of copies that are ending now
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) continue;  // no folder yet: nothing was left there
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) {
        log::warn("held_record",
                  "cannot list " + log::value(folder.string()) + ": " + error.message());
        break;
      }
      std::optional<Found> found = match(it->path().filename().string(), base);
      if (!found) continue;
      found->path = it->path();
      // A copy running now (a console beside the program) has its own. A
      // copy that was killed but not yet reaped by its parent (a zombie) is
      // gone: it holds nothing of its own any more.
      if (found->pid != 0 && found->pid != own_pid) {
        const platform::ProcessState state = platform::process_state(found->pid);
        if (state == platform::ProcessState::Running) continue;
        if (state == platform::ProcessState::Ending) {
          ending.push_back(std::move(*found));
          continue;
        }
      }
      records.push_back(std::move(*found));
    }
  }
  // A copy that is ending (the one whose lock this start waited for) has
  // written its last: it is looked at again until it is gone, at most
  // kEndingWait, and its record is then taken like any other.
  const auto give_up = std::chrono::steady_clock::now() + kEndingWait;
  while (!ending.empty()) {
    // A record is moved to `records` just before its emptied element is erased. Ending copies are
    // looked at about every 10 ms, so 2000 ms allows up to some 200 rounds.
    std::erase_if(ending, [&](Found& found) {
      if (platform::process_state(found.pid) != platform::ProcessState::Gone) return false;
      records.push_back(std::move(found));
      return true;
    });
    if (ending.empty()) break;
    // Checked after the look above, so a copy that went away during the last sleep is still taken.
    if (std::chrono::steady_clock::now() >= give_up) {
      for (const Found& found : ending) {
        log::warn("held_record", "the copy that left " + log::value(found.path.string()) +
                                     " is still ending; its record is left to it");
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<HeldOutput> left;
  std::vector<fs::path> to_remove;
  for (const Found& record : records) {
    const std::string shown = log::value(record.path.string());
    if (record.temporary) {
      to_remove.push_back(record.path);  // an unfinished write: the record beside it counts
      continue;
    }
    std::string content;
    const platform::Status read =
        platform::read_private_file(record.path, kMaxRecordBytes, content);
    // The file was there when the folder was listed but has gone since, so there is nothing to
    // release or remove.
    if (read.is_not_found()) continue;
    if (!read.ok()) {
      if (platform::file_kind(record.path) == platform::FileKind::Folder) {
        log::warn("held_record",
                  "a folder is at the held-output record " + shown + ": left as it is");
        continue;
      }
      log::warn("held_record", "the held-output record " + shown + " is not read (" +
                                   read.message() + "): removed");
      to_remove.push_back(record.path);
      continue;
    }
    // Noted before parsing, so that a record that cannot be understood is removed too and does not
    // come up again at every start.
    to_remove.push_back(record.path);
    const std::optional<std::vector<HeldOutput>> held = HeldOutputRecord::parse(content);
    if (!held) {
      log::warn("held_record", "the held-output record " + shown +
                                   " is not one this program wrote: removed; it held " +
                                   log::value(content));
      continue;
    }
    for (const HeldOutput& entry : *held) {
      // Each process writes the same record to every folder, so with two folders "shift" is found
      // twice but released once. Entries are equal only if both name and code match.
      if (std::find(left.begin(), left.end(), entry) == left.end()) left.push_back(entry);
    }
  }

  std::vector<HeldOutput> released;
  for (const HeldOutput& entry : left) {
    const std::string shown =
        log::value(entry.output) +
        (entry.code.empty() ? "" : " (key code " + log::value(entry.code) + ")");
    try {
      bool done = false;
      if (auto button = mouse_button_of(entry.output)) {
        // Without a mouse facility nothing can be sent, and the entry is not reported as released.
        if (input.has_mouse()) {
          input.release_button(*button);
          done = true;
        }
      } else if (!entry.code.empty()) {
        // A key that is no longer down needs no release, so it is left out of the result. With a
        // code present the name is not tried.
        if (input.is_code_down(entry.code)) {
          input.release_code(entry.code);
          done = true;
        }
      } else if (input.is_key_down(entry.output)) {
        input.release_key(entry.output);
        done = true;
      }
      if (done) {
        released.push_back(entry);
        log::info("held_record", "released " + shown + ", left held by a previous run");
      }
    } catch (const platform::InputError&) {
      // Caught for each entry, so one output that cannot be released does not keep the others
      // held.
      log::swallowed("held_record", "releasing " + shown + ", left held by a previous run");
    }
  }
  // The files go last: if this start is itself killed during the releases, they are still there
  // for the next one.
  for (const fs::path& path : to_remove) remove_file(path, "left by a previous run");
  return released;
}

}  // namespace vz
