#!/usr/bin/python3
"""A second launch's hand-over, and what the application costs while it sits hidden.

The application runs in the end-to-end sandbox (tests/e2e/harness.py) with a tray host on the
session bus (tests/e2e/peers/sni_watcher.py), so that a close request hides its window:

  idle_cpu_ms_per_min: once the back office has loaded and the window is hidden, the CPU time
    (user + system) of the whole process tree over --idle-seconds, per minute;
  second_launch_ms: with the window hidden, the time from just before a second launch is
    started until the running window is mapped and is the active window (_NET_ACTIVE_WINDOW),
    read from the X server every millisecond; the median of --launches, the window hidden
    again between them.

Prints `name: value` lines.

    bench/launch_idle.py [--app PATH] [--launches N] [--idle-seconds S]
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import os
import statistics
import sys
import time
from pathlib import Path

import macro  # noqa: E402  (beside this script)
from macro import harness  # noqa: E402
from peers import sni_watcher  # noqa: E402

TICKS_PER_S = os.sysconf("SC_CLK_TCK")


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XState:
    """Map state and the active window, each one round trip to the X server (no subprocess,
    so that polling takes next to nothing from the program being timed)."""

    IS_VIEWABLE = 2
    XA_WINDOW = 33

    def __init__(self, display_name: str):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                 ctypes.POINTER(XWindowAttributes)]
        self._x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self._x.XFree.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._display = self._x.XOpenDisplay(display_name.encode())
        if not self._display:
            raise harness.HarnessError(f"cannot open X display {display_name}")
        self._root = self._x.XDefaultRootWindow(self._display)
        self._active = self._x.XInternAtom(self._display, b"_NET_ACTIVE_WINDOW", 0)

    def viewable(self, wid: int) -> bool:
        attributes = XWindowAttributes()
        if not self._x.XGetWindowAttributes(self._display, wid, ctypes.byref(attributes)):
            return False
        return attributes.map_state == self.IS_VIEWABLE

    def active_window(self) -> int:
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self._x.XGetWindowProperty(self._display, self._root, self._active, 0, 1, 0,
                                            self.XA_WINDOW, ctypes.byref(kind), ctypes.byref(fmt),
                                            ctypes.byref(count), ctypes.byref(after),
                                            ctypes.byref(data))
        try:
            if status != 0 or not data.value or count.value < 1:
                return 0
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
        finally:
            if data.value:
                self._x.XFree(data)

    def close(self) -> None:
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


def tree_cpu_ms(pid: int) -> dict[str, float]:
    """User + system CPU time of pid and every descendant, in ms, by "<name>:<pid>"."""
    used = {}
    for member in [pid] + harness.descendants(pid):
        try:
            name, rest = Path(f"/proc/{member}/stat").read_text().rsplit(")", 1)
        except OSError:
            continue
        fields = rest.split()
        # utime and stime (fields 14 and 15)
        used[f"{name.split('(', 1)[1]}:{member}"] = (int(fields[11]) + int(fields[12])) * 1000 / TICKS_PER_S
    return used


def tree_thread_cpu_ms(pid: int) -> dict[str, float]:
    """Like tree_cpu_ms, by "<process>:<pid>/<thread>:<tid>" (for -v)."""
    used = {}
    for member in [pid] + harness.descendants(pid):
        try:
            tasks = os.listdir(f"/proc/{member}/task")
            process = Path(f"/proc/{member}/comm").read_text().strip()
        except OSError:
            continue
        for tid in tasks:
            try:
                name, rest = Path(f"/proc/{member}/task/{tid}/stat").read_text().rsplit(")", 1)
            except OSError:
                continue
            fields = rest.split()
            used[f"{process}:{member}/{name.split('(', 1)[1]}:{tid}"] = \
                (int(fields[11]) + int(fields[12])) * 1000 / TICKS_PER_S
    return used


def hide(display: harness.Display, xstate: XState, wid: int) -> None:
    display.close(wid)  # a close request: with a tray host the window hides
    harness.wait_until(lambda: not xstate.viewable(wid), 15, "the window to hide", 0.01)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    macro.add_program_options(parser, "app")
    parser.add_argument("--launches", type=int, default=11, help="measured second launches")
    parser.add_argument("--idle-seconds", type=float, default=180.0,
                        help="length of the idle CPU reading")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds after hiding before the idle reading starts")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="also set this in the application's environment (for diagnosis)")
    parser.add_argument("-v", "--verbose", action="store_true", help="each launch on stderr")
    args = macro.parse_and_enter_sandbox(parser, argv, __file__, "app")

    try:
        with harness.Sandbox(keep_paths=[args.app]) as sandbox:
            log_dir = sandbox.workdir / "bench-logs"
            watcher = sandbox.bus.start_peer([harness.PYTHON, sni_watcher.__file__],
                                             name=sni_watcher.WATCHER_NAME, label="sni-watcher",
                                             log_dir=log_dir)
            xstate = XState(sandbox.display.name)
            home = sandbox.new_home("app")
            extra_env = dict(setting.split("=", 1) for setting in args.env)
            app = sandbox.launch([str(args.app)], home=home, name="app", log_dir=log_dir,
                                 extra_env=extra_env)
            try:
                wid = sandbox.display.wait_window(pid=app.pid, timeout=60, process=app)
                sandbox.server.wait_request(harness.BACK_OFFICE_URL, 60)
                sandbox.server.wait_report(f"load:{harness.BACK_OFFICE_HOST}/admin", 60)
                time.sleep(2)
                hide(sandbox.display, xstate, wid)

                time.sleep(args.settle)
                threads_before = tree_thread_cpu_ms(app.pid) if args.verbose else {}
                before, started = tree_cpu_ms(app.pid), time.monotonic()
                time.sleep(args.idle_seconds)
                after, took = tree_cpu_ms(app.pid), time.monotonic() - started
                by_process = {name: after[name] - before.get(name, 0) for name in after}
                idle = sum(by_process.values()) * 60 / took
                if args.verbose:
                    print(f"idle CPU ms over {took:.0f} s: {by_process}", file=sys.stderr)
                    threads = tree_thread_cpu_ms(app.pid)
                    busy = {name: used - threads_before.get(name, 0) for name, used in threads.items()}
                    print("by thread: " + ", ".join(f"{name} {ms:.0f}" for name, ms in sorted(
                        busy.items(), key=lambda item: -item[1]) if ms > 0), file=sys.stderr)

                launches = []
                for i in range(args.launches + 1):  # the first is a warm-up
                    started = time.monotonic()
                    second = sandbox.launch([str(args.app)], home=home, name=f"second-{i}",
                                            log_dir=log_dir, extra_env=extra_env)
                    deadline = started + 20
                    while not (xstate.viewable(wid) and xstate.active_window() == wid):
                        if time.monotonic() > deadline:
                            raise harness.HarnessError("the window was not shown and focused "
                                                       f"within 20 s{second._tail()}")
                        time.sleep(0.001)
                    shown = (time.monotonic() - started) * 1000
                    if second.wait(15) != 0:
                        raise harness.HarnessError(f"the second launch ended with status "
                                                   f"{second.returncode}{second._tail()}")
                    if i:
                        launches.append(shown)
                    if args.verbose:
                        print(f"{'launch' if i else 'warm-up launch'}: {shown:.1f} ms",
                              file=sys.stderr)
                    hide(sandbox.display, xstate, wid)
            finally:
                app.end()
                xstate.close()
                watcher.end()
    except harness.HarnessError as e:
        print(f"launch_idle: {e}", file=sys.stderr)
        return 1

    print(f"second_launch_ms: {statistics.median(launches):.1f}")
    print(f"idle_cpu_ms_per_min: {idle:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
