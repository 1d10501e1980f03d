"""The end of a session, the desktops people use, and the desktop's colour preference.

A tray application lives until the session ends, and then it is ended by a signal (SIGTERM
from the session or service manager, SIGINT, SIGHUP) or loses its display: each ends it as
the tray's "Quit Velko" does, with the window state written and status 0. Under Wayland
(weston's headless compositor) the compositor keeps window positions to itself: the size, the
maximised and fullscreen states are saved and restored, the position is kept as the file had
it. The page's window|theme follows the settings portal, else GTK's settings.
"""

import signal
import tempfile
from pathlib import Path

import pytest

import harness
from harness import BACK_OFFICE_RGB, wait_until
from peers import settings_portal, sni_watcher
from test_window_state import LOAD, read_state, record_of, settle, written_form


@pytest.fixture
def watcher(bus, bus_peer):
    process = bus_peer(sni_watcher.__file__, name=sni_watcher.WATCHER_NAME)
    return sni_watcher.TrayWatcher(bus, process)


@pytest.fixture
def state_file(home):
    return home.config / "app.velko.desktop" / ".window-state.json"


# What the page knows of its window, reported as "window" each time the test asks (by
# answering /ask with a new number), and a maximise when /ask answers "maximise".
WINDOW_PAGE = """
(async () => {
  const w = (c) => window.__DESKTOP__.core.invoke('plugin:window|' + c).then(
      (value) => ({value: value === undefined ? null : value}), (error) => ({error: String(error)}));
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  let seen = 'idle';  // what the test answers until it asks this page something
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
      harness.report('window', {asked: asked, size: await w('inner_size'), maximized: await w('is_maximized'),
                                position: await w('outer_position'), monitor: await w('current_monitor'),
                                theme: await w('theme')});
    }
    await sleep(50);
  }
})();
"""


class Page:
    """The window as its page sees it (the only view of a window under Wayland)."""

    def __init__(self, server):
        self.server = server
        self.asked = 0
        self.answer = "idle"
        server.set_script(WINDOW_PAGE)
        server.route("https://admin.velko.app/ask", lambda _request: self.answer)

    def before_start(self) -> None:
        """A new page asks nothing of what the last one was asked."""
        self.answer = "idle"

    def window(self, maximise: bool = False) -> dict:
        self.asked += 1
        self.answer = f"{'maximise' if maximise else 'ask'} {self.asked}"
        answer = self.answer

        def answered():
            return next((r for r in self.server.reports("window") if r["asked"] == answer), None)
        return wait_until(answered, 30, f"the page's answer to {answer!r}", 0.05)


@pytest.fixture
def page(server):
    return Page(server)


@pytest.fixture
def desktop(request, launch, app_binary, server, display, home, page):
    """start(kind) -> the application running under "x11" or "wayland", its page loaded."""
    def start(kind: str):
        page.before_start()
        extra = request.getfixturevalue("wayland").env(home) if kind == "wayland" else None
        loads = len(server.reports(LOAD))
        app = launch([app_binary], name="app", extra_env=extra)
        server.wait_report(LOAD, timeout=60, count=loads + 1)
        return app
    return start


def quit_from_the_tray(watcher, app):
    [item] = watcher.wait_items()
    watcher.click_menu(item, "Quit Velko")
    assert app.wait(15) == 0
    watcher.wait_no_items()


# ------------------------------------------------------------------------------------------
# Wayland

def test_under_wayland_size_and_maximised_state_are_kept_and_the_position_is_left_as_it_was(
        desktop, page, watcher, state_file):
    from_x11 = record_of(1100, 750, 140, 90, 20, 30)
    state_file.parent.mkdir(parents=True)
    state_file.write_text(written_form({"main": from_x11}))

    app = desktop("wayland")
    opened = page.window()
    assert opened["size"] == {"value": {"width": 1100, "height": 750}}, "the size is restored"
    assert opened["maximized"] == {"value": False}
    assert opened["position"] == {"error": "window positions is not supported on this platform"}
    assert opened["monitor"]["value"]["size"] == {"width": 1600, "height": 1000}, \
        "the compositor tells the monitor"
    assert page.window(maximise=True)["maximized"] == {"value": True}
    quit_from_the_tray(watcher, app)

    assert read_state(state_file.read_text()) == {"main": {**from_x11, "maximized": True}}, \
        "the size before maximising, maximised, and the position the X11 run wrote"

    app = desktop("wayland")
    wait_until(lambda: page.window()["maximized"] == {"value": True}, 15, "the next start to be maximised")
    assert page.window(maximise=True)["size"] == {"value": {"width": 1100, "height": 750}}, \
        "un-maximised, it has the size it had before"
    app.signal(signal.SIGTERM)
    assert app.wait(15) == 0
    assert read_state(state_file.read_text()) == {"main": from_x11}


def test_under_wayland_a_first_run_writes_the_size_without_inventing_a_position(
        desktop, page, watcher, state_file):
    app = desktop("wayland")
    assert page.window()["size"] == {"value": {"width": 1280, "height": 820}}
    quit_from_the_tray(watcher, app)
    assert read_state(state_file.read_text()) == {"main": record_of(1280, 820, 0, 0)}


# The compositor going away (the session's end under Wayland) ends the application through the
# same exit: a compositor of this test's own, since it is ended.
def test_the_loss_of_the_display_ends_like_quit(launch, app_binary, server, sandbox, artifacts,
                                                page, state_file, home):
    compositor = harness.Weston(Path(tempfile.mkdtemp(prefix="compositor-", dir=sandbox.workdir)),
                                sandbox.env(), artifacts)
    try:
        loads = len(server.reports(LOAD))
        page.before_start()
        app = launch([app_binary], name="app", extra_env=compositor.env(home))
        server.wait_report(LOAD, timeout=60, count=loads + 1)
        assert page.window(maximise=True)["maximized"] == {"value": True}
    finally:
        compositor.stop()
    assert app.wait(15) == 0
    assert read_state(state_file.read_text())["main"]["maximized"] is True


# ------------------------------------------------------------------------------------------
# Signals

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_termination_signal_ends_like_quit_and_saves_the_moved_window(
        desktop, display, watcher, state_file, sig):
    app = desktop("x11")
    window = display.wait_window(pid=app.pid, process=app)
    display.wait_colour(window, BACK_OFFICE_RGB)
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,150,120,1100,760")
    placed = settle(lambda: display.frame_geometry(window))
    app.signal(sig)
    assert app.wait(15) == 0
    watcher.wait_no_items()
    main = read_state(state_file.read_text())["main"]
    assert (main["x"], main["y"], main["width"]) == (placed.x, placed.y, 1100)
    assert not app.descendants()


def test_sigkill_leaves_the_previous_file_as_it_was(desktop, display, state_file):
    before = written_form({"main": record_of(1100, 750, 140, 90)})
    state_file.parent.mkdir(parents=True)
    state_file.write_text(before)
    app = desktop("x11")
    window = display.wait_window(pid=app.pid, process=app)
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,300,200,1050,720")
    settle(lambda: display.geometry(window))
    app.signal(signal.SIGKILL)
    app.wait(15)
    assert state_file.read_text() == before


def test_under_wayland_sigterm_saves_the_state(desktop, page, state_file):
    app = desktop("wayland")
    assert page.window(maximise=True)["maximized"] == {"value": True}
    app.signal(signal.SIGTERM)
    assert app.wait(15) == 0
    assert read_state(state_file.read_text())["main"] == record_of(1280, 820, 0, 0, maximized=True)


# ------------------------------------------------------------------------------------------
# The colour preference

def test_the_theme_follows_the_settings_portal_and_else_gtks_settings(
        desktop, page, bus, bus_peer, home):
    settings = home.config / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    bus_peer(settings_portal.__file__, settings_portal.LIGHT, name=settings_portal.NAME)
    desktop("x11")

    def theme():
        return page.window()["theme"]
    assert wait_until(lambda: theme() == {"value": "light"}, 15, "the portal's light scheme")
    settings_portal.set_color_scheme(bus, settings_portal.DARK)
    assert wait_until(lambda: theme() == {"value": "dark"}, 15, "the portal's change to dark")
    settings_portal.set_color_scheme(bus, settings_portal.LIGHT)
    assert wait_until(lambda: theme() == {"value": "light"}, 15, "the portal's change to light")
    settings_portal.set_color_scheme(bus, settings_portal.NO_PREFERENCE)
    assert wait_until(lambda: theme() == {"value": "dark"}, 15, "GTK's prefer-dark setting")


# ------------------------------------------------------------------------------------------
# The single instance under Wayland: a second launch hands over and ends. Whether the window
# comes to the front is the compositor's to decide, and no other client can see it.

def test_under_wayland_a_second_launch_hands_over_and_ends(desktop, launch, app_binary, watcher,
                                                           wayland, home, page):
    first = desktop("wayland")
    [item] = watcher.wait_items()
    second = launch([app_binary], name="second", extra_env=wayland.env(home))
    assert second.wait(15) == 0
    assert watcher.items() == [item] and watcher.registrations() == 1, "no second instance"
    assert page.window()["size"] == {"value": {"width": 1280, "height": 820}}
    assert first.alive() and not second.stderr()
    quit_from_the_tray(watcher, first)
