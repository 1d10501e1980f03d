"""The main window of the real program: how it opens, its limits, and what a close request does.

Under Wayland the compositor places windows, keeps their positions and focus to itself, and
no other client can move, resize or minimise one: what is checked there is what the program
asks of the compositor (seen by the relay it reaches weston through), what its page is told,
and what a close request does.
"""

import time

from harness import BACK_OFFICE_RGB, BACK_OFFICE_URL, SCREEN_SIZE, wait_until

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


def test_under_wayland_the_window_opens_with_its_title_application_id_size_and_minimum(
        server, start_under, page):
    app, relay = start_under("wayland")
    assert server.reports(LOAD)[0]["href"] == BACK_OFFICE_URL
    [toplevel] = relay.toplevels()
    assert (toplevel.title, toplevel.app_id) == ("Velko", "app.velko.desktop")
    answer = page.window()
    assert answer["size"] == {"value": {"width": 1280, "height": 820}}
    assert answer["position"] == {"error": "window positions is not supported on this platform"}
    # The compositor keeps the window at least this big: the client area's minimum, with the
    # title bar the program draws itself.
    width, height = toplevel.min_size
    assert width == 1024 and 700 < height < 800, toplevel.min_size
    assert app.alive()


# Under X11 only: under Wayland no other client can resize a window (the minimum the window
# asks of the compositor is checked above).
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
        server, screen, start_on, launch, app_binary, display, watcher, page):
    app, window = start_on()  # with a tray host showing the icon
    if not screen.places_windows:
        display.wait_colour(window, BACK_OFFICE_RGB)
        placed = display.frame_geometry(window)

    screen.close(window)
    wait_until(lambda: not screen.shown(window), 10, "the window to be hidden")
    assert page.window()["visible"] == {"value": False}, "the window still exists, hidden"
    assert app.alive(), "a close request does not end the program"

    second = launch([app_binary], name="second", extra_env=screen.env())
    assert second.wait(30) == 0, "a second launch hands over and ends"
    wait_until(lambda: screen.in_front(window), 10, "the window to be shown again, in front")
    assert page.window()["visible"] == {"value": True}
    if not screen.places_windows:
        assert display.frame_geometry(window) == placed, "it comes back where it was"
        display.wait_colour(window, BACK_OFFICE_RGB)
    assert server.load_count(BACK_OFFICE_URL) == 1, "the page was not reloaded"
    assert len(server.reports(LOAD)) == 1


# Under X11 only: under Wayland no other client can minimise a window.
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
