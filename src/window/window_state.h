// Telling the page whether the window is maximized: the page draws its own
// maximize/restore button and must follow every change of that state, also
// the ones it did not cause. Only changes are sent, so the many resize
// notifications of an edge drag produce no event.
#pragma once

#include "platform/native_window.h"
#include "platform/page.h"
#include "window/window_context.h"

namespace vz {

// Reads the form's state and, when its maximized-ness differs from the last
// one sent (or none was sent yet), records it and sends the event from a
// background thread without waiting. Reading, comparing and recording form
// one step under the context's lock. Never throws.
void emit_window_state(WindowContext& ctx, platform::NativeForm& form,
                       platform::ScriptTarget& page);

// Subscribes the emit step to the form's resize notification and runs it once
// right away. A failed subscription skips that first emit too. Does nothing
// without a form. Never throws.
void watch_window_state(WindowContext& ctx, platform::NativeForm* form,
                        platform::ScriptTarget& page);

}  // namespace vz
