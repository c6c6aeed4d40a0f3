// Key names and whether the input facility knows them: the same list runs
// through every input facility (the fake here, X11 on a virtual display, the
// Windows one under Wine), which must all give the same answers.
#pragma once

#include <string>
#include <vector>

namespace vz::test {

struct KeyNameCase {
  std::string name;
  bool known;
};

inline std::vector<KeyNameCase> key_name_cases() {
  std::vector<KeyNameCase> cases;
  // What the page sends (the browser's key values through normalize_key),
  // the browser's values as they are, aliases, and names from older settings
  // files in their own case.
  for (const char* name :
       {"ctrl", "control", "left ctrl", "right ctrl", "lctrl", "rctrl", "shift", "left shift",
        "right shift", "alt", "left alt", "right alt", "altgraph", "alt gr", "windows", "win",
        "meta", "os", "super", "cmd", "command", "left windows", "right windows", "hyper",
        "caps lock", "capslock", "num lock", "numlock", "scroll lock", "scrolllock", "esc",
        "escape", "space", "spacebar", " ", "enter", "return", "tab", "backspace", "insert",
        "delete", "del", "clear", "up", "down", "left", "right", "arrowup", "arrowdown",
        "arrowleft", "arrowright", "home", "end", "page up", "pageup", "pgup", "page down",
        "pagedown", "pgdn", "print screen", "printscreen", "print", "sys req", "pause", "break",
        "contextmenu", "menu", "apps", "help", "select", "execute", "undo", "redo", "find",
        "cancel", "copy", "cut", "paste", "convert", "nonconvert", "kanamode", "kanjimode",
        "hangulmode", "hanjamode", "junjamode", "finalmode", "modechange", "accept", "process",
        "attn", "crsel", "exsel", "eraseeof", "play", "zoomtoggle", "sleep", "standby", "wakeup",
        "eject", "poweroff", "brightnessup", "num enter", "num *", "num +", "num -", "num .",
        "num /", "multiply", "add", "subtract", "divide", "decimal", "separator", "numpad5",
        "num 5", "kp 0", "audiovolumeup", "audiovolumedown", "audiovolumemute", "mediaplaypause",
        "mediastop", "mediatracknext", "mediatrackprevious", "browserback", "browserforward",
        "browserrefresh", "browserstop", "browsersearch", "browserfavorites", "browserhome",
        "launchmail", "launchmediaplayer", "launchapplication1", "launchapplication2", "F6",
        "Enter", "Page Down", "CTRL",
        // Mouse buttons that may be triggers.
        "mouse middle", "mouse back", "mouse forward", "Mouse Back",
        // Single characters: the key that carries them, on any layout.
        "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "+", "{", "}", "|", ":", "\"", "<",
        ">", "?", "~", "-", "=", "[", "]", "\\", ";", "'", ",", ".", "/", "`", "A", "\u00e9",
        "\u00df", "\u20ac", "\u03c3", "\xf0\x9f\x98\x80"}) {
    cases.push_back({name, true});
  }
  for (int n = 1; n <= 24; ++n) cases.push_back({"f" + std::to_string(n), true});
  for (char c = 'a'; c <= 'z'; ++c) cases.push_back({std::string(1, c), true});
  for (char c = '0'; c <= '9'; ++c) {
    cases.push_back({std::string(1, c), true});
    cases.push_back({std::string("num ") + c, true});
  }
  for (const char* name :
       {"nosuchkey",  "dead",        "unidentified", "",           "f0",     "f25",
        "f01",        "ab",          "ctrl+a",       "\t",         "\x7f",   "\xc2\x85",
        "\xff",       "\xc3",        "space bar",    "num 10",     "numpad", "mouse",
        "mouse left", "mouse right", "mouse 4",      "mousemiddle"}) {
    cases.push_back({name, false});
  }
  return cases;
}

}  // namespace vz::test
