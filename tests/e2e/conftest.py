"""End-to-end fixtures: the real program in a sandbox that touches nothing on the host.

The pytest session re-executes itself inside fresh network, mount and pid namespaces
(harness.reexec_in_sandbox; needs root), so every test process sees the sandbox's
/etc/hosts, CA bundle, loopback network and private /tmp. See harness.py for the parts.

Fixtures
  sandbox          (session) harness.Sandbox: the back office stand-in, Xvfb + openbox,
                   a private session bus; sandbox.env(home) is a program's environment.
  server           harness.BackOffice, reset before each test:
                     serve(url, html) / route(url, fn) / set_script(js[, host])  (set up)
                     requests(url) / wait_request(url) / load_count(url)        (server log)
                     reports(key) / wait_report(key)   values pages POST to /__report/<key>
                   Stand-in pages are tests/e2e/site/<host>/...; each one reports its load
                   under "load:<host><path>" and runs the script set with set_script.
  display          harness.Display: wait_window(name=/cls=/pid=), geometry(wid),
                   frame_extents(wid), frame_geometry(wid), title(wid), wm_state(wid),
                   is_viewable(wid), active_window(), close(wid) (a close request),
                   activate(wid), minimize(wid), resize(wid, w, h), move(wid, x, y),
                   key(keys), screenshot(path), colour_at(x, y),
                   wait_colour(wid, rgb), kill_client(wid) (the server closes the program's
                   connection), pause() / resume() the X server.
  home             a fresh harness.Home for the test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
                   XDG_CACHE_HOME, XDG_RUNTIME_DIR (0700), recorder as default handler.
  recorder         home.recorder: calls() / wait_calls(n) of the default handler of http,
                   https, mailto, tel and folders (one entry per call, its arguments).
  artifacts        build/e2e-artifacts/<test>/ (kept after the run): program output,
                   screenshots; a failing test gets failure.png there.
  launch           launch(argv, name=None, home=home, extra_env=None) -> harness.Process in
                   the sandbox environment, output in artifacts/<name>.stdout|.stderr; every
                   process is ended by its id at teardown.
  app_binary       the application (VELKO_BINARY, default build/src/velko-desktop); skips
                   the test when it is not built.
  baseline_binary  the bare program (BASELINE_BINARY, default build/bench/baseline/baseline).
  start_app        start_app(*args, home=None) -> (process, window id): the application
                   started and its first visible window found.
  wayland          (session) harness.Weston: weston's headless compositor beside the X
                   server; launch(..., extra_env=wayland.env(home)) runs a program under Wayland.
  display_kind     "x11" or "wayland": a test that takes it (or screen, start_on) runs under both.
  screen_of        screen_of(kind) -> X11Screen or WaylandScreen, the display server as the test
                   sees windows on it: env() for a program, window(process), close(window) (the
                   close request the window manager or compositor sends), shown(window),
                   in_front(window), windows(); places_windows: the compositor keeps positions.
                   Under Wayland programs reach weston through a relay (wayland_relay.py) and a
                   window is that relay.
  screen           screen_of(display_kind).
  start_under      start_under(kind, *args) -> (process, window): the application under "x11" or
                   "wayland", its window shown and its page loaded.
  start_on         start_on(*args): start_under(display_kind, *args).
  watcher          the stand-in StatusNotifierWatcher with a host (peers/sni_watcher.py).
  state_file       the application's window-state file in home.
  velko            start(*args, kind="x11") -> (process, window), painted under X11;
                   quit(process): "Quit Velko" from the tray, status 0. Starts share the home.
  page             Page: sets the back office's script; window(maximise=False) -> what the page
                   is told of its window (size, maximized, position, monitor, visible, theme).
  bus              harness.SessionBus: call(...), has_owner(name), wait_name(name).
  bus_peer         bus_peer(script, *args, name="org.example.Name") -> Process: a python
                   script started on the session bus (waits for the name), ended at teardown.
  notification_daemon  python3-dbusmock's notification daemon for this test:
                   notifications() / wait_notifications(n) / calls() / emit(signal, sig, args).
  screenshot       screenshot(name="screen", wid=None) -> Path of a PNG in artifacts.

VELKO_E2E_TIME_LIMIT (seconds) bounds the whole session: once it runs out, the test under
way fails, no further test starts, and the summary is printed, well within the time limit
of the caller (ctest), which would end the run without one.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import sys
import time
from pathlib import Path

import pytest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from peers import sni_watcher  # noqa: E402
from wayland_relay import WaylandRelay  # noqa: E402

ARTIFACTS = Path(os.environ.get("VELKO_E2E_ARTIFACTS", harness.REPO / "build" / "e2e-artifacts"))
APP_BINARY = Path(os.environ.get("VELKO_BINARY") or harness.REPO / "build" / "src" / "velko-desktop")
BASELINE_BINARY = Path(os.environ.get("BASELINE_BINARY")
                       or harness.REPO / "build" / "bench" / "baseline" / "baseline")


# When the session began (the outer one's, for the session re-executed in the sandbox).
STARTED = float(os.environ.setdefault("VELKO_E2E_STARTED", repr(time.time())))
TIME_LIMIT = float(os.environ.get("VELKO_E2E_TIME_LIMIT") or 0)


def pytest_configure(config):
    if harness.in_sandbox():
        harness.end_on_sigterm()
        return
    # Re-run this very session inside the sandbox's namespaces. Output capture is already
    # on at this point; hand the real stdout and stderr back first.
    capture = config.pluginmanager.getplugin("capturemanager")
    if capture is not None:
        capture.stop_global_capturing()
    os.chdir(config.invocation_params.dir)
    try:
        harness.reexec_in_sandbox([harness.PYTHON, "-m", "pytest", *config.invocation_params.args])
    except harness.HarnessError as e:
        raise pytest.UsageError(f"end-to-end sandbox: {e}") from e


_IN_TEST = [False]  # inside a test's set-up or body


def pytest_sessionstart(session):
    if not harness.in_sandbox() or TIME_LIMIT <= 0:
        return
    reason = f"the end-to-end suite's time limit of {TIME_LIMIT:g} s ran out"

    def expired(_signum, _frame):
        session.shouldstop = reason  # no further test starts
        if _IN_TEST[0]:  # the test under way fails; its teardown still runs
            pytest.fail(reason, pytrace=False)

    signal.signal(signal.SIGALRM, expired)
    signal.setitimer(signal.ITIMER_REAL, max(TIME_LIMIT - (time.time() - STARTED), 0.001))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    yield from _in_test()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    yield from _in_test()


def _in_test():
    _IN_TEST[0] = True
    try:
        yield
    finally:
        _IN_TEST[0] = False


def artifacts_of(nodeid: str) -> Path:
    """The folder of a test's artefacts (program output, screenshots)."""
    return ARTIFACTS / re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid.split("::", 1)[-1])


def pytest_terminal_summary(terminalreporter):
    if not harness.in_sandbox():
        return
    failed = [r.nodeid for kind in ("failed", "error") for r in terminalreporter.stats.get(kind, [])
              if getattr(r, "nodeid", None)]
    folders = [artifacts_of(n) for n in dict.fromkeys(failed)]
    folders = [f for f in folders if f.is_dir()]
    if folders:
        terminalreporter.write_line("Artefacts of the failed tests (program output, failure.png):")
        for folder in folders:
            terminalreporter.write_line(f"  {folder}")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)


def _failed(request) -> bool:
    return any(getattr(getattr(request.node, f"rep_{when}", None), "failed", False)
               for when in ("setup", "call"))


@pytest.fixture(scope="session")
def sandbox():
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    box = harness.Sandbox(artifacts=ARTIFACTS, keep_paths=[APP_BINARY, BASELINE_BINARY])
    try:
        box.start()
    except harness.HarnessError as e:
        pytest.fail(f"cannot build the end-to-end sandbox: {e}", pytrace=False)
    yield box
    box.stop()


@pytest.fixture
def server(sandbox) -> harness.BackOffice:
    sandbox.server.reset()
    return sandbox.server


@pytest.fixture
def display(sandbox) -> harness.Display:
    return sandbox.display


@pytest.fixture(scope="session")
def wayland(sandbox):
    """harness.Weston: a Wayland compositor beside the X server, started at first use."""
    compositor = harness.Weston(sandbox.workdir, sandbox.env(), sandbox._log_dir())
    yield compositor
    compositor.stop()


@pytest.fixture
def bus(sandbox) -> harness.SessionBus:
    return sandbox.bus


@pytest.fixture
def artifacts(request) -> Path:
    folder = artifacts_of(request.node.nodeid)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture
def home(sandbox, request) -> harness.Home:
    return sandbox.new_home(re.sub(r"[^A-Za-z0-9_-]+", "_", request.node.name)[:60])


@pytest.fixture
def recorder(home) -> harness.Recorder:
    return home.recorder


@pytest.fixture
def screenshot(display, artifacts):
    def take(name: str = "screen", wid: int | None = None) -> Path:
        return display.screenshot(artifacts / f"{name}.png", wid)
    return take


@pytest.fixture
def launch(sandbox, server, home, artifacts, display, request, screen_of):
    # screen_of: set up first, so that its compositor relays outlive the programs using them
    started: list[harness.Process] = []

    def start(argv, name: str | None = None, home: harness.Home = home,
              extra_env: dict | None = None, cwd=None) -> harness.Process:
        argv = [str(a) for a in argv]
        name = name or Path(argv[0]).name
        taken = {p.name for p in started}
        unique, n = name, 1
        while unique in taken:
            n += 1
            unique = f"{name}-{n}"
        process = sandbox.launch(argv, home=home, name=unique, log_dir=artifacts,
                                 extra_env=extra_env, cwd=cwd)
        started.append(process)
        return process

    yield start
    if _failed(request) and started:
        try:
            display.screenshot(artifacts / "failure.png")
        except harness.HarnessError as e:
            print(f"no failure screenshot: {e}", file=sys.stderr)
    for process in reversed(started):
        process.end()


@pytest.fixture
def app_binary() -> Path:
    if not APP_BINARY.is_file():
        pytest.skip(f"application not built: {APP_BINARY}")
    return APP_BINARY


@pytest.fixture
def baseline_binary() -> Path:
    if not BASELINE_BINARY.is_file():
        pytest.skip(f"bare program not built: {BASELINE_BINARY}")
    return BASELINE_BINARY


@pytest.fixture
def start_app(launch, app_binary, display):
    def start(*args, home: harness.Home | None = None, timeout: float = 60):
        kwargs = {"home": home} if home is not None else {}
        process = launch([app_binary, *args], name="app", **kwargs)
        return process, display.wait_window(pid=process.pid, timeout=timeout, process=process)
    return start


@pytest.fixture(params=["x11", "wayland"])
def display_kind(request) -> str:
    """The display server a case runs its program under: Xvfb with openbox, or weston."""
    return request.param


class X11Screen:
    """The X server as a test sees windows on it: by their ids."""

    kind = "x11"
    places_windows = False  # programs place their windows themselves

    def __init__(self, display: harness.Display):
        self.display = display

    def env(self) -> dict | None:
        return None

    def window(self, process: harness.Process, timeout: float = 60) -> int:
        return self.display.wait_window(pid=process.pid, timeout=timeout, process=process)

    def close(self, window: int) -> None:
        self.display.close(window)

    def shown(self, window: int) -> bool:
        return self.display.is_viewable(window)

    def windows(self) -> list:
        """The application's windows being shown."""
        return self.display.windows(name="^Velko$")

    def in_front(self, window: int) -> bool:
        return (self.display.is_viewable(window) and "_NET_WM_STATE_HIDDEN" not in self.display.wm_state(window)
                and self.display.active_window() == window)


class WaylandScreen:
    """Weston as a test sees windows on it: through the relay the programs reach it by, which
    sees their toplevels (one while a window is shown) and sends them the compositor's close
    request. The compositor keeps windows' positions, and its headless backend has no seat, so
    no window ever has the focus: in_front() is shown()."""

    kind = "wayland"
    places_windows = True

    def __init__(self, compositor: harness.Weston, home: harness.Home):
        self.compositor, self.home = compositor, home
        self.relay = compositor.relay(home)

    def env(self) -> dict:
        return self.compositor.env(self.home, self.relay)

    def window(self, process: harness.Process, timeout: float = 60) -> WaylandRelay:
        harness.wait_until(lambda: process.alive() and self.relay.toplevels(), timeout,
                           "the program's window to be shown", 0.05)
        return self.relay

    def close(self, window: WaylandRelay) -> None:
        assert window.close() == 1, "one window to send the close request to"

    def shown(self, window: WaylandRelay) -> bool:
        return bool(window.toplevels())

    def windows(self) -> list:
        return self.relay.toplevels()

    def in_front(self, window: WaylandRelay) -> bool:
        return self.shown(window)

    def stop(self) -> None:
        self.relay.stop()


@pytest.fixture
def screen_of(request, display, home):
    """screen_of(kind) -> X11Screen or WaylandScreen: the display server "x11" or "wayland"
    as this test sees it, made once per test."""
    made: dict[str, object] = {}

    def get(kind: str):
        if kind not in made:
            made[kind] = (X11Screen(display) if kind == "x11"
                          else WaylandScreen(request.getfixturevalue("wayland"), home))
        return made[kind]
    yield get
    for screen in made.values():
        if isinstance(screen, WaylandScreen):
            screen.stop()


@pytest.fixture
def screen(screen_of, display_kind):
    """The screen of display_kind."""
    return screen_of(display_kind)


@pytest.fixture
def start_under(launch, app_binary, server, screen_of):
    """start_under(kind, *args, name="app") -> (process, window): the application under "x11"
    (the window's X id, once it is mapped) or "wayland" (the relay, once the window is shown),
    and in both cases its page loaded."""
    def start(kind: str, *args, name: str = "app", timeout: float = 60):
        screen = screen_of(kind)
        loads = len(server.reports(PAGE_LOAD))
        process = launch([app_binary, *args], name=name, extra_env=screen.env())
        window = screen.window(process, timeout)
        server.wait_report(PAGE_LOAD, timeout=timeout, count=loads + 1)
        return process, window
    return start


@pytest.fixture
def start_on(start_under, display_kind):
    """start_on(*args) -> (process, window): start_under(display_kind, *args)."""
    return lambda *args, **kwargs: start_under(display_kind, *args, **kwargs)


PAGE_LOAD = "load:admin.velko.app/admin"


@pytest.fixture
def watcher(bus, bus_peer):
    """The stand-in StatusNotifierWatcher with a host: tray icons register and are shown."""
    process = bus_peer(sni_watcher.__file__, name=sni_watcher.WATCHER_NAME)
    return sni_watcher.TrayWatcher(bus, process)


@pytest.fixture
def state_file(home):
    """Where the application keeps its windows' state for home."""
    return home.config / "app.velko.desktop" / ".window-state.json"


@pytest.fixture
def velko(start_under, watcher, display):
    """The application run as a user runs it, each start with the same home:
    start(kind="x11", *args) -> (process, window) with the page loaded (under X11 painted
    too); quit(process) ends it from the tray's "Quit Velko", with status 0 and the item gone."""
    class Velko:
        def start(self, *args, kind: str = "x11"):
            app, window = start_under(kind, *args)
            if kind == "x11":
                display.wait_colour(window, harness.BACK_OFFICE_RGB)
            return app, window

        def quit(self, app):
            [item] = watcher.wait_items()
            watcher.click_menu(item, "Quit Velko")
            assert app.wait(15) == 0
            watcher.wait_no_items()

    return Velko()


# What the page knows of its window, reported as "window" each time the test asks (by
# answering /ask with a new question), and a maximise first when the question is "maximise".
WINDOW_PAGE = """
(async () => {
  const w = (c) => window.__DESKTOP__.core.invoke('plugin:window|' + c).then(
      (value) => ({value: value === undefined ? null : value}), (error) => ({error: String(error)}));
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  let seen = 'idle';  // what the test answers while it asks this page nothing
  for (;;) {
    const asked = await (await fetch('/ask')).text();
    if (asked !== seen) {
      seen = asked;
      if (asked.startsWith('maximise')) {
        // The compositor answers a maximise later: until the state has changed, or 10 s.
        const before = (await w('is_maximized')).value;
        await w('internal_toggle_maximize');
        for (let i = 0; i < 200 && (await w('is_maximized')).value === before; i++) await sleep(50);
      }
      if (asked !== 'idle')
        harness.report('window', {asked: asked, size: await w('inner_size'), maximized: await w('is_maximized'),
                                  position: await w('outer_position'), monitor: await w('current_monitor'),
                                  visible: await w('is_visible'), theme: await w('theme')});
    }
    await sleep(50);
  }
})();
"""


class Page:
    """The window as its page sees it: the only view of a window's size and state under
    Wayland. Sets the back office's script."""

    def __init__(self, server: harness.BackOffice):
        self.server = server
        self.asked = 0
        self.question = "idle"
        server.set_script(WINDOW_PAGE)
        server.route("https://admin.velko.app/ask", lambda _request: self.question)

    def window(self, maximise: bool = False, timeout: float = 30) -> dict:
        """What the page answers (after toggling maximised): its window's size, maximized,
        position, monitor, visible and theme, each {"value": ...} or {"error": ...}."""
        self.asked += 1
        question = self.question = f"{'maximise' if maximise else 'ask'} {self.asked}"

        def answered():
            return next((r for r in self.server.reports("window") if r["asked"] == question), None)
        try:
            return harness.wait_until(answered, timeout, f"the page's answer to {question!r}", 0.05)
        finally:
            self.question = "idle"  # a page started later toggles nothing


@pytest.fixture
def page(server) -> Page:
    return Page(server)


@pytest.fixture
def bus_peer(sandbox, artifacts):
    peers: list[harness.Process] = []

    def start(script, *args, name: str | None = None, timeout: float = 15) -> harness.Process:
        peer = sandbox.bus.start_peer([harness.PYTHON, str(script), *map(str, args)], name=name,
                                      label=Path(script).stem, log_dir=artifacts,
                                      timeout=timeout)
        peers.append(peer)
        return peer

    yield start
    for peer in reversed(peers):
        peer.end()


@pytest.fixture
def notification_daemon(sandbox, artifacts):
    daemon = harness.NotificationDaemon(sandbox.bus, artifacts)
    yield daemon
    daemon.end()
