"""The tray icon: a StatusNotifierItem seen through a stand-in StatusNotifierWatcher."""

import json
import time

import pytest

from harness import BACK_OFFICE_URL, wait_until
from peers import sni_watcher


def in_front(display, wid) -> bool:
    return (display.is_viewable(wid) and "_NET_WM_STATE_HIDDEN" not in display.wm_state(wid)
            and display.active_window() == wid)


def wait_in_front(display, wid, what="the window to come forward"):
    wait_until(lambda: in_front(display, wid), 10, what, 0.1)


def hide(display, wid):
    """A close request, which the application turns into hiding the window in the tray."""
    display.close(wid)
    wait_until(lambda: not display.is_viewable(wid), 10, "the window to hide", 0.1)


def minimise(display, wid):
    display.minimize(wid)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in display.wm_state(wid), 10, "the window to minimise", 0.1)


def page_loaded_once(server):
    wait_until(lambda: server.load_count(BACK_OFFICE_URL) >= 1, 60, "the back office to load", 0.1)
    return server.load_count(BACK_OFFICE_URL)


def test_the_item_shows_tooltip_icon_and_a_two_item_menu(watcher, start_app):
    app, _ = start_app()
    [item] = watcher.wait_items()
    properties = watcher.properties(item)
    assert properties["Id"] == "main"
    assert properties["Category"] == "ApplicationStatus"
    assert properties["Status"] == "Active"
    assert properties["ToolTip"][2] == "Velko"
    assert properties["ItemIsMenu"] is False, "a left click activates instead of opening the menu"
    [(width, height, argb)] = properties["IconPixmap"]
    assert (width, height) == (32, 32) and len(argb) == 32 * 32 * 4
    assert any(argb[i] for i in range(0, len(argb), 4)), "the icon is not fully transparent"

    entries = watcher.menu_layout(item)
    assert [e["label"] for e in entries] == ["Open Velko", "Quit Velko"]
    for entry in entries:
        assert entry.get("enabled", True) and entry.get("visible", True)
        assert entry.get("type", "standard") == "standard"
        assert not {"shortcut", "toggle-type", "children-display", "icon-name"} & entry.keys()
    assert app.alive()


def test_a_left_click_brings_the_hidden_or_minimised_window_forward(watcher, start_app, display,
                                                                    server):
    app, wid = start_app()
    [item] = watcher.wait_items()
    loads = page_loaded_once(server)

    hide(display, wid)
    watcher.call(item, "Activate")
    wait_in_front(display, wid)

    minimise(display, wid)
    watcher.call(item, "Activate")
    wait_in_front(display, wid, "the minimised window to come forward")

    # A double click reaches us as two activations: the same as one, and nothing more.
    hide(display, wid)
    watcher.call(item, "Activate")
    watcher.call(item, "Activate")
    wait_in_front(display, wid)
    time.sleep(1)
    assert display.windows(pid=app.pid) == [wid], "no menu or other window opened"
    assert server.load_count(BACK_OFFICE_URL) == loads, "the page was not reloaded"


def test_middle_and_right_clicks_leave_the_window_alone(watcher, start_app, display):
    app, wid = start_app()
    [item] = watcher.wait_items()
    hide(display, wid)
    watcher.call(item, "SecondaryActivate")
    watcher.call(item, "ContextMenu")  # the host opens the menu itself
    time.sleep(1.5)
    assert not display.is_viewable(wid)
    assert app.alive()


def test_open_brings_the_same_window_back_without_reloading(watcher, start_app, display, server):
    app, wid = start_app()
    [item] = watcher.wait_items()
    loads = page_loaded_once(server)

    for put_away in (hide, minimise):
        put_away(display, wid)
        watcher.click_menu(item, "Open Velko")
        wait_in_front(display, wid)
    time.sleep(0.5)
    assert server.load_count(BACK_OFFICE_URL) == loads
    assert app.alive()


def test_quit_ends_with_status_zero_while_hidden_and_the_item_leaves(watcher, start_app, display,
                                                                     bus, home):
    app, wid = start_app()
    [item] = watcher.wait_items()
    hide(display, wid)
    watcher.click_menu(item, "Quit Velko")
    assert app.wait(15) == 0
    watcher.wait_no_items()
    assert not bus.has_owner(item[0])
    assert (home.config / "app.velko.desktop" / ".window-state.json").is_file()


def test_the_item_registers_with_a_watcher_that_comes_later(start_app, bus, bus_peer):
    app, _ = start_app()
    assert not bus.has_owner(sni_watcher.WATCHER_NAME)
    time.sleep(0.5)
    later = sni_watcher.TrayWatcher(bus, bus_peer(sni_watcher.__file__, name=sni_watcher.WATCHER_NAME))
    [item] = later.wait_items()
    assert later.properties(item)["ToolTip"][2] == "Velko"

    # A watcher that restarts hears from the item again.
    later.process.end()
    again = sni_watcher.TrayWatcher(bus, bus_peer(sni_watcher.__file__, name=sni_watcher.WATCHER_NAME))
    assert again.wait_items() == [item]
    assert app.alive()


# ------------------------------------------------------------------------------------------
# No tray host: the icon cannot be seen, so a close request quits instead of hiding.

def start_watcher(bus, bus_peer, host: bool = True):
    process = bus_peer(sni_watcher.__file__, *([] if host else ["--no-host"]),
                       name=sni_watcher.WATCHER_NAME)
    return sni_watcher.TrayWatcher(bus, process)


@pytest.mark.parametrize("tray", ["no watcher", "watcher without a host", "host that leaves"])
def test_without_a_tray_host_a_close_request_quits_and_saves_the_window_state(
        tray, screen, start_on, display, bus, bus_peer, state_file):
    watcher = None if tray == "no watcher" else start_watcher(bus, bus_peer, host=tray == "host that leaves")
    app, wid = start_on()
    if tray == "host that leaves":
        [item] = watcher.wait_items()
        screen.close(wid)  # with the host, a close hides
        wait_until(lambda: not screen.shown(wid), 10, "the window to hide", 0.1)
        watcher.call(item, "Activate")
        wait_until(lambda: screen.in_front(wid), 10, "the window to come forward", 0.1)
        watcher.set_host(False)
    if not screen.places_windows:
        placed = display.frame_geometry(wid)
        display.move(wid, placed.x + 40, placed.y + 30)
        frame = wait_until(lambda: (lambda f: f if f != placed else None)(display.frame_geometry(wid)),
                           10, "the window to move", 0.1)

    screen.close(wid)
    assert app.wait(15) == 0
    main = json.loads(state_file.read_text())["main"]
    if screen.places_windows:  # the compositor keeps the position: none is invented
        assert (main["x"], main["y"], main["width"], main["height"]) == (0, 0, 1280, 820), \
            "saved as on Quit Velko"
    else:
        assert (main["x"], main["y"]) == (frame.x, frame.y), "saved as on Quit Velko"
    if watcher:
        watcher.wait_no_items()


def test_a_host_that_comes_makes_a_close_hide_again(start_app, display, bus, bus_peer):
    watcher = start_watcher(bus, bus_peer, host=False)
    app, wid = start_app()
    [item] = watcher.wait_items()  # the icon registers, and waits for a host to show it
    watcher.set_host(True)
    hide(display, wid)
    time.sleep(1)
    assert app.alive()
    watcher.call(item, "Activate")
    wait_in_front(display, wid)
