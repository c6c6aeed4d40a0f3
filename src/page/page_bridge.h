// The page's side of the bridge, shared by every window shell: the window's
// token, the decoding of what the page posts back, and the answer to one
// call. The scripts themselves are in page_scripts.h. A shell only carries
// messages and runs scripts.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "page/command_target.h"
#include "page/page_scripts.h"

namespace vz {

// One message from the page.
struct PageMessage {
  enum class Kind { Call, Drag };
  Kind kind = Kind::Call;
  // Call: the Promise's id, the command and its arguments. An empty method
  // means the page sent none (or not as text); the call is then refused.
  long long id = 0;
  std::string method;
  json::Array params;
  // Drag: the pointer's screen position when the press began.
  double x = 0, y = 0;
};

// A fresh secret for one window: only our injected script knows it, and
// messages without it are ignored.
std::string new_bridge_token();

// Decodes one message (JSON text); nullopt when it is malformed or does not
// carry `token`.
std::optional<PageMessage> decode_page_message(std::string_view text, const std::string& token);

// The mouse's side buttons as the page knows them (MouseEvent.button).
enum class SideButton { Back = 3, Forward = 4 };

// A script that gives the page a press (or release) of a side button at
// (x, y), in CSS pixels of the view: a mousedown (mouseup) on the element
// there, as the browser would fire it. For a web view that does not tell the
// side buttons apart from the left one; the shell then keeps the button from
// the view itself.
std::string side_button_script(SideButton button, bool down, double x, double y);

// Runs one call on a thread of its own and hands the script that settles
// the page's Promise (resolved with the result, or rejected with the
// failure's text) to `run_in_page`, on that thread.
void answer_page_call(page::CommandTarget& commands, PageMessage call,
                      std::function<void(std::string script)> run_in_page);

}  // namespace vz
