// Private to the Windows backend and its tests: the notification-area icon
// over one thin adapter of the shell's call, so a test can record what the
// icon asks of the task bar (and answer for it).
#pragma once

#include "platform/status_icon.h"
#include "platform/windows/win_util.h"

// clang-format off
#include <shellapi.h>  // after windows.h (win_util.h)
// clang-format on

namespace vz::platform::win {

// Shell_NotifyIconW, and nothing else.
class NotifyIconCalls {
 public:
  virtual ~NotifyIconCalls() = default;
  virtual bool notify(DWORD message, NOTIFYICONDATAW& data) = 0;
};

// The task bar's own call.
NotifyIconCalls& shell_notify_icon();

// The class of the icon's hidden window, which receives the icon's
// callback message and the task bar's "TaskbarCreated".
inline constexpr const wchar_t* kNotifyIconWindowClass = L"VazizIvivizeStatusIcon";

std::unique_ptr<StatusIcon> make_notify_icon(StatusIconEvents& events, GuiDispatch dispatch,
                                             NotifyIconCalls& calls);

}  // namespace vz::platform::win
