// Commands: construction, the clicker commands and the dispatch of every command
// by name.

#include "commands/commands.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "commands/number_text.h"
#include "engine/key_fields.h"
#include "engine/keys.h"
#include "engine/timing.h"
#include "log/log.h"
#include "settings/config.h"
#include "settings/fields.h"

namespace vz {
namespace {

// An unset field becomes null, but a field that holds an empty name stays the text "", so the two
// remain distinguishable in the answer.
json::Value key_or_null(const KeyField& key) {
  return key ? json::Value(*key) : json::Value(nullptr);
}

// {"key": name or null, "display": label, or null when the name is null or empty}.
json::Value key_field_object(const KeyField& key) {
  json::Value display =
      (key && !key->empty()) ? json::Value(display_for_key(*key)) : json::Value(nullptr);
  return json::Object{{"key", key_or_null(key)}, {"display", std::move(display)}};
}

json::Value ok_result() { return json::Object{{"ok", true}}; }

// How the refusal names a button: "the middle button".
std::string button_words(platform::KeyId button) {
  // The default takes in every other KeyId, so a further button that mouse_button_named learns to
  // recognise needs its own case here, or the refusal would call it the middle one.
  switch (button) {
    case platform::KeyId::MouseBack:
      return "the mouse's back button";
    case platform::KeyId::MouseForward:
      return "the mouse's forward button";
    default:
      return "the middle mouse button";
  }
}

// Whether `key_or_action` is the same mouse button as `other` (a key field
// or the output).
bool same_button(const std::optional<platform::KeyId>& button, const KeyField& other) {
  // The test of `button` matters: when neither name is a mouse button both sides would be nullopt,
  // which compare equal, and two ordinary keys would count as one shared button.
  return button && other && mouse_button_named(*other) == button;
}

// The timing amount as set_timing reads it; nullopt when it is not a number.
std::optional<double> timing_number(const json::Value& value) {
  // True counts as 1 and false as 0, and text goes through parse_number_text. Null, arrays and
  // objects give nullopt, which set_timing replaces with kStartTimingValue. Infinity and NaN are
  // not filtered here; set_timing does that.
  switch (value.type()) {
    case json::Type::Bool:
      return value.as_bool() ? 1.0 : 0.0;
    case json::Type::Integer:
    case json::Type::Double:
      return value.as_double();
    case json::Type::String:
      return parse_number_text(value.as_string());
    default:
      return std::nullopt;
  }
}

// One entry of the command table: name, how many arguments it takes, and how
// to run it.
struct Command {
  std::string_view name;
  // Both bounds are inclusive. Commands::call compares the argument count with them before it uses
  // `run`, which is why the table's functions index the array without a check of their own.
  std::size_t min_args;
  std::size_t max_args;
  // A plain function pointer, so an entry's lambda cannot capture anything; what it needs has to
  // come through `commands` and `args`.
  CommandResult (*run)(Commands& commands, const json::Array& args);
};

// Commands::call searches this table from the top and command_names lists it in the same order. A
// new command can be called by name only once it has an entry, and its smallest count must cover
// each index its lambda reads unconditionally: one that reads p[1] needs 2.
const Command kCommands[] = {
    // Clicker commands.
    {"set_key", 2, 2, [](Commands& a, const json::Array& p) { return a.set_key(p[0], p[1]); }},
    {"set_mouse", 2, 2, [](Commands& a, const json::Array& p) { return a.set_mouse(p[0], p[1]); }},
    {"toggle_double_mode", 1, 1,
     [](Commands& a, const json::Array& p) { return a.toggle_double_mode(p[0]); }},
    {"toggle_turn_off_mode", 1, 1,
     [](Commands& a, const json::Array& p) { return a.toggle_turn_off_mode(p[0]); }},
    {"toggle_hold_mode", 0, 0,
     [](Commands& a, const json::Array&) { return a.toggle_hold_mode(); }},
    {"reset_inputs", 0, 0, [](Commands& a, const json::Array&) { return a.reset_inputs(); }},
    {"reset_output", 0, 0, [](Commands& a, const json::Array&) { return a.reset_output(); }},
    {"set_timing", 2, 2,
     [](Commands& a, const json::Array& p) { return a.set_timing(p[0], p[1]); }},
    {"reset_timings", 0, 0, [](Commands& a, const json::Array&) { return a.reset_timings(); }},
    {"get_config", 0, 0, [](Commands& a, const json::Array&) { return a.get_config(); }},
    {"save_settings", 0, 0, [](Commands& a, const json::Array&) { return a.save_settings(); }},
    {"pause_hotkeys", 1, 1,
     [](Commands& a, const json::Array& p) { return a.pause_hotkeys(p[0]); }},
    {"get_options", 0, 0, [](Commands& a, const json::Array&) { return a.get_options(); }},
    {"get_input_path", 0, 0, [](Commands& a, const json::Array&) { return a.get_input_path(); }},
    {"set_option", 2, 2,
     [](Commands& a, const json::Array& p) { return a.set_option(p[0], p[1]); }},
    {"get_pointer_position", 0, 0,
     [](Commands& a, const json::Array&) { return a.get_pointer_position(); }},
    {"get_settings_problems", 0, 0,
     [](Commands& a, const json::Array&) { return a.get_settings_problems(); }},
    {"get_counter", 0, 0, [](Commands& a, const json::Array&) { return a.get_counter(); }},
    {"list_profiles", 0, 0, [](Commands& a, const json::Array&) { return a.list_profiles(); }},
    {"save_profile", 1, 1, [](Commands& a, const json::Array& p) { return a.save_profile(p[0]); }},
    {"use_profile", 1, 1, [](Commands& a, const json::Array& p) { return a.use_profile(p[0]); }},
    {"rename_profile", 2, 2,
     [](Commands& a, const json::Array& p) { return a.rename_profile(p[0], p[1]); }},
    {"delete_profile", 1, 1,
     [](Commands& a, const json::Array& p) { return a.delete_profile(p[0]); }},
    {"set_profile_armed", 2, 2,
     [](Commands& a, const json::Array& p) { return a.set_profile_armed(p[0], p[1]); }},
    // Window commands.
    {"start_resize", 1, 1, [](Commands& a, const json::Array& p) { return a.start_resize(p[0]); }},
    {"do_resize", 2, 2, [](Commands& a, const json::Array& p) { return a.do_resize(p[0], p[1]); }},
    {"end_resize", 0, 0, [](Commands& a, const json::Array&) { return a.end_resize(); }},
    {"minimize_window", 0, 0, [](Commands& a, const json::Array&) { return a.minimize_window(); }},
    {"close_window", 0, 0, [](Commands& a, const json::Array&) { return a.close_window(); }},
    {"toggle_maximize", 0, 0, [](Commands& a, const json::Array&) { return a.toggle_maximize(); }},
    {"get_window_chrome", 0, 0,
     [](Commands& a, const json::Array&) { return a.get_window_chrome(); }},
    {"set_theme", 1, 2,
     [](Commands& a, const json::Array& p) {
       // The one entry whose two bounds differ, so p[1] may be read only after the size has shown
       // that it exists.
       return p.size() > 1 ? a.set_theme(p[0], p[1]) : a.set_theme(p[0]);
     }},
    {"set_unsaved_changes", 1, 1,
     [](Commands& a, const json::Array& p) { return a.set_unsaved_changes(p[0]); }},
    // Application commands.
    {"get_app_settings", 0, 0,
     [](Commands& a, const json::Array&) { return a.get_app_settings(); }},
    {"set_launch_at_startup", 1, 1,
     [](Commands& a, const json::Array& p) { return a.set_launch_at_startup(p[0]); }},
    {"check_for_update", 0, 0,
     [](Commands& a, const json::Array&) { return a.check_for_update(); }},
    {"open_update_page", 0, 0,
     [](Commands& a, const json::Array&) { return a.open_update_page(); }},
};

// Wording for the error in Commands::call: bounds 1 and 1 give "1 argument", 0 and 0 give "0
// arguments", 1 and 2 give "1 to 2 arguments".
std::string argument_count_text(const Command& command) {
  if (command.min_args == command.max_args) {
    return std::to_string(command.min_args) + (command.min_args == 1 ? " argument" : " arguments");
  }
  return std::to_string(command.min_args) + " to " + std::to_string(command.max_args) +
         " arguments";
}

}  // namespace

Commands::Commands(Clicker& clicker, CommandServices services)
    : clicker_(clicker), services_(std::move(services)) {
  // Reads the member, not the parameter, which was moved from in the initializer list. With an
  // empty path profiles_ stays null, so code that uses it has to test it first, as
  // get_settings_problems does.
  if (!services_.config_path.empty()) {
    profiles_ = std::make_unique<ProfileStore>(profiles_path(services_.config_path));
    profiles_->load();
  }
}

// Gives the refusal text when a mouse button would serve as trigger and output at once, else
// nullopt. The caller must ask before it stores the new value. With `as_output` the name is
// compared with each trigger field, otherwise with the output alone, so two triggers that share a
// button are not refused here.
std::optional<std::string> Commands::refuse_shared_button(const std::string& key_or_action,
                                                          bool as_output) const {
  const std::optional<platform::KeyId> button = mouse_button_named(key_or_action);
  // Names that are not a mouse button end here: a keyboard key is never refused by this rule.
  if (!button) return std::nullopt;
  if (as_output) {
    for (const KeyFieldRow* trigger : kKeyFields) {
      if (same_button(button, trigger->of(clicker_).load())) {
        return "One button cannot be both a trigger and the output: " + button_words(*button) +
               " starts or stops the output. Choose another output, or another trigger first.";
      }
    }
  } else if (same_button(button, clicker_.output_action.load())) {
    return "One button cannot be both a trigger and the output: " + button_words(*button) +
           " is the output. Choose another key or button, or another output first.";
  }
  return std::nullopt;
}

// Normalizes the key, stores it in the field that `target` names, and answers its name and label.
// A key that is not text answers null and changes nothing. A target that is not text or names no
// field stores nothing either, but still gets the name and label.
CommandResult Commands::set_key(const json::Value& target, const json::Value& raw_key) {
  if (!raw_key.is_string()) return nullptr;
  std::string key = normalize_key(raw_key.as_string());
  if (target.is_string()) {
    const std::string& name = target.as_string();
    // Stays null for an unknown target, which skips both the refusal and the store below.
    Shared<KeyField>* field = nullptr;
    if (const KeyFieldRow* row = key_field_for_target(name)) {
      field = &row->of(clicker_);
    } else if (name == "output") {
      field = &clicker_.output_action;
    }
    if (field) {
      // The field's address tells whether the output is being set, and so which side of the rule
      // applies. The return comes before the store, so a refused key leaves the old value in
      // place.
      if (auto refused = refuse_shared_button(key, field == &clicker_.output_action))
        return CommandResult::failure(std::move(*refused));
      field->store(key);
    }
  }
  // Has to be worked out before the next statement, which moves `key` into the answer.
  std::string display = display_for_key(key);
  return json::Object{{"key", std::move(key)}, {"display", std::move(display)}};
}

// Builds the action name from the button's: "left" gives the action "left_click" and the display
// "LEFT CLICK". Only the target "output" stores it; any other target just gets the two names back.
// The button's name is not compared with a list here.
CommandResult Commands::set_mouse(const json::Value& target, const json::Value& button) {
  if (!button.is_string()) return nullptr;
  std::string action = button.as_string() + "_click";
  if (target.is_string() && target.as_string() == "output") {
    if (auto refused = refuse_shared_button(action, true))
      return CommandResult::failure(std::move(*refused));
    clicker_.output_action.store(action);
  }
  std::string display = unicode_upper(button.as_string()) + " CLICK";
  return json::Object{{"action", std::move(action)}, {"display", std::move(display)}};
}

// Switching the mode off also clears the key fields marked `second`, so no key stays set for a
// mode that is off. Switching it on leaves the fields as they are.
CommandResult Commands::toggle_double_mode(const json::Value& enabled) {
  const bool on = json::truthy(enabled);
  clicker_.double_mode.store(on);
  if (!on) {
    for (const KeyFieldRow* row : kKeyFields)
      if (row->second) row->of(clicker_).store(std::nullopt);
  }
  return json::Object{{"doubleMode", on}};
}

// Like toggle_double_mode, it clears the keys that belong to the mode when it goes off; here those
// are the rows marked `turn_off`.
CommandResult Commands::toggle_turn_off_mode(const json::Value& enabled) {
  const bool on = json::truthy(enabled);
  clicker_.different_turn_off.store(on);
  if (!on) clear_turn_off_keys();
  return json::Object{{"differentTurnOff", on}};
}

CommandResult Commands::toggle_hold_mode() {
  // Inverted in one step, so two concurrent calls never both read the old value.
  bool previous = clicker_.hold_mode.load();
  // A failed exchange writes the value it found into `previous`, so the next round inverts the
  // current state. If `previous` is false and another call has just stored true, the exchange
  // fails, `previous` becomes true, and the retry stores false. The weak form may also fail
  // without a change, which the loop absorbs.
  while (!clicker_.hold_mode.compare_exchange_weak(previous, !previous)) {
  }
  const bool on = !previous;
  // Hold mode takes the place of a separate turn-off key, so entering it drops that mode and its
  // keys. Leaving it does not bring them back.
  if (on) {
    clicker_.different_turn_off.store(false);
    clear_turn_off_keys();
  }
  return json::Object{{"holdMode", on}};
}

// Clears the output action as well as the trigger keys and the three modes; the timing is left
// alone. Nothing is written to the settings file here.
CommandResult Commands::reset_inputs() {
  // Output is switched off before the fields it works from are emptied.
  if (clicker_.activated.load()) clicker_.set_activation(false);
  for (const KeyFieldRow* row : kKeyFields) row->of(clicker_).store(std::nullopt);
  clicker_.output_action.store(std::nullopt);
  clicker_.double_mode.store(false);
  clicker_.different_turn_off.store(false);
  clicker_.hold_mode.store(false);
  return ok_result();
}

CommandResult Commands::reset_output() {
  if (clicker_.activated.load()) clicker_.set_activation(false);
  clicker_.output_action.store(std::nullopt);
  return ok_result();
}

// Answers ok whatever it is given. An amount that is no finite number is replaced by
// kStartTimingValue, while a unit that fails its check leaves the current unit in force. So null
// with a valid unit stores the starting amount and the new unit.
CommandResult Commands::set_timing(const json::Value& value, const json::Value& unit) {
  const std::optional<double> number = timing_number(value);
  const double amount = (number && std::isfinite(*number)) ? *number : kStartTimingValue;
  clicker_.timing_value.store(TimingValue{amount, {}});
  // Dereferenced without a test, so "timing_unit" has to remain a field of kConfigFile;
  // reset_timings relies on the same for both of its names.
  const SettingField& unit_field = *find_field(kConfigFile, "timing_unit");
  // check_value gives text when the value is wrong, so an empty result means it may be stored.
  if (!check_value(unit_field, unit)) unit_field.store(clicker_, unit);
  return ok_result();
}

CommandResult Commands::reset_timings() {
  for (std::string_view name : {"timing_value", "timing_unit"}) {
    const SettingField& field = *find_field(kConfigFile, name);
    field.store(clicker_, field.start());
  }
  return ok_result();
}

CommandResult Commands::get_config() {
  // Loaded once, so outputAction and outputDisplay below describe the same value even if another
  // thread changes the output meanwhile.
  const KeyField output = clicker_.output_action.load();
  const TimingValue timing = clicker_.timing_value.load();
  json::Value output_display = (output && !output->empty())
                                   ? json::Value(display_for_action(*output))
                                   : json::Value(nullptr);
  // A non-empty integer_text wins over `value`: the number then goes out from its digits and not
  // by way of a double, which is exact for whole numbers only up to 2^53.
  json::Value timing_json = timing.integer_text.empty()
                                ? json::Value(timing.value)
                                : json::Value(json::Integer{timing.integer_text});
  // Pairs a key field's member name with its name and label, so the name the page sees comes from
  // the row and is not repeated here.
  const auto key = [this](const KeyFieldRow& row) {
    return std::pair<std::string, json::Value>(row.page_member,
                                               key_field_object(row.of(clicker_).load()));
  };
  return json::Object{
      key(kMainKey),
      key(kSecondKey),
      {"doubleMode", clicker_.double_mode.load()},
      {"differentTurnOff", clicker_.different_turn_off.load()},
      key(kTurnOffKey),
      key(kTurnOffSecondKey),
      {"holdMode", clicker_.hold_mode.load()},
      {"outputAction", key_or_null(output)},
      {"outputDisplay", std::move(output_display)},
      {"timingValue", std::move(timing_json)},
      {"timingUnit", clicker_.timing_unit.load()},
  };
}

// The missing path is reported inside an ordinary result, with ok false and an error text, and not
// through CommandResult::failure.
CommandResult Commands::save_settings() {
  if (services_.config_path.empty()) {
    return json::Object{{"ok", false}, {"error", "No settings file is known to this program."}};
  }
  return save_all_settings(clicker_, services_.config_path);
}

CommandResult Commands::get_input_path() {
  return services_.input_path ? services_.input_path() : json::Value();
}

CommandResult Commands::get_options() { return fields_to_json(clicker_, kOptionsFile); }

// The checks run from general to particular: the name is text, the option exists, the value suits
// the field, and the value suits the clicker now. The first that fails answers with an "error"
// member and leaves the option unchanged.
CommandResult Commands::set_option(const json::Value& name, const json::Value& value) {
  if (!name.is_string()) return json::Object{{"error", "the option's name must be text"}};
  const SettingField* field = find_field(kOptionsFile, name.as_string());
  if (field == nullptr) return json::Object{{"error", "unknown option: " + name.as_string()}};
  if (std::optional<std::string> wrong = check_value(*field, value)) {
    return json::Object{{"error", std::move(*wrong)}};
  }
  // Only some fields have this second check. It is given the clicker as well as the value, and
  // runs after check_value, so it sees only values that have passed that one.
  if (field->check_now != nullptr) {
    if (std::optional<std::string> wrong = field->check_now(clicker_, value)) {
      return json::Object{{"error", std::move(*wrong)}};
    }
  }
  field->store(clicker_, value);
  // The value is read back from the field, so the page gets what is now held and not an echo of
  // what it sent.
  return json::Object{{"ok", true}, {"value", field->load(clicker_)}};
}

// Three kinds of answer: available false when the pointer cannot be placed or no position is
// given, available true with x and y, and available true with an error when the reading threw,
// where trying again may help.
CommandResult Commands::get_pointer_position() {
  if (!clicker_.can_place_pointer()) return json::Object{{"available", false}};
  try {
    const std::optional<platform::ScreenPoint> point = clicker_.pointer_position();
    if (point) return json::Object{{"available", true}, {"x", point->x}, {"y", point->y}};
  } catch (const std::exception& error) {
    log::warn("commands.pointer", std::string("reading the pointer: ") + error.what());
    return json::Object{{"available", true},
                        {"error", "The pointer's place could not be read. Try again."}};
  }
  return json::Object{{"available", false}};
}

// Lists the problems from load_problems first, then the one from the profile store if there is
// one, all in the same three-member form. An empty array means there is nothing to report.
CommandResult Commands::get_settings_problems() {
  json::Array problems;
  // An empty path also means that the constructor made no profile store, so there is nothing
  // further to look at.
  if (services_.config_path.empty()) return problems;
  for (const LoadProblem& problem : load_problems(services_.config_path)) {
    json::Array members(problem.members.begin(), problem.members.end());
    problems.push_back(json::Object{
        {"file", problem.file_name}, {"settings", std::move(members)}, {"reason", problem.reason}});
  }
  if (profiles_) {
    if (std::optional<LoadProblem> problem = profiles_->load_problem()) {
      json::Array names(problem->members.begin(), problem->members.end());
      problems.push_back(json::Object{{"file", problem->file_name},
                                      {"settings", std::move(names)},
                                      {"reason", problem->reason}});
    }
  }
  return problems;
}

CommandResult Commands::pause_hotkeys(const json::Value& paused) {
  const bool on = json::truthy(paused);
  if (on) {
    clicker_.pause_hotkeys();
  } else {
    clicker_.resume_hotkeys();
  }
  return json::Object{{"paused", on}};
}

CommandResult Commands::get_counter() {
  // Taken once, so all the members of the answer come from the same reading.
  const Clicker::Counter counter = clicker_.counter();
  json::Object result{
      {"on", counter.on},
      {"outputs", counter.outputs},
      {"clicks", counter.presses},
      {"secondsOn", counter.seconds_on},
      {"delayLeft", counter.delay_left},
  };
  // Built one by one: a conditional between two temporaries inside the
  // initializer list trips a false maybe-uninitialized warning in GCC 12.
  json::Value outputs_left(nullptr);
  // Null means that no limit is set, which keeps it apart from 0, a limit with nothing left.
  if (counter.output_limit) outputs_left = json::Value(counter.outputs_left);
  json::Value seconds_left(nullptr);
  if (counter.time_limit) seconds_left = json::Value(counter.seconds_left);
  result.emplace_back("outputsLeft", std::move(outputs_left));
  result.emplace_back("secondsLeft", std::move(seconds_left));
  return result;
}

std::vector<std::string> Commands::command_names() const {
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  return names;
}

// Runs a command by name and has two ways to fail. An unknown name or a wrong number of arguments
// throws std::invalid_argument to the caller; a std::exception out of the command itself becomes a
// failure result. A command may also report trouble in an "error" member of a successful result,
// so callers such as start_run's use_profile look at both.
CommandResult Commands::call(const std::string& method, const json::Array& params) {
  for (const Command& command : kCommands) {
    if (command.name != method) continue;
    // For set_theme, with bounds 1 and 2, zero or three arguments are refused. This throw stands
    // outside the try below, so it is not turned into a failure result.
    if (params.size() < command.min_args || params.size() > command.max_args) {
      throw std::invalid_argument(method + " takes " + argument_count_text(command) + ", got " +
                                  std::to_string(params.size()));
    }
    try {
      return command.run(*this, params);
    } catch (const std::exception& error) {
      // The window or a service broke down under the command: the page
      // hears it as the command's failure.
      return CommandResult::failure(error.what());
    }
  }
  throw std::invalid_argument("unknown command: " + method);
}

// Shared by toggle_turn_off_mode and toggle_hold_mode. It empties only the keys; the
// different_turn_off flag is the caller's to set.
void Commands::clear_turn_off_keys() {
  for (const KeyFieldRow* row : kKeyFields)
    if (row->turn_off) row->of(clicker_).store(std::nullopt);
}

}  // namespace vz
