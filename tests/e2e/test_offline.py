"""When the back office cannot be reached: the fallback page, and a retry when the window opens.

The stand-in back office is taken down (nothing listens: connections are refused), its name
taken out of the hosts file, or made to present a certificate nobody trusts; then brought back.
"""

import time

import pytest

from harness import BACK_OFFICE_RGB, BACK_OFFICE_URL, make_certificates, run, wait_until
from test_local_origin import NAVY, PALE, Picture, close_to

LOAD = "load:admin.velko.app/admin"


@pytest.fixture
def offline(server):
    """The back office down for the test's start; `offline.up()` brings it back. It is up
    again, with its own certificate, whatever the test does."""

    class Offline:
        @staticmethod
        def up(certificates=None):
            if server.listening:
                server.stop()
            server.start(certificates)

    server.stop()
    yield Offline
    if server.listening:
        server.stop()
    server.start()


def assert_fallback_shown(display, window, screenshot, name):
    display.wait_colour(window, NAVY, tolerance=3)
    assert display.title(window) == "Velko"
    picture = Picture(screenshot(name, window))
    for corner in ((2, 2), (picture.width - 3, 2), (2, picture.height - 3),
                   (picture.width - 3, picture.height - 3)):
        assert close_to(picture.at(*corner), NAVY), corner
    left, top, right, bottom = picture.bounds_not(NAVY)
    assert abs((left + right) / 2 - picture.width / 2) <= 8, "the notice is centred across"
    assert abs((top + bottom) / 2 - picture.height / 2) <= 8, "the notice is centred down"
    text = [picture.at(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1, 2)]
    assert any(close_to(colour, PALE, 8) for colour in text), "the text is pale blue-white"


def hide(display, window):
    """A close request, which hides the window while a tray host shows the icon (the `watcher`)."""
    display.close(window)
    wait_until(lambda: not display.is_viewable(window), 10, "the window to hide", 0.1)


def test_a_second_launch_loads_the_back_office_once_it_is_up(offline, server, watcher, start_app, launch,
                                                             app_binary, display, screenshot):
    app, window = start_app()
    assert_fallback_shown(display, window, screenshot, "fallback")

    offline.up()
    hide(display, window)
    assert launch([app_binary], name="second").wait(30) == 0
    server.wait_report(LOAD, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)
    assert display.is_viewable(window)
    assert server.load_count(BACK_OFFICE_URL) == 1

    # Reachable now: opening the window again leaves the page alone.
    assert launch([app_binary], name="third").wait(30) == 0
    display.wait_colour(window, BACK_OFFICE_RGB)
    assert server.load_count(BACK_OFFICE_URL) == 1
    assert app.alive()


@pytest.mark.parametrize("how", ["open item", "left click"])
def test_the_tray_brings_the_window_back_and_tries_again(how, offline, server, watcher, start_app,
                                                         display, screenshot):
    app, window = start_app()
    [item] = watcher.wait_items()
    assert_fallback_shown(display, window, screenshot, "fallback")
    hide(display, window)

    offline.up()
    if how == "open item":
        watcher.click_menu(item, "Open Velko")
    else:
        watcher.call(item, "Activate")
    wait_until(lambda: display.is_viewable(window), 10, "the window to come back", 0.1)
    server.wait_report(LOAD, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)
    assert server.load_count(BACK_OFFICE_URL) == 1


@pytest.fixture
def default_route():
    """Adds a default route (through loopback), which the system reports as the network coming
    up; taken away again at the end."""
    def add():
        run(["ip", "route", "add", "default", "dev", "lo"])
    yield add
    run(["ip", "route", "del", "default", "dev", "lo"], check=False)


def test_the_network_coming_up_tries_again_even_while_the_window_is_hidden(
        offline, server, watcher, default_route, start_app, display, screenshot):
    app, window = start_app()
    assert_fallback_shown(display, window, screenshot, "fallback")
    hide(display, window)

    offline.up()
    default_route()
    server.wait_report(LOAD, timeout=60)
    assert not display.is_viewable(window), "the window stays hidden"
    assert server.load_count(BACK_OFFICE_URL) == 1


def test_a_host_that_does_not_resolve_shows_the_fallback_page(sandbox, server, start_app, launch,
                                                              app_binary, display, screenshot):
    with sandbox.unresolved("admin.velko.app"):
        app, window = start_app()
        assert_fallback_shown(display, window, screenshot, "fallback")
        assert server.requests() == []

    assert launch([app_binary], name="second").wait(30) == 0
    server.wait_report(LOAD, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)


def test_an_untrusted_certificate_shows_the_fallback_page_and_is_never_bypassed(
        offline, server, sandbox, start_app, launch, app_binary, display, screenshot):
    offline.up(make_certificates(sandbox.workdir / "untrusted-tls"))
    app, window = start_app()
    assert_fallback_shown(display, window, screenshot, "fallback")
    wait_until(lambda: "admin.velko.app" in app.stderr(), 10, "the certificate error on stderr")
    [line] = [line for line in app.stderr().splitlines() if "certificate" in line]
    assert "admin.velko.app" in line and "not signed by a trusted authority" in line

    # Opening the window again tries again, and is refused again: no request ever reaches us.
    refused = server.refused_handshakes
    assert refused >= 1
    assert launch([app_binary], name="second").wait(30) == 0
    server.wait_refused_handshakes(refused + 1, timeout=30)
    display.wait_colour(window, NAVY, tolerance=3)
    assert server.requests(BACK_OFFICE_URL) == []

    offline.up()
    assert launch([app_binary], name="third").wait(30) == 0
    server.wait_report(LOAD, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)


# A page that starts a navigation, then checks that it is still the page shown.
STAYS = """
%s
setTimeout(() => harness.report('still-here', location.href), 1500);
"""


@pytest.mark.parametrize("navigation", [
    "location.href = 'https://evil.test/refused';",
    # The first navigation is cancelled by the second, which is refused in turn.
    "location.href = '/slow'; setTimeout(() => { location.href = 'https://evil.test/newer'; }, 300);",
], ids=["refused", "cancelled by a newer one"])
def test_a_cancelled_load_keeps_the_page(navigation, server, start_app, display, recorder):
    server.set_script(STAYS % navigation)
    server.route("https://admin.velko.app/slow", lambda _request: time.sleep(5) or "slow")
    app, window = start_app()
    server.wait_report(LOAD, timeout=60)
    recorder.wait_calls(1)
    assert server.wait_report("still-here", timeout=30) == BACK_OFFICE_URL
    display.wait_colour(window, BACK_OFFICE_RGB)


@pytest.mark.parametrize("status", [404, 502])
def test_an_http_error_answer_is_shown_as_it_came(status, server, start_app, display):
    server.serve(BACK_OFFICE_URL, "<!doctype html><style>html{background:rgb(200,30,40)}</style>"
                 "<h1>Bad gateway</h1>", status=status)
    app, window = start_app()
    display.wait_colour(window, (200, 30, 40))
    assert server.load_count(BACK_OFFICE_URL) == 1


# The back office with a third-party frame over its top left corner. The frame tries, on its own,
# to move the page to another address of the product (which WebKit allows a frame of another site
# without a click, the target being of the page's own site); a click on it moves the page to a
# subdomain of the product that cannot be reached.
TRAPPED = r"""
const frame = Object.assign(document.createElement('iframe'), {src: 'https://outside.test/widget'});
frame.style.cssText = 'position: fixed; left: 0; top: 0; width: 400px; height: 300px; border: 0';
document.body.append(frame);
"""
WIDGET = r"""
if (window !== window.top) {
  const button = document.createElement('button');
  button.style.cssText = 'position: fixed; left: 0; top: 0; width: 400px; height: 300px';
  button.onclick = () => { top.location = 'https://dead.velko.app/admin'; };
  document.body.append(button);
  top.location = 'https://x.velko.app/trap';
  harness.report('tried', null);
}
"""


def test_a_frame_cannot_move_the_page_on_its_own_and_a_dead_address_gives_way_to_the_back_office(
        server, start_app, launch, app_binary, display, screenshot):
    server.set_script(TRAPPED)
    server.set_script(WIDGET, host="outside.test")
    app, window = start_app()
    server.wait_report("tried", timeout=60)
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")

    # The user's click does move the page, to an address that cannot be reached.
    client = display.geometry(window)
    display.run("xdotool", "mousemove", str(client.x + 200), str(client.y + 150), "click", "1")
    assert_fallback_shown(display, window, screenshot, "fallback")
    assert not server.requests("https://x.velko.app/trap"), "the frame moved the page on its own"

    # Opening the window again retries that address; it fails again, and the back office returns.
    assert launch([app_binary], name="second").wait(30) == 0
    server.wait_report(LOAD, count=2, timeout=60)
    display.wait_colour(window, BACK_OFFICE_RGB)
    assert server.load_count(BACK_OFFICE_URL) == 2
