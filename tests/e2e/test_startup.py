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
    (None, "rendering: software, accelerated compositing and the DMA-BUF renderer off "
           "(no GPU render node in /dev/dri: OpenGL would render in software)"),
    ("accelerated", "rendering: WebKit's default, accelerated compositing "
                    "(SHELL_RENDERING=accelerated)"),
    ("sideways", "rendering: software, accelerated compositing and the DMA-BUF renderer off "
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



WEBGL = """
(() => {
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl');
  if (!gl) { harness.report('webgl', null); return; }
  gl.clearColor(0, 1, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  const pixel = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  harness.report('webgl', Array.from(pixel));
})();
"""


def test_without_a_gpu_pages_still_draw_with_webgl(server, start_app):
    # Software rendering turns WebKit's compositing and DMA-BUF renderer off and tells it there is
    # no render node: WebGL still renders, in software.
    server.set_script(WEBGL)
    start_app()
    assert server.wait_report("webgl", timeout=60) == [0, 255, 0, 255]


OPEN_LINK = """
(async () => {
  await window.__DESKTOP__.opener.openUrl('https://example.test/from-the-app');
  harness.report('opened', true);
})();
"""


@pytest.mark.parametrize("given", [{}, {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}],
                         ids=["set by the launcher", "set by the user"])
def test_no_whole_system_memory_watch_runs_and_programs_started_for_the_user_get_only_their_own_settings(
        given, server, launch, app_binary, display, recorder):
    server.set_script(OPEN_LINK)
    app = launch([app_binary], extra_env=given)
    display.wait_window(pid=app.pid, timeout=60, process=app)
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
    # Without a GPU the launcher turns the DMA-BUF renderer off for WebKit: its network process,
    # started from the application's environment as it was by then, has the setting.
    def network_environment():
        for pid in app.descendants():
            with contextlib.suppress(OSError):
                if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitNetwork"):
                    return Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        return None
    network = wait_until(network_environment, 10, "WebKit's network process")
    assert b"WEBKIT_DISABLE_DMABUF_RENDERER=1" in network
    assert b"WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null" in network  # the sandbox has no render node
    assert not any(v.startswith(b"SHELL_WEBKIT_ENVIRONMENT=") for v in network)
    child = recorder.last_environment()
    assert "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR" not in child
    assert "WEBKIT_WEB_RENDER_DEVICE_FILE" not in child
    assert "SHELL_WEBKIT_ENVIRONMENT" not in child
    assert child.get("WEBKIT_DISABLE_DMABUF_RENDERER") == given.get("WEBKIT_DISABLE_DMABUF_RENDERER")
    assert child["HOME"] == str(recorder.log.parent)  # the user's own


# Without a display and without a private runtime folder (so the claim would be made under the
# temporary folder): the options are answered at once, and a start that fails removes its claim.
@pytest.mark.parametrize("arguments, status, said", [
    (["--version"], 0, r"^velko-desktop \d+\.\d+\.\d+\n$"),
    (["--help"], 0, r"^Usage: velko-desktop \[LINK\]\n(.+\n)+\n  --help .+\n  --version .+\n$"),
    (["velko://x", "--version"], 0, r"^velko-desktop \d+\.\d+\.\d+\n$"),
    ([], 1, r"cannot open the display\n$"),
], ids=["version", "help", "version after a link", "no display"])
def test_without_a_display_the_options_answer_and_a_failed_start_leaves_nothing_behind(
        arguments, status, said, launch, app_binary, home):
    app = launch([app_binary, *arguments], extra_env={"DISPLAY": "", "XDG_RUNTIME_DIR": ""})
    assert app.wait(30) == status
    output = app.stdout() if status == 0 else app.stderr()
    assert re.search(said, output), output
    if status == 0:
        assert app.stderr() == "", "nothing else is said, nothing is chosen or loaded"
    assert list(home.tmp.iterdir()) == [], "no claim folder is left in the temporary folder"
