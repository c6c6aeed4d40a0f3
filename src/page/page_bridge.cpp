/*
 * Turns what the page posts into a checked message and runs the call it names away from the
 * posting thread. decode_page_message lets through only a JSON object that carries the window's
 * token. answer_page_call then has the commands run the call and gives the caller's run_in_page
 * the text built by settle_script. The call's id passes through unchanged, because the page finds
 * the waiting Promise by it.
 */
#include "page/page_bridge.h"

#include <cmath>
#include <exception>
#include <random>
#include <thread>
#include <utility>

#include "log/log.h"
#include "page/page_scripts.h"
#include "thread/detached.h"

namespace vz {

std::string side_button_script(SideButton button, bool down, double x, double y) {
  // The enumerators' values are the event's button numbers. A press of Back gives button:3 and
  // buttons:8, its release button:3 and buttons:0.
  const int number = static_cast<int>(button);
  const int held = button == SideButton::Back ? 8 : 16;  // MouseEvent.buttons
  // NaN and infinity have no JSON spelling, so such a coordinate becomes 0.
  const std::string at = json::write_compact(json::Value(std::isfinite(x) ? x : 0.0)) + "," +
                         json::write_compact(json::Value(std::isfinite(y) ? y : 0.0));
  // elementFromPoint gives null outside the viewport; the root element then takes the event.
  return std::string(
             "(function(x,y){var t=document.elementFromPoint(x,y)||document.documentElement;") +
         "t.dispatchEvent(new MouseEvent('" + (down ? "mousedown" : "mouseup") +
         "',{bubbles:true,cancelable:true,composed:true,view:window,button:" +
         std::to_string(number) + ",buttons:" + std::to_string(down ? held : 0) +
         ",clientX:x,clientY:y}));})(" + at + ")";
}

std::string new_bridge_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string token;
  // Each digit carries 4 bits, so 32 digits make 128. The device's range is a multiple of 16, so
  // the remainder favours no digit.
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

std::optional<PageMessage> decode_page_message(std::string_view text, const std::string& token) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* sent_token = parsed->find("token");
  if (!sent_token || !sent_token->is_string() || sent_token->as_string() != token)
    return std::nullopt;

  PageMessage message;
  // Only a literal true makes a drag; any other value falls through and is read as a call, which
  // needs an id.
  if (const json::Value* drag = parsed->find("drag"); drag && drag->is_bool() && drag->as_bool()) {
    const json::Value* x = parsed->find("x");
    const json::Value* y = parsed->find("y");
    if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
    message.kind = PageMessage::Kind::Drag;
    message.x = x->as_double();
    message.y = y->as_double();
    // A number can be valid JSON and still overflow a double, so being a number is not enough.
    if (!std::isfinite(message.x) || !std::isfinite(message.y)) return std::nullopt;
    return message;
  }

  const json::Value* id = parsed->find("id");
  if (!id || !id->is_integer()) return std::nullopt;
  try {
    message.id = std::stoll(id->as_integer().text);
  } catch (const std::exception&) {
    return std::nullopt;  // an id out of range: not a call we could answer
  }
  // A missing method does not refuse the message here: the id is known by now, so answer_page_call
  // can still reject the Promise with "bad call".
  if (const json::Value* method = parsed->find("method"); method && method->is_string())
    message.method = method->as_string();
  if (const json::Value* params = parsed->find("params"); params && params->is_array())
    message.params = params->as_array();
  return message;
}

void answer_page_call(page::CommandTarget& commands, PageMessage call,
                      std::function<void(std::string script)> run_in_page) {
  // The thread holds `commands` by reference, so the target must outlive every call still running;
  // the message and the callback are moved in.
  start_detached([&commands, call = std::move(call), run_in_page = std::move(run_in_page)] {
    std::string script;
    if (call.method.empty()) {
      script = settle_script(call.id, false, json::Value("bad call"));
    } else {
      try {
        const page::CommandResult result = commands.call(call.method, call.params);
        // A failure's value is its text as a JSON string, so both outcomes take the same path and
        // only the flag differs.
        script = settle_script(call.id, result.ok(), result.value());
      } catch (const std::exception& error) {
        // A call the commands cannot make (unknown, wrong arguments).
        script = settle_script(call.id, false, json::Value(std::string(error.what())));
      } catch (...) {
        // The command dispatch boundary: the page hears of every failure.
        log::swallowed("bridge",
                       "the page's call to " + call.method + " (answered: command failed)");
        script = settle_script(call.id, false, json::Value("command failed"));
      }
    }
    try {
      run_in_page(std::move(script));
    } catch (...) {
      // The page is gone or busy; nobody waits for this answer any more.
      log::swallowed("bridge", "answering the page's call to " + call.method);
    }
  });
}

}  // namespace vz
