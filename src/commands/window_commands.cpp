// The window commands: resizing from the page's own edges, minimize, close,
// maximize/restore, how title-bar dragging works, and the border's theme.
//
// Units of a drag: the page measures its pointer offsets in CSS pixels,
// which are the window's logical pixels (the page is never zoomed); the
// window's size is read and set in physical pixels. start_resize records the
// physical outer size and the scale factor, and do_resize turns each offset
// into physical pixels before adding it, so the dragged edge follows the
// pointer at every display scale, and the start size is taken over exactly.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "commands/commands.h"
#include "log/log.h"
#include "window/border.h"

namespace vz {

namespace {

struct ResizeDirection {
  std::string_view name;
  int width_sign;
  int height_sign;
  unsigned anchor;  // edges kept in place (platform::Edge mask)
};

constexpr std::array<ResizeDirection, 8> kResizeDirections{{
    {"e", 1, 0, platform::kEdgeWest},
    {"w", -1, 0, platform::kEdgeEast},
    {"s", 0, 1, platform::kEdgeNorth},
    {"n", 0, -1, platform::kEdgeSouth},
    {"se", 1, 1, platform::kEdgeNorth | platform::kEdgeWest},
    {"sw", -1, 1, platform::kEdgeNorth | platform::kEdgeEast},
    {"ne", 1, -1, platform::kEdgeSouth | platform::kEdgeWest},
    {"nw", -1, -1, platform::kEdgeSouth | platform::kEdgeEast},
}};

const ResizeDirection* find_direction(std::string_view name) {
  for (const auto& d : kResizeDirections) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// A pointer offset in physical pixels (the page's offset times the scale
// factor) as a whole number, truncated toward zero; or why the value cannot
// be one: it is not a number, or has no whole-number form here.
struct Offset {
  long long pixels = 0;
  const char* wrong = nullptr;
};

Offset whole_offset(const json::Value& value, double scale) {
  if (!value.is_number()) return {0, "offset is not a number"};
  const double truncated = std::trunc(value.as_double() * scale);
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (!std::isfinite(truncated) || truncated > kLimit || truncated < -kLimit) {
    return {0, "offset out of range"};
  }
  return {static_cast<long long>(truncated), nullptr};
}

int resized(int start, int sign, long long offset, int minimum) {
  long long size = static_cast<long long>(start) + sign * offset;
  if (size < minimum) size = minimum;
  if (size > std::numeric_limits<int>::max()) size = std::numeric_limits<int>::max();
  return static_cast<int>(size);
}

}  // namespace

CommandResult Commands::start_resize(const json::Value& direction) {
  platform::ShellWindow* window = shell_window();
  if (window == nullptr || !direction.is_string()) return nullptr;
  if (find_direction(direction.as_string()) == nullptr) return nullptr;

  ResizeState resize{direction.as_string(), window->width(), window->height()};
  bool scale_read = false;
  if (services_.window != nullptr) {
    const platform::NativeHandle handle = services_.window->window_handle.load();
    if (handle != 0) {
      if (const auto rect = services_.window->native.window_rect(handle)) {
        resize.width = rect->width();
        resize.height = rect->height();
        resize.scale = services_.window->native.scale_factor(handle).value_or(1.0);
        scale_read = true;
      } else {
        log::warn("window.resize", "the window's native size cannot be read (the shell's is used)");
      }
    }
  }
  if (!scale_read) {
    try {
      resize.scale = window->scale_factor();
    } catch (const std::runtime_error&) {
      log::swallowed("window.resize", "reading the window's scale factor (1 is used)");
      resize.scale = 1.0;
    }
  }
  if (!(resize.scale > 0) || !std::isfinite(resize.scale)) resize.scale = 1.0;
  resize_state_.store(resize);
  return nullptr;
}

CommandResult Commands::do_resize(const json::Value& delta_x, const json::Value& delta_y) {
  const auto resize = resize_state_.load();
  platform::ShellWindow* window = shell_window();
  if (!resize || window == nullptr) return nullptr;
  const ResizeDirection* direction = find_direction(resize->direction);
  if (direction == nullptr) return nullptr;

  const Offset dx = whole_offset(delta_x, resize->scale);
  if (dx.wrong != nullptr) return CommandResult::failure(dx.wrong);
  const Offset dy = whole_offset(delta_y, resize->scale);
  if (dy.wrong != nullptr) return CommandResult::failure(dy.wrong);
  const int min_width = platform::to_physical(kMinWindowWidth, resize->scale);
  const int min_height = platform::to_physical(kMinWindowHeight, resize->scale);
  const int width = resized(resize->width, direction->width_sign, dx.pixels, min_width);
  const int height = resized(resize->height, direction->height_sign, dy.pixels, min_height);
  try {
    window->resize(width, height, direction->anchor);
  } catch (const std::runtime_error&) {
    log::swallowed("window.resize", "resizing the window from the page's edge");
  }
  return nullptr;
}

CommandResult Commands::end_resize() {
  resize_state_.store(std::nullopt);
  return nullptr;
}

CommandResult Commands::minimize_window() {
  if (platform::ShellWindow* window = shell_window()) window->minimize();
  return nullptr;
}

CommandResult Commands::close_window() {
  if (platform::ShellWindow* window = shell_window()) window->destroy();
  return nullptr;
}

CommandResult Commands::set_unsaved_changes(const json::Value& unsaved) {
  if (services_.window == nullptr) return json::Object{{"ok", false}};
  services_.window->unsaved_changes.store(json::truthy(unsaved));
  return json::Object{{"ok", true}};
}

CommandResult Commands::toggle_maximize() {
  const json::Value not_maximized = json::Object{{"maximized", false}};
  try {
    platform::ShellWindow* window = shell_window();
    platform::NativeForm* form = window != nullptr ? window->native_form() : nullptr;
    if (form == nullptr) return not_maximized;
    const auto target = form->window_state() == platform::WindowState::Maximized
                            ? platform::WindowState::Normal
                            : platform::WindowState::Maximized;
    if (form->needs_dispatch()) {
      const bool queued = form->dispatch([form, target] {
        try {
          form->set_window_state(target);
        } catch (const std::runtime_error&) {
          log::swallowed("window.maximize", "changing the window state");
        }
      });
      if (!queued) return not_maximized;
    } else {
      form->set_window_state(target);
    }
    return json::Object{{"maximized", target == platform::WindowState::Maximized}};
  } catch (const std::runtime_error&) {
    log::swallowed("window.maximize", "toggling the maximized state");
    return not_maximized;
  }
}

CommandResult Commands::get_window_chrome() {
  const bool native = services_.window != nullptr && services_.window->native_chrome_ok.load();
  return json::Object{{"native", native}, {"maximized", is_maximized()}};
}

CommandResult Commands::set_theme(const json::Value& theme, const json::Value& animate) {
  if (services_.window == nullptr) return nullptr;
  // A theme that is not text matches no entry of the table: the light colour.
  const std::string_view name = theme.is_string() ? std::string_view(theme.as_string()) : "";
  vz::set_theme(*services_.window, name, json::truthy(animate));
  // The toolkit's pop-ups over the page (tooltips, the unit list) follow it.
  const platform::Status popups = services_.window->native.set_popups_dark(name == "dark");
  if (!popups.ok()) log::warn("window.theme", "the pop-ups keep their look: " + popups.message());
  return nullptr;
}

platform::ShellWindow* Commands::shell_window() const {
  return services_.window != nullptr ? services_.window->shell_window.load() : nullptr;
}

bool Commands::is_maximized() {
  try {
    platform::ShellWindow* window = shell_window();
    platform::NativeForm* form = window != nullptr ? window->native_form() : nullptr;
    return form != nullptr && form->window_state() == platform::WindowState::Maximized;
  } catch (const std::runtime_error&) {
    log::swallowed("window.chrome", "reading whether the window is maximized");
    return false;
  }
}

}  // namespace vz
