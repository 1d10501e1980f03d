"""The end of a session, and the desktop's colour preference.

A tray application lives until the session ends, and then it is ended by a signal (SIGTERM
from the session or service manager, SIGINT, SIGHUP) or loses its display: each ends it as
the tray's "Quit Velko" does, with the window state written and status 0, and a second signal
during that exit ends it at once. The page's window|theme follows the settings portal, else
GTK's settings.
"""

import signal
import tempfile
from pathlib import Path

import pytest

import harness
from harness import wait_until
from peers import settings_portal
from test_window_state import LOAD, read_state, record_of, settle, written_form


# ------------------------------------------------------------------------------------------
# Signals

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_termination_signal_ends_like_quit_and_saves_the_moved_window(
        velko, display, watcher, state_file, sig):
    app, window = velko.start()
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,150,120,1100,760")
    placed = settle(lambda: display.frame_geometry(window))
    app.signal(sig)
    assert app.wait(15) == 0
    watcher.wait_no_items()
    main = read_state(state_file.read_text())["main"]
    assert (main["x"], main["y"], main["width"]) == (placed.x, placed.y, 1100)
    assert not app.descendants()


def test_under_wayland_sigterm_saves_the_state(velko, page, state_file):
    app, _ = velko.start(kind="wayland")
    assert page.window(maximise=True)["maximized"] == {"value": True}
    app.signal(signal.SIGTERM)
    assert app.wait(15) == 0
    assert read_state(state_file.read_text())["main"] == record_of(1280, 820, 0, 0, maximized=True)


def test_sigkill_leaves_the_previous_file_as_it_was(velko, display, state_file):
    before = written_form({"main": record_of(1100, 750, 140, 90)})
    state_file.parent.mkdir(parents=True)
    state_file.write_text(before)
    app, window = velko.start()
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,300,200,1050,720")
    settle(lambda: display.geometry(window))
    app.signal(signal.SIGKILL)
    app.wait(15)
    assert state_file.read_text() == before


# The exit's one wait on anything outside the process is the save asking the X server where the
# window is: an X server of this test's own that has stopped answering holds the exit there.
def test_a_second_signal_during_the_exit_ends_the_process_at_once(
        launch, app_binary, server, sandbox, artifacts, home, state_file):
    before = written_form({"main": record_of(1100, 750, 140, 90)})
    state_file.parent.mkdir(parents=True)
    state_file.write_text(before)
    claim = home.runtime / "app.velko.desktop" / "instance.sock"
    own = harness.Display(Path(tempfile.mkdtemp(prefix="display-", dir=sandbox.workdir)),
                          sandbox.env(), artifacts)
    try:
        app = launch([app_binary], name="app", extra_env={"DISPLAY": own.name})
        own.wait_window(pid=app.pid, process=app)
        server.wait_report(LOAD, timeout=60)
        assert claim.exists()
        own.pause()
        app.signal(signal.SIGTERM)
        # The exit releases the running-instance claim first, then saves.
        wait_until(lambda: not claim.exists(), 10, "the exit to begin", 0.05)
        assert app.alive(), "the save waits for the X server"
        app.signal(signal.SIGTERM)
        assert app.wait(5) == -signal.SIGTERM, "the second signal ended it"
    finally:
        own.stop()
    assert state_file.read_text() == before, "the save cut short left the file as it was"


# ------------------------------------------------------------------------------------------
# The loss of the display: the X server closes the program's connection, or the Wayland
# compositor goes away (a compositor of this test's own, since it is ended).

# Page calls one after another, eight at a time: the program's loop is hardly ever waiting
# when its connection goes, and reads from it before it waits again.
BUSY_PAGE = """
const call = () => window.__DESKTOP__.core.invoke('plugin:window|inner_size').then(call, call);
for (let i = 0; i < 8; i++) call();
harness.report('busy', true);
"""


@pytest.mark.parametrize("busy", [False, True], ids=["waiting", "busy"])
def test_the_loss_of_the_x11_display_ends_like_quit(velko, server, display, watcher, state_file, busy):
    if busy:
        server.set_script(BUSY_PAGE)
    app, window = velko.start()
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,150,120,1100,760")
    placed = settle(lambda: display.frame_geometry(window))
    if busy:
        server.wait_report("busy")
    display.kill_client(window)
    assert app.wait(15) == 0, app.stderr()
    watcher.wait_no_items()
    main = read_state(state_file.read_text())["main"]
    assert (main["x"], main["y"], main["width"], main["height"]) == (placed.x, placed.y, 1100, 760), \
        "the geometry last reported before the connection went"
    assert not app.descendants()


def test_the_loss_of_the_wayland_display_ends_like_quit(launch, app_binary, server, sandbox,
                                                        artifacts, page, state_file, home):
    compositor = harness.Weston(Path(tempfile.mkdtemp(prefix="compositor-", dir=sandbox.workdir)),
                                sandbox.env(), artifacts)
    try:
        loads = len(server.reports(LOAD))
        app = launch([app_binary], name="app", extra_env=compositor.env(home))
        server.wait_report(LOAD, timeout=60, count=loads + 1)
        assert page.window(maximise=True)["maximized"] == {"value": True}
    finally:
        compositor.stop()
    assert app.wait(15) == 0
    assert read_state(state_file.read_text())["main"]["maximized"] is True
    assert not app.descendants()


# ------------------------------------------------------------------------------------------
# The colour preference

def test_the_theme_follows_the_settings_portal_and_else_gtks_settings(
        velko, page, bus, bus_peer, home):
    settings = home.config / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    bus_peer(settings_portal.__file__, settings_portal.LIGHT, name=settings_portal.NAME)
    velko.start()

    def theme():
        return page.window()["theme"]
    assert wait_until(lambda: theme() == {"value": "light"}, 15, "the portal's light scheme")
    settings_portal.set_color_scheme(bus, settings_portal.DARK)
    assert wait_until(lambda: theme() == {"value": "dark"}, 15, "the portal's change to dark")
    settings_portal.set_color_scheme(bus, settings_portal.LIGHT)
    assert wait_until(lambda: theme() == {"value": "light"}, 15, "the portal's change to light")
    settings_portal.set_color_scheme(bus, settings_portal.NO_PREFERENCE)
    assert wait_until(lambda: theme() == {"value": "dark"}, 15, "GTK's prefer-dark setting")
