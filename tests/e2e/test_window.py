"""The main window of the real program: how it opens, its limits, and what a close request does."""

import time

from harness import BACK_OFFICE_RGB, BACK_OFFICE_URL, SCREEN_SIZE, wait_until
from peers import sni_watcher

LOAD = "load:admin.velko.app/admin"


def test_first_start_shows_the_back_office_centred_in_front(server, start_app, display, screenshot):
    app, window = start_app()

    load = server.wait_report(LOAD, timeout=60)
    assert load["href"] == BACK_OFFICE_URL
    assert display.title(window) == "Velko"
    client = display.geometry(window)
    assert (client.width, client.height) == (1280, 820)
    # Centred on the screen: the client area's centre is off the screen's by less than the frame.
    left, right, top, bottom = display.frame_extents(window)
    assert abs(client.x + client.width / 2 - SCREEN_SIZE[0] / 2) <= max(left, right) + 1
    assert abs(client.y + client.height / 2 - SCREEN_SIZE[1] / 2) <= max(top, bottom) + 1
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")

    display.wait_colour(window, BACK_OFFICE_RGB)
    assert screenshot("first-start").stat().st_size > 10_000
    assert app.alive()

    # The icon at every size up to 256, drawn at each: docks and switchers never scale one up.
    icons = display.icons(window)
    assert [(width, height) for width, height, _ in icons] == [(n, n) for n in (16, 24, 32, 48, 64, 128, 256)]
    for width, height, pixels in icons:
        assert len(pixels) == width * height, width
        assert sum(p >> 24 == 255 for p in pixels) > width * height // 2, width  # the drawing, not a blank


def test_the_client_area_cannot_shrink_below_1024_by_700(server, start_app, display):
    app, window = start_app()
    server.wait_report(LOAD, timeout=60)

    display.resize(window, 600, 400)  # from 1280 x 820: the window manager stops at the minimum
    wait_until(lambda: (display.geometry(window).width, display.geometry(window).height) == (1024, 700),
               10, "the window to shrink to its minimum")

    # Already at the minimum, so nothing may change: a second to let a wrong resize show.
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,-1,-1,800,500")
    time.sleep(1)
    client = display.geometry(window)
    assert (client.width, client.height) == (1024, 700)

    display.resize(window, 1500, 900)  # no maximum
    wait_until(lambda: display.geometry(window).width == 1500, 5, "the window to grow")
    assert display.geometry(window).height == 900


def test_a_close_request_hides_the_window_and_a_second_launch_brings_it_back_unreloaded(
        server, start_app, launch, app_binary, display, bus_peer):
    bus_peer(sni_watcher.__file__, name=sni_watcher.WATCHER_NAME)  # a tray host shows the icon
    app, window = start_app()
    server.wait_report(LOAD, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)
    placed = display.frame_geometry(window)

    display.close(window)
    wait_until(lambda: not display.is_viewable(window), 10, "the window to be hidden")
    time.sleep(1)
    assert app.alive(), "a close request does not end the program"
    assert window in display.windows(pid=app.pid, visible=False), "the window still exists"

    second = launch([app_binary], name="second")
    assert second.wait(30) == 0, "a second launch hands over and ends"
    wait_until(lambda: display.is_viewable(window), 10, "the window to be shown again")
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")
    assert display.frame_geometry(window) == placed, "it comes back where it was"
    display.wait_colour(window, BACK_OFFICE_RGB)
    assert server.load_count(BACK_OFFICE_URL) == 1, "the page was not reloaded"
    assert len(server.reports(LOAD)) == 1


def test_a_second_launch_restores_a_minimised_window_to_the_front(server, start_app, launch,
                                                                  app_binary, display):
    app, window = start_app()
    server.wait_report(LOAD, timeout=60)
    display.minimize(window)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in display.wm_state(window), 10,
               "the window to be minimised")

    assert launch([app_binary], name="second").wait(30) == 0
    wait_until(lambda: display.is_viewable(window), 10, "the window to be restored")
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")
    assert "_NET_WM_STATE_HIDDEN" not in display.wm_state(window)
    assert server.load_count(BACK_OFFICE_URL) == 1
