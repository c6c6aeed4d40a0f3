// A close the user asks of the window system (its close button, Alt+F4, the
// task bar) asks the same question as the page's own close button when the
// page has unsaved changes: "Save and close", "Close without saving" or
// "Cancel", in the page. The page keeps the program told whether it has
// unsaved changes (set_unsaved_changes); the window closes at once when it
// has none, so a page that never loaded or never said so cannot keep the
// window open. A close because the session ends never comes here (the shells
// close without asking).
//
// Every other way out the user takes (Quit in the status icon's menu) asks
// the same question through quit_or_ask: the window is shown first, since the
// question is in it.
//
// Thread rules: answer_close_request runs on the GUI thread (the shell's
// close-request handler); it only reads a flag and hands a script to the page.
// quit_or_ask may run on any thread (the window's calls hand themselves over).
#pragma once

#include "platform/page.h"
#include "window/window_context.h"

namespace vz {

// True to keep the window open: the page has unsaved changes and has been
// asked (request_close_script, page/page_scripts.h; it closes the window
// through close_window once the user has
// answered). False to close now: nothing unsaved, or the page cannot be
// reached (logged). Never throws.
bool answer_close_request(WindowContext& ctx, platform::ScriptTarget& page);

// A quit chosen outside the window: with unsaved changes the window is
// shown, restored and in front, and the page asks as for a close request;
// otherwise (or when the page cannot be asked) the window is destroyed, which
// ends the program. Throws std::runtime_error when the window can be neither
// shown nor destroyed (it is gone already).
void quit_or_ask(WindowContext& ctx, platform::ShellWindow& window);

}  // namespace vz
