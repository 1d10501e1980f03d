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
    r"libdbusmenu-glib|libsoup|X11|cairo|pango|png)(/|\.h$|-)")
NATIVE_ALLOWED = ("shell/platform/gtk/",)
# Headers of Windows and of its web view SDK: only the Windows backend and the OS-services file
# for Windows may include them, with either kind of quotes.
WINDOWS_HEADERS = re.compile(
    r"^(windows|windef|winbase|winuser|wingdi|winnt|winreg|winver|winerror|shellapi|shlobj|shlobj_core|shlwapi|"
    r"shobjidl|shobjidl_core|shellscalingapi|knownfolders|objbase|combaseapi|ole2|oleauto|objidl|unknwn|"
    r"wincodec|commctrl|dwmapi|propkey|propvarutil|eventtoken|roapi|winstring|hstring|inspectable|activation|"
    r"wrl|winrt|webview2|bcrypt|"
    r"webview2environmentoptions)(/|\.h$)", re.IGNORECASE)
WINDOWS_ALLOWED = ("shell/platform/win32/", "shell/os/win32.cpp", "shell/os/win32_text.")

# Headers of the operating system (POSIX, Linux, Windows): only the operating-system services
# (shell/os/) and the backends (shell/platform/<backend>/) may include them.
OS_HEADERS = re.compile(
    r"^((unistd|fcntl|pwd|grp|fnmatch|glob|pthread|dlfcn|poll|signal|termios|dirent|spawn|syslog|netdb|"
    r"errno|sched|semaphore)\.h$|(sys|arpa|netinet|linux|asm)/|"
    r"(windows|winsock2|ws2tcpip|shlobj|shellapi|shlwapi|objbase|combaseapi|knownfolders|bcrypt|wrl|wil)(/|\.h$))",
    re.IGNORECASE)
OS_ALLOWED = re.compile(r"^shell/(os|platform/[^/]+)/")

# The folders' shared platform code, beside the interface, which every backend may use.
PLATFORM_SHARED = ("shell/platform/platform.h", "shell/platform/web_defaults.h", "shell/platform/window_list.h",
                   "shell/platform/monitors.h", "shell/platform/hand_over.h", "shell/platform/task_queue.h",
                   "shell/platform/load_tracker.h", "shell/platform/geometry_reporter.h",
                   "shell/platform/accelerator.h", "shell/platform/local_origin.h")

# For each layer (longest prefix wins): the project folders its quoted includes may name.
LAYERS = {
    "shell/base/": ("shell/base/",),
    "shell/os/": ("shell/os/", "shell/base/"),
    "shell/url/": ("shell/url/", "shell/base/", "shell/os/os.h"),
    "shell/platform/": PLATFORM_SHARED + ("shell/base/", "shell/url/"),
    "shell/platform/headless/": PLATFORM_SHARED + ("shell/platform/headless/", "shell/base/"),
    "shell/platform/gtk/": PLATFORM_SHARED + ("shell/platform/gtk/", "shell/base/", "shell/url/", "shell/os/"),
    "shell/platform/win32/": PLATFORM_SHARED + ("shell/platform/win32/", "shell/base/", "shell/url/", "shell/os/"),
    "shell/core/": ("shell/core/", "shell/base/", "shell/url/", "shell/os/os.h", "shell/platform/platform.h",
                    "shell/platform/accelerator.h"),
    "shell/bridge/": ("shell/bridge/", "shell/core/", "shell/base/", "shell/url/", "shell/platform/platform.h"),
    "shell/facilities/": ("shell/facilities/", "shell/bridge/", "shell/core/", "shell/base/", "shell/url/",
                          "shell/os/os.h", "shell/os/paths.h", "shell/platform/platform.h",
                          "shell/platform/monitors.h", "shell/platform/hand_over.h"),
    "shell/app/": ("shell/app/", "shell/facilities/", "shell/bridge/", "shell/core/", "shell/base/", "shell/url/",
                   "shell/os/os.h", "shell/os/startup_trace.h", "shell/platform/platform.h"),
    "src/": ("src/", "shell/app/", "shell/core/", "shell/facilities/", "shell/url/", "shell/base/",
             "shell/os/os.h", "shell/os/startup_trace.h", "shell/platform/platform.h", "icons/"),
}
# The application's name may not appear in the shell, which serves any application.
APPLICATION_WORD = re.compile(r"velko", re.IGNORECASE)
SHELL_TEXT_SUFFIXES = SOURCE_SUFFIXES | {".js"}


def layer_of(relative: str):
    matches = [prefix for prefix in LAYERS if relative.startswith(prefix)]
    return max(matches, key=len) if matches else None


def folder_cycles(edges):
    """The cycles of the folder graph {folder: {folder it includes from: first file:line}}, each as
    a closed path, one per strongly connected part (Tarjan's algorithm)."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for succ in sorted(edges.get(node, {})):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                parts.append(set(part))

    for node in sorted(edges):
        if node not in index:
            visit(node)

    cycles = []
    for part in parts:
        # The shortest way back to the part's first folder, within the part.
        start = min(part)
        paths, queue = {start: [start]}, [start]
        while queue:
            node = queue.pop(0)
            for succ in sorted(edges.get(node, {})):
                if succ not in part:
                    continue
                if succ == start:
                    cycles.append(paths[node] + [start])
                    queue = []
                    break
                if succ not in paths:
                    paths[succ] = paths[node] + [succ]
                    queue.append(succ)
    return sorted(cycles)


def check(root: pathlib.Path):
    problems = []
    edges = {}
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
                                f"shell/platform/win32/ and the Windows files of shell/os/ only")
                continue
            if kind == "<":
                if NATIVE_HEADERS.match(name) and not relative.startswith(NATIVE_ALLOWED):
                    problems.append(f"{relative}:{number}: <{name}> is for shell/platform/gtk/ only")
                elif OS_HEADERS.match(name) and not OS_ALLOWED.match(relative):
                    problems.append(f"{relative}:{number}: <{name}> is for shell/os/ and the backends only")
                continue
            if "/" not in name:
                continue  # a header beside the file (generated or local)
            if layer and not name.startswith(LAYERS[layer]):
                problems.append(f'{relative}:{number}: {layer} may not include "{name}"')
            source, target = relative.rsplit("/", 1)[0], name.rsplit("/", 1)[0]
            if source != target:
                edges.setdefault(source, {}).setdefault(target, f"{relative}:{number}")
    for cycle in folder_cycles(edges):
        steps = [f"{a} -> {b} ({edges[a][b]})" for a, b in zip(cycle, cycle[1:])]
        problems.append("include cycle between folders: " + " -> ".join(cycle) + "\n    " + "\n    ".join(steps))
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
