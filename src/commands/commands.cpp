// Commands: construction, the clicker commands and the dispatch of every command
// by name.

#include "commands/commands.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "commands/number_text.h"
#include "engine/keys.h"
#include "settings/config.h"
#include "settings/fields.h"

namespace vz {
namespace {

bool integer_is_zero(const json::Integer& integer) {
  std::string_view digits = integer.text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  return !digits.empty() && digits.find_first_not_of('0') == std::string_view::npos;
}

json::Value key_or_null(const KeyField& key) {
  return key ? json::Value(*key) : json::Value(nullptr);
}

// {"key": name or null, "display": label, or null when the name is null or empty}.
json::Value key_field_object(const KeyField& key) {
  json::Value display = (key && !key->empty()) ? json::Value(display_for_key(*key)) : json::Value(nullptr);
  return json::Object{{"key", key_or_null(key)}, {"display", std::move(display)}};
}

json::Value ok_result() { return json::Object{{"ok", true}}; }

// The timing amount as set_timing reads it; nullopt when it is not a number.
std::optional<double> timing_number(const json::Value& value) {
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
  std::size_t min_args;
  std::size_t max_args;
  json::Value (*run)(Commands& api, const json::Array& args);
};

const Command kCommands[] = {
    // Clicker commands.
    {"set_key", 2, 2, [](Commands& a, const json::Array& p) { return a.set_key(p[0], p[1]); }},
    {"set_mouse", 2, 2, [](Commands& a, const json::Array& p) { return a.set_mouse(p[0], p[1]); }},
    {"toggle_double_mode", 1, 1,
     [](Commands& a, const json::Array& p) { return a.toggle_double_mode(p[0]); }},
    {"toggle_turn_off_mode", 1, 1,
     [](Commands& a, const json::Array& p) { return a.toggle_turn_off_mode(p[0]); }},
    {"toggle_hold_mode", 0, 0, [](Commands& a, const json::Array&) { return a.toggle_hold_mode(); }},
    {"reset_inputs", 0, 0, [](Commands& a, const json::Array&) { return a.reset_inputs(); }},
    {"reset_output", 0, 0, [](Commands& a, const json::Array&) { return a.reset_output(); }},
    {"set_timing", 2, 2, [](Commands& a, const json::Array& p) { return a.set_timing(p[0], p[1]); }},
    {"reset_timings", 0, 0, [](Commands& a, const json::Array&) { return a.reset_timings(); }},
    {"get_config", 0, 0, [](Commands& a, const json::Array&) { return a.get_config(); }},
    {"save_settings", 0, 0, [](Commands& a, const json::Array&) { return a.save_settings(); }},
    {"get_options", 0, 0, [](Commands& a, const json::Array&) { return a.get_options(); }},
    {"get_input_path", 0, 0, [](Commands& a, const json::Array&) { return a.get_input_path(); }},
    {"set_option", 2, 2, [](Commands& a, const json::Array& p) { return a.set_option(p[0], p[1]); }},
    {"get_settings_problems", 0, 0,
     [](Commands& a, const json::Array&) { return a.get_settings_problems(); }},
    // Window commands.
    {"start_resize", 1, 1, [](Commands& a, const json::Array& p) { return a.start_resize(p[0]); }},
    {"do_resize", 2, 2, [](Commands& a, const json::Array& p) { return a.do_resize(p[0], p[1]); }},
    {"end_resize", 0, 0, [](Commands& a, const json::Array&) { return a.end_resize(); }},
    {"minimize_window", 0, 0, [](Commands& a, const json::Array&) { return a.minimize_window(); }},
    {"close_window", 0, 0, [](Commands& a, const json::Array&) { return a.close_window(); }},
    {"toggle_maximize", 0, 0, [](Commands& a, const json::Array&) { return a.toggle_maximize(); }},
    {"get_window_chrome", 0, 0, [](Commands& a, const json::Array&) { return a.get_window_chrome(); }},
    {"set_theme", 1, 2,
     [](Commands& a, const json::Array& p) {
       return p.size() > 1 ? a.set_theme(p[0], p[1]) : a.set_theme(p[0]);
     }},
    // Application commands.
    {"get_app_settings", 0, 0, [](Commands& a, const json::Array&) { return a.get_app_settings(); }},
    {"set_launch_at_startup", 1, 1,
     [](Commands& a, const json::Array& p) { return a.set_launch_at_startup(p[0]); }},
    {"check_for_update", 0, 0, [](Commands& a, const json::Array&) { return a.check_for_update(); }},
    {"open_update_page", 0, 0, [](Commands& a, const json::Array&) { return a.open_update_page(); }},
};

std::string argument_count_text(const Command& command) {
  if (command.min_args == command.max_args) {
    return std::to_string(command.min_args) + (command.min_args == 1 ? " argument" : " arguments");
  }
  return std::to_string(command.min_args) + " to " + std::to_string(command.max_args) + " arguments";
}

}  // namespace

bool json_truth(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      return false;
    case json::Type::Bool:
      return value.as_bool();
    case json::Type::Integer:
      return !integer_is_zero(value.as_integer());
    case json::Type::Double:
      return value.as_double() != 0.0;  // NaN is true
    case json::Type::String:
      return !value.as_string().empty();
    case json::Type::Array:
      return !value.as_array().empty();
    case json::Type::Object:
      return !value.as_object().empty();
  }
  return false;
}

Commands::Commands(Clicker& state, CommandServices services) : _state(state), services_(std::move(services)) {}

json::Value Commands::set_key(const json::Value& target, const json::Value& raw_key) {
  if (!raw_key.is_string()) return nullptr;
  std::string key = normalize_key(raw_key.as_string());
  if (target.is_string()) {
    const std::string& name = target.as_string();
    Shared<KeyField>* field = nullptr;
    if (name == "main") {
      field = &_state.toggle_key;
    } else if (name == "second") {
      field = &_state.second_key;
    } else if (name == "turn_off_main") {
      field = &_state.turn_off_key;
    } else if (name == "turn_off_second") {
      field = &_state.turn_off_second_key;
    } else if (name == "output") {
      field = &_state.output_action;
    }
    if (field) field->store(key);
  }
  std::string display = display_for_key(key);
  return json::Object{{"key", std::move(key)}, {"display", std::move(display)}};
}

json::Value Commands::set_mouse(const json::Value& target, const json::Value& button) {
  if (!button.is_string()) return nullptr;
  std::string action = button.as_string() + "_click";
  if (target.is_string() && target.as_string() == "output") _state.output_action.store(action);
  std::string display = unicode_upper(button.as_string()) + " CLICK";
  return json::Object{{"action", std::move(action)}, {"display", std::move(display)}};
}

json::Value Commands::toggle_double_mode(const json::Value& enabled) {
  const bool on = json_truth(enabled);
  _state.double_mode.store(on);
  if (!on) {
    _state.second_key.store(std::nullopt);
    _state.turn_off_second_key.store(std::nullopt);
  }
  return json::Object{{"doubleMode", on}};
}

json::Value Commands::toggle_turn_off_mode(const json::Value& enabled) {
  const bool on = json_truth(enabled);
  _state.different_turn_off.store(on);
  if (!on) {
    _state.turn_off_key.store(std::nullopt);
    _state.turn_off_second_key.store(std::nullopt);
  }
  return json::Object{{"differentTurnOff", on}};
}

json::Value Commands::toggle_hold_mode() {
  // Inverted in one step, so two concurrent calls never both read the old value.
  bool previous = _state.hold_mode.load();
  while (!_state.hold_mode.compare_exchange_weak(previous, !previous)) {
  }
  const bool on = !previous;
  if (on) {
    _state.different_turn_off.store(false);
    _state.turn_off_key.store(std::nullopt);
    _state.turn_off_second_key.store(std::nullopt);
  }
  return json::Object{{"holdMode", on}};
}

json::Value Commands::reset_inputs() {
  if (_state.activated.load()) _state.set_activation(false);
  _state.toggle_key.store(std::nullopt);
  _state.second_key.store(std::nullopt);
  _state.turn_off_key.store(std::nullopt);
  _state.turn_off_second_key.store(std::nullopt);
  _state.output_action.store(std::nullopt);
  _state.double_mode.store(false);
  _state.different_turn_off.store(false);
  _state.hold_mode.store(false);
  return ok_result();
}

json::Value Commands::reset_output() {
  if (_state.activated.load()) _state.set_activation(false);
  _state.output_action.store(std::nullopt);
  return ok_result();
}

json::Value Commands::set_timing(const json::Value& value, const json::Value& unit) {
  const std::optional<double> number = timing_number(value);
  const double amount = (number && std::isfinite(*number)) ? *number : kStartTimingValue;
  _state.timing_value.store(TimingValue{amount, {}});
  const SettingField& unit_field = *find_field(kConfigFile, "timing_unit");
  if (!check_value(unit_field, unit)) unit_field.store(_state, unit);
  return ok_result();
}

json::Value Commands::reset_timings() {
  for (std::string_view name : {"timing_value", "timing_unit"}) {
    const SettingField& field = *find_field(kConfigFile, name);
    field.store(_state, field.start());
  }
  return ok_result();
}

json::Value Commands::get_config() {
  const KeyField output = _state.output_action.load();
  const TimingValue timing = _state.timing_value.load();
  json::Value output_display = (output && !output->empty())
                                   ? json::Value(display_for_action(*output))
                                   : json::Value(nullptr);
  json::Value timing_json = timing.integer_text.empty()
                                ? json::Value(timing.value)
                                : json::Value(json::Integer{timing.integer_text});
  return json::Object{
      {"toggleKey", key_field_object(_state.toggle_key.load())},
      {"secondKey", key_field_object(_state.second_key.load())},
      {"doubleMode", _state.double_mode.load()},
      {"differentTurnOff", _state.different_turn_off.load()},
      {"turnOffKey", key_field_object(_state.turn_off_key.load())},
      {"turnOffSecondKey", key_field_object(_state.turn_off_second_key.load())},
      {"holdMode", _state.hold_mode.load()},
      {"outputAction", key_or_null(output)},
      {"outputDisplay", std::move(output_display)},
      {"timingValue", std::move(timing_json)},
      {"timingUnit", _state.timing_unit.load()},
  };
}

json::Value Commands::save_settings() {
  if (services_.config_path.empty()) {
    return json::Object{{"ok", false}, {"error", "No settings file is known to this program."}};
  }
  return save_all_settings(_state, services_.config_path);
}

json::Value Commands::get_input_path() {
  return services_.input_path ? services_.input_path() : json::Value();
}

json::Value Commands::get_options() { return fields_to_json(_state, kOptionsFile); }

json::Value Commands::set_option(const json::Value& name, const json::Value& value) {
  if (!name.is_string()) return json::Object{{"error", "the option's name must be text"}};
  const SettingField* field = find_field(kOptionsFile, name.as_string());
  if (field == nullptr) return json::Object{{"error", "unknown option: " + name.as_string()}};
  if (std::optional<std::string> wrong = check_value(*field, value)) {
    return json::Object{{"error", std::move(*wrong)}};
  }
  field->store(_state, value);
  return json::Object{{"ok", true}, {"value", field->load(_state)}};
}

json::Value Commands::get_settings_problems() {
  json::Array problems;
  if (services_.config_path.empty()) return problems;
  for (const LoadProblem& problem : load_problems(services_.config_path)) {
    json::Array members(problem.members.begin(), problem.members.end());
    problems.push_back(json::Object{{"file", problem.file_name},
                                    {"settings", std::move(members)},
                                    {"reason", problem.reason}});
  }
  return problems;
}

std::vector<std::string> Commands::command_names() const {
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  return names;
}

json::Value Commands::call(const std::string& method, const json::Array& params) {
  for (const Command& command : kCommands) {
    if (command.name != method) continue;
    if (params.size() < command.min_args || params.size() > command.max_args) {
      throw std::invalid_argument(method + " takes " + argument_count_text(command) + ", got " +
                                  std::to_string(params.size()));
    }
    return command.run(*this, params);
  }
  throw std::invalid_argument("unknown command: " + method);
}

}  // namespace vz
