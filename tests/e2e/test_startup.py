"""What the program says about its start: the rendering it chose, and the developer's trace;
and what it leaves running while it waits."""

import contextlib
import re
from pathlib import Path

import pytest

from harness import BACK_OFFICE_RGB, wait_until

LOAD = "load:admin.velko.app/admin"


@pytest.mark.parametrize("setting, line", [
    # The sandbox has no GPU: chosen automatically, compositing is off.
    (None, "rendering: software, accelerated compositing off "
           "(no GPU render node in /dev/dri: OpenGL would render in software)"),
    ("accelerated", "rendering: WebKit's default, accelerated compositing "
                    "(SHELL_RENDERING=accelerated)"),
    ("sideways", "rendering: software, accelerated compositing off "
                 "(no GPU render node in /dev/dri: OpenGL would render in software; "
                 "SHELL_RENDERING=\"sideways\" ignored: it must be accelerated, software or auto)"),
], ids=["detected", "accelerated", "unknown value"])
def test_the_rendering_choice_is_said_once_and_the_page_shows_either_way(
        setting, line, server, launch, app_binary, display):
    env = {"SHELL_RENDERING": setting} if setting else {}
    app = launch([app_binary], extra_env=env)
    window = display.wait_window(pid=app.pid, timeout=60, process=app)
    server.wait_report(LOAD, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)
    assert [l for l in app.stderr().splitlines() if l.startswith("rendering:")] == [line]


def test_the_trace_gives_each_step_in_order_with_the_time_since_exec(server, launch, app_binary,
                                                                    display):
    app = launch([app_binary], extra_env={"SHELL_TRACE_STARTUP": "1"})
    display.wait_window(pid=app.pid, timeout=60, process=app)
    server.wait_report(LOAD, timeout=60)
    steps = ["instance claim settled", "application loaded", "main", "display opened", "manifest built", "grant built",
             "single-instance initialised", "main loop running", "web context made",
             "first web view created", "main window shown",
             "tray icon main registered", "set-up hook done", "first load committed",
             "first paint: a web view drew after its commit"]

    def traced():
        found = [re.fullmatch(r"startup: +([0-9.]+) ms (.+)", line)
                 for line in app.stderr().splitlines()]
        times = {m.group(2): float(m.group(1)) for m in found if m}
        return times if {steps[-1], "spell checking on"} <= times.keys() else None
    times = wait_until(traced, 30, "the trace to reach the first paint and the spell checker")
    assert [s for s in times if s in steps] == steps, times
    assert all(times[a] <= times[b] for a, b in zip(steps, steps[1:])), times
    # The dictionaries load once the set-up is over, while WebKit's processes start.
    assert times["set-up hook done"] <= times["spell checking on"], times
    assert 0 < times["main"] < 60_000, "ms since exec, not since boot or the epoch"



OPEN_LINK = """
(async () => {
  await window.__DESKTOP__.opener.openUrl('https://example.test/from-the-app');
  harness.report('opened', true);
})();
"""


def test_no_whole_system_memory_watch_runs_and_programs_started_for_the_user_do_not_inherit_it(
        server, start_app, recorder):
    server.set_script(OPEN_LINK)
    app, _ = start_app()
    server.wait_report("opened", timeout=60)
    recorder.wait_calls(1)

    def threads(pid: int) -> set[str]:
        names = set()
        for task in Path(f"/proc/{pid}/task").iterdir():
            with contextlib.suppress(OSError):
                names.add((task / "comm").read_text().strip())
        return names
    # WebKit names the thread that polls /proc/meminfo for the whole system "PressureMonitor".
    assert "PressureMonitor" not in threads(app.pid)
    assert "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR" not in recorder.last_environment()
    assert recorder.last_environment()["HOME"] == str(recorder.log.parent)  # the user's own
