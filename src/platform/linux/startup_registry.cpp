// Launch at sign-in on Linux: an XDG autostart entry "<name>.desktop" in the
// user's autostart folder. Only the entry's presence counts as enabled.
//
// Unlike the Windows Run key, the autostart folder is created when missing: a
// fresh account has none, and refusing would leave the option unusable.
#include "platform/linux/startup_registry.h"

#include <optional>
#include <system_error>

#include "platform/system.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;

// As in the installed menu entry (packaging/linux/vazizivivize.desktop): the
// installed icon's name, and the program's one-line description.
constexpr const char* kIconName = "vazizivivize";
constexpr const char* kComment = "Configurable auto-clicker";

// Inside a double-quoted Exec argument, ", `, $ and \ take a backslash; a
// literal % is written %%.
std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '%') {
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The escapes of every string value in a desktop entry: \\, \n, \t, \r.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The executable path inside the start-up command, which is that path in
// double quotes.
std::string_view path_of_command(std::string_view command) {
  if (command.size() >= 2 && command.front() == '"' && command.back() == '"') {
    return command.substr(1, command.size() - 2);
  }
  return command;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

class AutostartRegistry final : public StartupRegistry {
 public:
  explicit AutostartRegistry(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

  std::optional<bool> exists(std::string_view name) override {
    if (!is_plain_name(name)) return false;  // no entry can have that name
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry_path(name), error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error) return std::nullopt;
    return true;
  }

  Status write(std::string_view name, std::string_view command) override {
    if (!is_plain_name(name))
      return Status::failure("not a plain record name: " + std::string(name));
    const fs::path dir = folder();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return Status::failure("cannot make " + dir.string() + ": " + error.message());
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escape_string_value(name) + "\n";
    text += std::string("Comment=") + kComment + "\n";
    text += std::string("Icon=") + kIconName + "\n";
    text += "Exec=" + desktop_exec_value(path_of_command(command)) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return replace_file_atomically(entry_path(name), text);
  }

  Status remove(std::string_view name) override {
    if (!is_plain_name(name))
      return Status::failure("not a plain record name: " + std::string(name));
    const fs::path entry = entry_path(name);
    std::error_code error;
    const bool removed = fs::remove(entry, error);
    if (error) return Status::failure("cannot remove " + entry.string() + ": " + error.message());
    if (!removed) return Status::not_found(entry.string() + " does not exist");
    return Status::success();
  }

 private:
  fs::path folder() const { return folder_ ? *folder_ : user_config_home() / "autostart"; }
  fs::path entry_path(std::string_view name) const {
    return folder() / (std::string(name) + ".desktop");
  }

  std::optional<fs::path> folder_;
};

}  // namespace

std::string desktop_exec_value(std::string_view path) {
  return escape_string_value(quote_exec_argument(path));
}

std::unique_ptr<StartupRegistry> make_autostart_registry(std::filesystem::path folder) {
  return std::make_unique<AutostartRegistry>(std::move(folder));
}

std::unique_ptr<StartupRegistry> make_native_startup_registry() {
  return std::make_unique<AutostartRegistry>(std::nullopt);
}

}  // namespace vz::platform
