#include "engine/held_record.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "engine/keys.h"
#include "log/log.h"

namespace vz {

namespace {

// ":1.0" -> "1.0": a file-name-safe form of the display's name.
std::string safe_name(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

HeldOutputRecord::HeldOutputRecord(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path HeldOutputRecord::default_path(const std::filesystem::path& runtime_folder,
                                                     const std::optional<std::string>& display) {
  std::string name = "vazizivivize-held-output";
  if (display && !display->empty()) name += "-" + safe_name(*display);
  return runtime_folder / name;
}

void HeldOutputRecord::write(const std::string& action) {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out << action;
  out.close();
  if (!out) log::warn("held_record", "cannot write the held-output record " + file_.string());
}

void HeldOutputRecord::remove() {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) {
    log::warn("held_record",
              "cannot remove the held-output record " + file_.string() + ": " + error.message());
  }
}

std::optional<std::string> HeldOutputRecord::read() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> release_left_held_output(platform::InputFacility& input,
                                                    HeldOutputRecord& record) {
  const std::optional<std::string> action = record.read();
  if (!action) return std::nullopt;
  std::optional<std::string> released;
  try {
    if (auto button = mouse_button_of(*action)) {
      if (input.has_mouse()) {
        input.release_button(*button);
        released = action;
      }
    } else if (!action->empty() && input.is_key_down(*action)) {
      input.release_key(*action);
      released = action;
    }
  } catch (...) {
    log::swallowed("held_record", "releasing the output a previous run left held");
  }
  if (released) log::info("held_record", "released " + *released + ", left held by a previous run");
  record.remove();
  return released;
}

}  // namespace vz
