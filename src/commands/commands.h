// Commands: the commands the page calls, by name, through the shell's bridge.
//
// One instance lives for the whole run around the one clicker. Each call
// arrives on a bridge thread of its own; commands do not serialise among
// themselves (the clicker's field rules keep them safe).
//
// Every command answers one CommandResult (page/command_target.h): a JSON
// value, which is what the page reads (an object, a bare value or null; a
// refusal the page shows itself, such as set_option's {"error": ...}, is a
// value too), or a failure with the text the user is shown. Arguments arrive
// as JSON values. Only the dispatch, call(), throws: std::invalid_argument
// for an unknown command or the wrong number of arguments. What a layer below
// throws while a command runs becomes that command's failure, with its text.
// A key or button that is not text ends set_key/set_mouse early with a null
// result.
//
// One mouse button cannot be both a trigger and the output (the output's own
// clicks would switch it off and on): set_key and set_mouse refuse such a
// setting with a failure whose text tells the user what to do, and store
// nothing. The check and the store are two steps; the page sends its
// settings one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "engine/shared_value.h"
#include "json/json.h"
#include "platform/browser.h"
#include "platform/shell.h"
#include "platform/startup_registry.h"
#include "settings/profiles.h"
#include "window/window_context.h"

namespace vz {

// What Commands needs besides the clicker. Any member may be missing: the
// commands that use it then report failure (or nothing to offer).
struct CommandServices {
  std::filesystem::path config_path;
  platform::StartupRegistry* startup = nullptr;
  platform::BrowserLauncher* browser = nullptr;
  // Runs the update check for this program; returns the offer or null, and
  // never throws (a std::exception it throws all the same counts as null).
  std::function<json::Value()> check_update;
  WindowContext* window = nullptr;
  // The way input and output go, for the page's line: {"path", "hint"}.
  std::function<json::Value()> input_path;
  // The settings were replaced from outside the page (a profile chosen from
  // the command line or the status icon's menu): the page reads them again.
  std::function<void()> settings_replaced;
};

using page::CommandResult;

class Commands : public page::CommandTarget {
 public:
  Commands(Clicker& clicker, CommandServices services);

  // Clicker commands.
  CommandResult set_key(const json::Value& target, const json::Value& raw_key);
  CommandResult set_mouse(const json::Value& target, const json::Value& button);
  CommandResult toggle_double_mode(const json::Value& enabled);
  CommandResult toggle_turn_off_mode(const json::Value& enabled);
  CommandResult toggle_hold_mode();
  CommandResult reset_inputs();
  CommandResult reset_output();
  CommandResult set_timing(const json::Value& value, const json::Value& unit);
  CommandResult reset_timings();
  CommandResult get_config();
  CommandResult save_settings();
  // The way input and output go: {"path", "hint"} for the page's line, or
  // null where the program does not know (a host without the services).
  CommandResult get_input_path();
  // While the page listens for a key: hotkeys do nothing (at most
  // Clicker::kHotkeyPauseLimit); false ends the pause.
  CommandResult pause_hotkeys(const json::Value& paused);

  // Options (options.json): every option by name; one option set, or an
  // error naming what is wrong with nothing stored.
  CommandResult get_options();
  CommandResult set_option(const json::Value& name, const json::Value& value);
  // What the settings files held that their load at start-up did not take:
  // [{"file": "config.json", "settings": [names; empty for the whole
  // file], "reason": text}, ...]; [] when everything loaded.
  CommandResult get_settings_problems();
  // The counter of the latest activation, for the page's banner (asked for
  // while output is on): {"on", "outputs", "secondsOn" (since the first
  // output was due), "delayLeft", "outputsLeft" and "secondsLeft" (null
  // without that limit)}.
  CommandResult get_counter();
  // Where the pointer is, for a point the user places: {"available": true,
  // "x": .., "y": ..} in desktop pixels; {"available": false} where the
  // pointer cannot be placed (clicks then go where it is); {"available":
  // true, "error": text} when it cannot be read now.
  CommandResult get_pointer_position();

  // Profiles (settings/profiles.h), each {"ok": true} or {"error": what is
  // wrong} with nothing stored. list_profiles: {"profiles": [{"name",
  // "armed"}, ...], "active": the first that holds the current settings, or
  // null}. use_profile is refused while output is on; it makes the
  // profile's settings the current ones and saves config.json and
  // options.json at once (put back as they were when that fails).
  CommandResult list_profiles();
  CommandResult save_profile(const json::Value& name);
  CommandResult use_profile(const json::Value& name);
  CommandResult rename_profile(const json::Value& old_name, const json::Value& new_name);
  CommandResult delete_profile(const json::Value& name);
  CommandResult set_profile_armed(const json::Value& name, const json::Value& armed);

  // Window commands.
  CommandResult start_resize(const json::Value& direction);
  CommandResult do_resize(const json::Value& delta_x, const json::Value& delta_y);
  CommandResult end_resize();
  CommandResult minimize_window();
  CommandResult close_window();
  CommandResult toggle_maximize();
  CommandResult get_window_chrome();
  CommandResult set_theme(const json::Value& theme, const json::Value& animate = json::Value(true));
  // The page has changes the user has not saved: a close from the window
  // system then asks the page first (window/close_question.h).
  CommandResult set_unsaved_changes(const json::Value& unsaved);

  // Application commands.
  CommandResult get_app_settings();
  CommandResult set_launch_at_startup(const json::Value& enable);
  CommandResult check_for_update();
  CommandResult open_update_page();

  // CommandTarget: every public command above, by name.
  std::vector<std::string> command_names() const override;
  CommandResult call(const std::string& method, const json::Array& params) override;

 private:
  // A drag of the page's edges: the window's outer size when it began, in
  // physical pixels, and the window's scale factor then, which turns the
  // page's offsets (logical CSS pixels) into physical ones.
  struct ResizeState {
    std::string direction;
    int width = 0;
    int height = 0;
    double scale = 1.0;
  };

  bool is_maximized();
  // Empties both keys of the turn-off combination.
  void clear_turn_off_keys();
  // The window the window commands act on, or nullptr before it exists.
  platform::ShellWindow* shell_window() const;
  // Why `key_or_action` cannot be stored, as the user is told, when it names
  // a mouse button that the output (for a trigger), or a trigger (for the
  // output), already is; nullopt when it can.
  std::optional<std::string> refuse_shared_button(const std::string& key_or_action,
                                                  bool as_output) const;

  Clicker& clicker_;
  CommandServices services_;
  Shared<std::optional<ResizeState>> resize_state_;
  // The profiles beside the settings files; nullptr without a settings path.
  std::unique_ptr<ProfileStore> profiles_;
  // nullopt until the first update check; "" after a check that found nothing.
  Shared<std::optional<std::string>> update_url_;
};

}  // namespace vz
