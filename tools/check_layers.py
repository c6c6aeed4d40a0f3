#!/usr/bin/env python3
"""Checks the include rule of src/ (docs/internals.md, "Floors").

Each folder of src/ is one concern on one floor and may include only the
folders named for it below (and itself). Outside src/platform/ no file
includes a system header of an operating system or a toolkit, and none tests
the platform with the preprocessor. Outside src/platform/windows/ no file uses
the Win32 words listed in WIN32_WORDS, comments included. A few headers are
closed to a folder that may otherwise include their own (FORBIDDEN).

Written here rather than taken from a tool: the rule is a table of a dozen
folders, and a general include linter would need the same table anyway.

Usage: check_layers.py [SOURCE_ROOT]. Prints every breach; exit 1 if any.
"""
import pathlib
import re
import sys

BASE = {"json", "log", "thread", "text"}
# folder -> the folders it may include, besides itself.
ALLOWED = {
    "text": set(),
    "log": set(),
    "thread": {"log"},
    "json": {"text"},
    "page": BASE,
    "platform": BASE | {"page"},
    "engine": BASE | {"platform"},
    "settings": BASE | {"platform", "engine"},
    "status": BASE | {"platform", "engine"},
    "window": BASE | {"platform", "page"},
    "update": BASE | {"platform"},
    "commands": BASE | {"platform", "page", "engine", "settings", "window", "update"},
    "app": BASE | {"platform", "page", "engine", "settings", "window", "update", "commands", "status"},
}

# folder -> headers it may not include although their folder is allowed: the
# engine knows no window, and tells what it does through engine/clicker_events.h.
FORBIDDEN = {
    "engine": {"platform/shell.h", "platform/native_window.h"},
}

# Headers that belong to an operating system or a toolkit: only platform/ uses them.
SYSTEM_HEADERS = re.compile(
    r"^(windows\.h|winsock2?\.h|shlobj\.h|shellapi\.h|dwmapi\.h|winhttp\.h|wrl/|WebView2|"
    r"X11/|gtk/|gdk/|glib|gio/|webkit2/|JavaScriptCore/|curl/|wayland-|xkbcommon/|dbus/|"
    r"unistd\.h|fcntl\.h|pthread\.h|sys/|dlfcn\.h|signal\.h|poll\.h|pwd\.h|libgen\.h)")
PLATFORM_TEST = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW\w*)")
WIN32_WORDS = re.compile(r"wndproc|hwnd|minmaxinfo|begin_invoke|invoke_required|nonclient", re.I)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def check(root: pathlib.Path) -> list[str]:
    src = root / "src"
    breaches = []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for unknown in sorted(folders - ALLOWED.keys()):
        breaches.append(f"src/{unknown}/: a folder the include rule does not know")
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".rc"} or not path.is_file():
            continue
        rel = path.relative_to(src)
        floor = rel.parts[0] if len(rel.parts) > 1 else ""
        in_platform = floor == "platform"
        in_windows = rel.parts[:2] == ("platform", "windows")
        allowed = ALLOWED.get(floor, set()) | {floor}
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            where = f"src/{rel}:{number}"
            if not in_windows and WIN32_WORDS.search(line):
                breaches.append(f"{where}: a Win32 word outside platform/windows/: {line.strip()}")
            if not in_platform and PLATFORM_TEST.search(line):
                breaches.append(f"{where}: a platform test outside platform/: {line.strip()}")
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, header = match.groups()
            if quote == "<":
                if not in_platform and SYSTEM_HEADERS.match(header):
                    breaches.append(f"{where}: system header <{header}> outside platform/")
                continue
            if header in FORBIDDEN.get(floor, set()):
                breaches.append(f"{where}: {floor}/ may not include {header}")
                continue
            target = header.split("/")[0] if "/" in header else None
            if target in ALLOWED and target not in allowed:
                breaches.append(f"{where}: {floor or 'src'}/ may not include {header}")
    return breaches


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    breaches = check(root)
    for breach in breaches:
        print(breach)
    print(f"include rule: {len(breaches)} breach(es)")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
