"""The harness itself, proven with the bare program of bench/baseline."""

import http.client
import os
import shutil
import signal
import socket
import ssl
import tempfile
import urllib.request
from pathlib import Path

import pytest

import harness
from harness import BACK_OFFICE_RGB, BACK_OFFICE_URL, PYTHON, wait_until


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


# A program that says what it sees of /tmp, then waits: run in a sandbox of its own, started
# from a checkout under /tmp (as a clone there would be), inside this sandbox's private /tmp.
PROBE = """#!/bin/sh
echo "tmp $(ls -A /tmp | tr '\\n' ' ')"
echo "sockets $(ls -A /tmp/.X11-unix | tr '\\n' ' ')"
echo "display $DISPLAY"
exec sleep "$1"
"""


@pytest.fixture
def checkout_under_tmp():
    folder = Path(tempfile.mkdtemp(prefix="checkout-", dir="/tmp"))
    probe = folder / "probe.sh"
    probe.write_text(PROBE)
    probe.chmod(0o755)
    yield folder, probe
    shutil.rmtree(folder)


def nested_sandbox(launch, folder: Path, probe: Path, seconds: int):
    return launch([PYTHON, Path(harness.__file__).resolve(), "run", "--", probe, seconds],
                  name="nested-harness", cwd=folder)


def test_a_sandbox_started_under_tmp_has_x_sockets_and_lock_files_of_its_own(
        launch, checkout_under_tmp):
    folder, probe = checkout_under_tmp
    nested = nested_sandbox(launch, folder, probe, 0)
    assert nested.wait(60) == 0, nested.stderr()
    seen = dict(line.split(" ", 1) for line in nested.stdout().splitlines())
    number = seen["display"].strip().lstrip(":")
    assert seen["sockets"].split() == [f"X{number}"], "this display's socket, and no other"
    # Its /tmp holds its own working folder, the checkout bound back in, and its X server's
    # files (Xvfb makes no lock file when it picks its display itself): nothing of this sandbox's.
    tmp = seen["tmp"].split()
    workdirs = [e for e in tmp if e.startswith("velko-e2e-")]
    assert len(workdirs) == 1 and not (Path("/tmp") / workdirs[0]).exists(), tmp
    assert sorted(set(tmp) - {workdirs[0], f".X{number}-lock"}) == [".X11-unix", folder.name]


def test_a_killed_sandbox_leaves_no_folder_and_no_process_behind(launch, checkout_under_tmp):
    folder, probe = checkout_under_tmp
    before = sorted(os.listdir("/tmp"))
    nested = nested_sandbox(launch, folder, probe, 600)
    wait_until(lambda: "display" in nested.stdout(), 60, "the program in the nested sandbox")
    tree = nested.descendants()
    assert len(tree) >= 3  # unshare, the sandbox's first process, the harness in it, ...
    nested.signal(signal.SIGKILL)  # as a time-out kills a run: nothing of it can clean up
    nested.wait(10)
    # The orphans end with their sandbox, and this sandbox's first process reaps them.
    wait_until(lambda: not [pid for pid in tree if Path(f"/proc/{pid}").exists()], 30,
               "every process of the killed sandbox to be gone")
    assert sorted(os.listdir("/tmp")) == before


def test_a_record_still_being_written_is_not_read(launch, recorder):
    # A peer stopped half-way through its second record, as a reader may find it.
    recorder.log.write_text('["https://a.test/"]\n["https://b.test/' + "x" * 100_000)
    assert recorder.calls() == ["https://a.test/"]
    writer = launch(["sh", "-c", 'printf "whole\\npart" >&2; exec sleep 600'], name="writer")
    wait_until(lambda: writer.stderr(), 30, "the writer's first line")
    assert writer.stderr() == "whole\n"
    writer.end()
    assert writer.stderr() == "whole\npart", "once it has ended, all of it"
