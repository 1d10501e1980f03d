"""One running instance per user: later launches hand over to it and end with status 0.

A hand-over is brought forward under X11 and under Wayland; the claim and its refusals are the
same whatever the display, and are checked under X11.
"""

import contextlib
import os
import signal
import socket
import struct
import subprocess
import time

import pytest

from harness import BACK_OFFICE_URL, PYTHON, wait_until

IDENTIFIER = "app.velko.desktop"

# Reports the current deep link every 300 ms, and every "deep-link://new-url" event.
DEEP_LINK_PROBE = """
const desktop = window.__DESKTOP__;
desktop.event.listen('deep-link://new-url', (event) => harness.report('new-url', event.payload));
const probe = () => desktop.core.invoke('plugin:deep-link|get_current').then(
  (value) => harness.report('current', value),
  (error) => harness.report('current', {error: String(error)}));
probe();
setInterval(probe, 300);
"""


def in_front(display, wid) -> bool:
    return (display.is_viewable(wid) and "_NET_WM_STATE_HIDDEN" not in display.wm_state(wid)
            and display.active_window() == wid)


def hide(display, wid):
    display.close(wid)
    wait_until(lambda: not display.is_viewable(wid), 10, "the window to hide", 0.1)


def velko_windows(display) -> list[int]:
    return display.windows(name="^Velko$")


def claim_folder(home):
    return home.runtime / IDENTIFIER


@contextlib.contextmanager
def socket_path(home):
    """A path to the running instance's socket short enough for AF_UNIX (sandbox homes are
    deep): through a descriptor of the folder, valid in this process and those it passes it to."""
    folder = os.open(claim_folder(home), os.O_PATH | os.O_DIRECTORY)
    try:
        yield folder, f"/proc/self/fd/{folder}/instance.sock"
    finally:
        os.close(folder)


def hand_over_bytes(strings: list[bytes]) -> bytes:
    return (b"SIH1" + struct.pack(">I", len(strings)) + b"".join(struct.pack(">I", len(s)) for s in strings)
            + b"".join(strings))


def send_raw(path, data: bytes, timeout: float = 5) -> bytes | None:
    """Sends bytes to the running instance's socket; its answer (b"" when it hung up), or None
    when it kept the connection open past the timeout."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(timeout)
        client.connect(str(path))
        try:
            client.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            return client.recv(1)
        except ConnectionResetError:
            return b""
        except socket.timeout:
            return None


@pytest.mark.parametrize("arguments, env", [
    ([], {}),
    (["velko://x"], {}),
    ([], {"DESKTOP_STARTUP_ID": "e2e-launcher-7-velko-desktop-0"}),  # a launcher's activation
], ids=["no-arguments", "deep-link", "activation-token"])
def test_a_second_launch_brings_the_running_window_forward_and_ends(
        arguments, env, watcher, screen, start_on, launch, app_binary, server):
    server.set_script(DEEP_LINK_PROBE)
    first, wid = start_on("velko://first")
    [item] = watcher.wait_items()
    current = server.wait_report("current", timeout=60)
    assert current == ["velko://first"], current
    screen.close(wid)
    wait_until(lambda: not screen.shown(wid), 10, "the window to hide", 0.1)

    started = time.monotonic()
    second = launch([app_binary, *arguments], name="second", extra_env={**env, **(screen.env() or {})})
    assert second.wait(15) == 0
    assert time.monotonic() - started < 10, "the second launch ends within 10 s"
    wait_until(lambda: screen.in_front(wid), 10, "the running window to come forward", 0.1)

    assert len(screen.windows()) == 1, "no second window"
    assert watcher.items() == [item] and watcher.registrations() == 1, "no second tray item"
    seen = len(server.reports("current"))
    wait_until(lambda: len(server.reports("current")) > seen + 2, 10, "fresh deep-link reports")
    assert server.reports("current")[-1] == ["velko://first"], "the current deep link keeps its value"
    assert server.reports("new-url") == []
    assert first.alive() and not second.stderr()


def test_twenty_launches_at_once_leave_exactly_one_running(launch, app_binary, display, watcher):
    launches = [launch([app_binary], name=f"launch-{n}") for n in range(20)]

    def settled():
        running = [p for p in launches if p.alive()]
        return running if len(running) == 1 else None
    # The losers end on their own; on two cores twenty web-view programs start slowly.
    [survivor] = wait_until(settled, 90, "all but one launch to end", 0.2)
    assert [p.returncode for p in launches if p is not survivor] == [0] * 19
    display.wait_window(pid=survivor.pid, timeout=60, process=survivor)
    assert len(watcher.wait_items()) == 1
    time.sleep(1)
    assert survivor.alive() and len(velko_windows(display)) == 1 and len(watcher.items()) == 1


def test_after_the_running_instance_is_killed_the_next_launch_runs(start_app, launch, app_binary,
                                                                   display, home):
    first, wid = start_app()
    assert (claim_folder(home) / "instance.sock").exists()
    first.signal(signal.SIGKILL)
    first.wait(10)
    wait_until(lambda: not velko_windows(display), 15, "the killed instance's window to go")
    assert (claim_folder(home) / "instance.sock").exists(), "a dead instance leaves its socket"

    second, second_wid = start_app()
    time.sleep(2)
    assert second.alive() and velko_windows(display) == [second_wid]

    third = launch([app_binary], name="third")
    assert third.wait(15) == 0, "the new instance receives hand-overs"


def test_a_running_instance_that_does_not_answer_keeps_the_claim(start_app, launch, app_binary,
                                                                  display, watcher):
    first, wid = start_app()
    [item] = watcher.wait_items()
    first.signal(signal.SIGSTOP)  # alive, holding the claim, its loop stopped
    try:
        started = time.monotonic()
        second = launch([app_binary, "velko://x"], name="second")
        assert second.wait(30) == 0
        assert time.monotonic() - started >= 10, "it waited the whole bound for the running one"
        assert second.stderr() == ("another instance is running but did not take this launch "
                                   "within 10 s: its window was not brought forward\n")
    finally:
        first.signal(signal.SIGCONT)
    time.sleep(1)
    assert first.alive() and velko_windows(display) == [wid], "no second window"
    assert watcher.items() == [item], "no second tray item"


def test_a_folder_name_another_user_took_first_is_passed_over(start_app, launch, app_binary,
                                                              display, watcher, home):
    # No private runtime folder: the claim goes to the temporary folder, where another local user
    # made its name first.
    os.chmod(home.runtime, 0o755)
    taken = home.tmp / f"{IDENTIFIER}-{os.geteuid()}"
    taken.mkdir(mode=0o777)
    os.chmod(taken, 0o777)
    os.chown(taken, 65534, 65534)

    first, wid = start_app()
    second = launch([app_binary], name="second")
    assert second.wait(15) == 0, "the second launch found the first one's folder and handed over"
    assert list(taken.iterdir()) == [], "nothing was made in the other user's folder"
    own = home.tmp / f"{IDENTIFIER}-{os.geteuid()}-1"
    info = os.stat(own, follow_symlinks=False)
    assert info.st_uid == os.geteuid() and info.st_mode & 0o777 == 0o700
    time.sleep(1)
    assert first.alive() and velko_windows(display) == [wid]
    assert len(watcher.items()) == 1


def test_the_claim_folder_is_private(start_app, home):
    start_app()
    folder = claim_folder(home)
    info = os.stat(folder, follow_symlinks=False)
    assert oct(info.st_mode & 0o777) == "0o700" and info.st_uid == os.geteuid()


def test_bad_hand_overs_are_refused_without_harm(watcher, start_app, launch, app_binary, display, home):
    app, wid = start_app()
    with socket_path(home) as (_, path):
        refuse_bad_hand_overs(path, launch, app_binary, display, wid)
    assert app.alive()


def refuse_bad_hand_overs(path, launch, app_binary, display, wid):
    assert send_raw(path, b"GET / HTTP/1.1\r\n\r\n") == b"", "malformed: hung up without an answer"
    assert send_raw(path, b"SIH1" + struct.pack(">IIII", 3, 0, 0, 2 << 20)) == b"", "oversized"
    assert send_raw(path, hand_over_bytes([b"/", b"", b"a" * (1 << 20)])) == b"", "oversized"
    assert send_raw(path, hand_over_bytes([b"/", b"", b"/usr/bin/x"]) + b"extra") == b""

    # A sender that stays silent holds up nobody.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent:
        silent.connect(str(path))
        hide(display, wid)
        started = time.monotonic()
        assert launch([app_binary], name="second").wait(15) == 0
        assert time.monotonic() - started < 10
        wait_until(lambda: in_front(display, wid), 10, "the running window to come forward", 0.1)


def run_as_nobody(script: str, pass_fds=()) -> subprocess.CompletedProcess:
    return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           PYTHON, "-c", script], pass_fds=pass_fds, capture_output=True, text=True,
                          timeout=20)


NOBODY_CLIENT = """
import socket, struct, sys
data = b"SIH1" + struct.pack(">IIII", 3, 1, 0, 10) + b"//usr/bin/x"
try:
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.settimeout(5)
    c.connect({path!r})
except PermissionError:
    sys.exit(2)
c.sendall(data)
try:
    sys.exit(0 if c.recv(1) else 1)
except ConnectionResetError:
    sys.exit(1)
except socket.timeout:
    sys.exit(3)
"""


def test_another_users_hand_over_is_refused(watcher, start_app, display, home):
    app, wid = start_app()
    folder = claim_folder(home)
    hide(display, wid)

    with socket_path(home) as (directory, path):
        # The private folder keeps another user out.
        denied = run_as_nobody(NOBODY_CLIENT.format(path=path), pass_fds=(directory,))
        assert denied.returncode == 2, denied.stderr

        # With the folder and the socket opened up (reached through our descriptor, so no other
        # folder changes), the receiver still refuses by the connecting process's user.
        os.chmod(folder, 0o711)
        os.chmod(folder / "instance.sock", 0o777)
        try:
            refused = run_as_nobody(NOBODY_CLIENT.format(path=path), pass_fds=(directory,))
        finally:
            os.chmod(folder, 0o700)
    assert refused.returncode == 1, (refused.returncode, refused.stderr)
    time.sleep(1)
    assert not display.is_viewable(wid), "the refused hand-over did not bring the window back"
    assert app.alive()
