#!/usr/bin/env python3
"""Checks the include rules of docs/architecture.md over the project's sources.

Prints every crossing as `file:line: what` and exits 1 when there is one. Usage:
    check_layers.py [ROOT]        (ROOT defaults to the project folder)
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

# Headers of the desktop libraries: only the GTK backend may include them.
NATIVE_HEADERS = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit|webkit2|webkitgtk-web-process-extension|jsc|libnotify|"
    r"libdbusmenu-glib|libsoup|X11|cairo|pango)(/|\.h$|-)")
NATIVE_ALLOWED = ("shell/platform/gtk/",)
# Headers of Windows and of its web view SDK: only the Windows backend and the OS-services file
# for Windows may include them, with either kind of quotes.
WINDOWS_HEADERS = re.compile(
    r"^(windows|windef|winbase|winuser|wingdi|winnt|winreg|winver|winerror|shellapi|shlobj|shlobj_core|shlwapi|"
    r"shobjidl|shobjidl_core|shellscalingapi|knownfolders|objbase|combaseapi|ole2|oleauto|objidl|unknwn|"
    r"wincodec|commctrl|dwmapi|propkey|propvarutil|eventtoken|roapi|winstring|wrl|winrt|webview2|"
    r"webview2environmentoptions)(/|\.h$)", re.IGNORECASE)
WINDOWS_ALLOWED = ("shell/platform/win32/", "shell/os/win32.cpp")

# For each layer (longest prefix wins): the project folders its quoted includes may name.
LAYERS = {
    "shell/url/": ("shell/url/", "shell/core/result.h"),
    "shell/core/": ("shell/core/", "shell/platform/platform.h", "shell/url/", "shell/bridge/", "shell/facilities/"),
    "shell/bridge/": ("shell/bridge/", "shell/core/", "shell/url/", "shell/platform/platform.h", "shell/facilities/"),
    "shell/facilities/": ("shell/facilities/", "shell/core/", "shell/bridge/", "shell/url/",
                          "shell/platform/platform.h"),
    "shell/platform/": ("shell/platform/platform.h", "shell/platform/web_defaults.h", "shell/platform/hand_over.h",
                        "shell/core/result.h"),
    "shell/platform/headless/": ("shell/platform/platform.h", "shell/platform/headless/", "shell/core/"),
    "shell/platform/gtk/": ("shell/platform/", "shell/core/", "shell/url/"),
    "shell/platform/win32/": ("shell/platform/platform.h", "shell/platform/hand_over.h",
                              "shell/platform/web_defaults.h", "shell/platform/win32/", "shell/core/result.h"),
    "src/": ("src/", "shell/core/", "shell/facilities/", "shell/bridge/", "shell/url/",
             "shell/platform/platform.h", "icons/"),
}
# The application's name may not appear in the shell, which serves any application.
APPLICATION_WORD = re.compile(r"velko", re.IGNORECASE)
SHELL_TEXT_SUFFIXES = SOURCE_SUFFIXES | {".js"}


def layer_of(relative: str):
    matches = [prefix for prefix in LAYERS if relative.startswith(prefix)]
    return max(matches, key=len) if matches else None


def check(root: pathlib.Path):
    problems = []
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if not path.is_file() or relative.startswith((".git/", "build")):
            continue
        in_shell = relative.startswith("shell/")
        if in_shell and path.suffix in SHELL_TEXT_SUFFIXES:
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if APPLICATION_WORD.search(line):
                    problems.append(f"{relative}:{number}: the shell names the application: {line.strip()}")
        if path.suffix not in SOURCE_SUFFIXES or not (in_shell or relative.startswith("src/")):
            continue
        layer = layer_of(relative)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            if WINDOWS_HEADERS.match(name) and not relative.startswith(WINDOWS_ALLOWED):
                problems.append(f"{relative}:{number}: {kind}{name}{'>' if kind == '<' else kind} is for "
                                f"shell/platform/win32/ and shell/os/win32.cpp only")
                continue
            if kind == "<":
                if NATIVE_HEADERS.match(name) and not relative.startswith(NATIVE_ALLOWED):
                    problems.append(f"{relative}:{number}: <{name}> is for shell/platform/gtk/ only")
                continue
            if "/" not in name:
                continue  # a header beside the file (generated or local)
            if layer and not name.startswith(LAYERS[layer]):
                problems.append(f'{relative}:{number}: {layer} may not include "{name}"')
    return problems


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering: {len(problems)} crossing(s); the rules are in docs/architecture.md")
        return 1
    print("layering: every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
