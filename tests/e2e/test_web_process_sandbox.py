"""Web processes run in WebKit's bubblewrap sandbox: a mount namespace of their own, in which the
user's files are not there (the window-state file is the one checked), while the page still
loads, calls the bridge and gets its answer."""

import json
import os
from pathlib import Path

from harness import wait_until

STATE_DIR = "app.velko.desktop"
STATE_FILE = ".window-state.json"


def descendants(pid: int) -> list[int]:
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        for task in Path(f"/proc/{parent}/task").glob("*"):
            try:
                children = [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                continue
            found += children
            queue += children
    return found


def web_processes(ui_pid: int) -> list[int]:
    def named(pid):
        try:
            return Path(f"/proc/{pid}/comm").read_text().strip().startswith("WebKitWebProces")
        except OSError:
            return False
    return [pid for pid in descendants(ui_pid) if named(pid)]


def test_the_web_process_has_its_own_mounts_without_the_users_files(server, start_app, home):
    state = home.config / STATE_DIR / STATE_FILE
    state.parent.mkdir(parents=True, exist_ok=True)
    state.write_text(json.dumps({"main": {"width": 900, "height": 700, "x": 40, "y": 30, "prev_x": 40,
                                          "prev_y": 30, "maximized": False, "visible": True,
                                          "decorated": True, "fullscreen": False}}))
    server.set_script("""
window.__DESKTOP__.app.getName().then((name) => harness.report('called', {name}),
                                      (e) => harness.report('called', {error: String(e)}));
""")
    app, _ = start_app()
    # The page ran in the web process, and its call went through the bridge and back.
    assert server.wait_report("called", timeout=60) == {"name": "Velko"}

    web = wait_until(lambda: web_processes(app.pid), 10, "the web process")
    ui_mounts = os.readlink(f"/proc/{app.pid}/ns/mnt")
    for pid in web:
        assert os.readlink(f"/proc/{pid}/ns/mnt") != ui_mounts, f"web process {pid} shares the UI's mounts"
        # What the web process sees at the paths of the user's files: neither the state file
        # nor the folders that lead to it (the temporary home holds nothing else it needs).
        seen = Path(f"/proc/{pid}/root")
        assert not (seen / str(state).lstrip("/")).exists()
        assert not (seen / str(state.parent).lstrip("/")).exists()
        assert not (seen / str(home.config).lstrip("/")).exists()
    # The UI process does see it (so the check above looks at the right place).
    assert (Path(f"/proc/{app.pid}/root") / str(state).lstrip("/")).is_file()
