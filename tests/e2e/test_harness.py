"""The harness itself, proven with the bare program of bench/baseline."""

import http.client
import socket
import ssl
import urllib.request

import pytest

from harness import BACK_OFFICE_RGB, BACK_OFFICE_URL, PYTHON


def test_bare_program_shows_the_back_office_over_https(server, launch, baseline_binary,
                                                      display, screenshot):
    program = launch([baseline_binary])

    request = server.wait_request(BACK_OFFICE_URL, timeout=60)
    assert request.scheme == "https"
    assert "AppleWebKit" in request.headers.get("user-agent", "")
    load = server.wait_report("load:admin.velko.app/admin", timeout=60)
    assert load["href"] == BACK_OFFICE_URL

    window = display.wait_window(pid=program.pid, process=program)
    assert display.title(window) == "Velko baseline"
    geometry = display.geometry(window)
    assert (geometry.width, geometry.height) == (1280, 820)
    left, right, top, bottom = display.frame_extents(window)
    assert top > 0, "openbox decorates the window"
    assert display.frame_geometry(window).y == geometry.y - top

    display.wait_colour(window, BACK_OFFICE_RGB)
    assert screenshot("back-office").stat().st_size > 10_000
    assert server.load_count(BACK_OFFICE_URL) == 1

    display.close(window)
    assert program.wait(15) == 0, "a close request ends the bare program"


def test_bare_program_answers_the_bridge_echo(server, launch, baseline_binary):
    launch([baseline_binary, "https://admin.velko.app/bench/echo"])
    echo = server.wait_report("echo", timeout=60)
    assert "error" not in echo, echo
    assert echo["replies"] == echo["sent"]
    assert echo["injected"] is False


def test_hosts_resolve_to_the_stand_in_with_trusted_tls(server):
    for host in ("velko.app", "admin.velko.app", "checkout.stripe.com", "stripe.com",
                 "abc.supabase.co", "velko.app.evil.test", "evil.test"):
        assert socket.gethostbyname(host) == "127.0.0.1", host
    with pytest.raises(OSError):
        socket.gethostbyname("not-in-the-sandbox.example")

    with urllib.request.urlopen("https://checkout.stripe.com/pay", timeout=10) as reply:
        assert b"Stripe checkout" in reply.read()
    with urllib.request.urlopen("https://evil.test/any/path", timeout=10) as reply:
        assert b"Outside site" in reply.read()

    connection = http.client.HTTPSConnection("admin.velko.app", timeout=10,
                                             context=ssl.create_default_context())
    connection.request("GET", "/__redirect?to=https%3A%2F%2Fevil.test%2Fx")
    reply = connection.getresponse()
    assert (reply.status, reply.getheader("Location")) == (302, "https://evil.test/x")
    reply.read()
    connection.request("POST", "/__report/probe", body=b'{"ok": true}')
    assert connection.getresponse().status == 204
    assert server.wait_report("probe", timeout=5) == {"ok": True}
    assert server.load_count("https://evil.test/any/path") == 1


def test_default_handler_is_the_recorder(launch, recorder):
    assert launch(["gio", "open", "https://example.test/page?q=1"]).wait(30) == 0
    assert recorder.wait_calls(1) == ["https://example.test/page?q=1"]

    launch_default = ("import sys; from gi.repository import Gio; "
                      "Gio.AppInfo.launch_default_for_uri(sys.argv[1], None)")
    assert launch([PYTHON, "-c", launch_default, "mailto:support@velko.app"]).wait(30) == 0
    assert recorder.wait_calls(2)[1] == "mailto:support@velko.app"


def test_notifications_reach_the_session_bus_daemon(launch, notification_daemon):
    assert launch(["notify-send", "--app-name=probe", "Hello", "World"]).wait(30) == 0
    [notification] = notification_daemon.wait_notifications(1)
    assert (notification["app_name"], notification["summary"], notification["body"]) == \
        ("probe", "Hello", "World")
