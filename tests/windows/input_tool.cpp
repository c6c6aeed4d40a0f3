// A helper for the console test under Wine, where X tools cannot reach Wine's
// own key state or see its clicks:
//   vz_input_tool press <key> | release <key>
//       presses or releases a key through the input facility
//   vz_input_tool move <x> <y>
//       moves the pointer to that pixel of the desktop
//   vz_input_tool count-clicks <file> <seconds>
//       shows a window under the pointer and writes the number of left
//       clicks it has received to <file> after each click, for <seconds>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/input.h"

namespace {

int clicks = 0;
const char* count_file = nullptr;

void write_count() {
  std::string tmp = std::string(count_file) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fprintf(f, "%d\n", clicks);
    std::fclose(f);
    MoveFileExA(tmp.c_str(), count_file, MOVEFILE_REPLACE_EXISTING);
  }
}

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) {
    ++clicks;
    write_count();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int count_clicks(int seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VzClickCounter";
  RegisterClassW(&wc);
  POINT cursor{};
  GetCursorPos(&cursor);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Click counter",
                              WS_POPUP | WS_VISIBLE, cursor.x - 200, cursor.y - 200, 400, 400,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  SetForegroundWindow(hwnd);
  write_count();
  DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  for (;;) {
    DWORD now = GetTickCount();
    if (static_cast<int>(end - now) <= 0) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string command = argv[1];
  try {
    if (command == "press") {
      vz::platform::make_native_input()->press_key(argv[2]);
      return 0;
    }
    if (command == "release") {
      vz::platform::make_native_input()->release_key(argv[2]);
      return 0;
    }
    if (command == "move" && argc >= 4) {
      return SetCursorPos(std::atoi(argv[2]), std::atoi(argv[3])) ? 0 : 1;
    }
    if (command == "count-clicks" && argc >= 4) {
      count_file = argv[2];
      return count_clicks(std::atoi(argv[3]));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 2;
}
