"""Window-state persistence: the main window reopens with the geometry and state it had.

The application quits from the tray menu's "Quit Velko", reached through the stand-in
StatusNotifierWatcher (peers/sni_watcher.py). The state file is
$XDG_CONFIG_HOME/app.velko.desktop/.window-state.json.

Under Wayland the compositor keeps window positions to itself and no other client can move or
resize a window: there the size, the maximised and fullscreen states are saved and restored,
and the position is left as the file had it (an X11 run's, or 0, 0), never invented. Moving
and resizing from outside, and the saved position, are checked under X11.
"""

import json
import os
import signal
import time

from harness import wait_until

LOAD = "load:admin.velko.app/admin"
FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y",
          "maximized", "visible", "decorated", "fullscreen"]
MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


# ------------------------------------------------------------------------------------------
# The file, read as strictly as the application reads it

def read_state(text: str) -> dict:
    """The records of a state file; AssertionError for anything the application would refuse."""
    def members(pairs):
        names = [name for name, _ in pairs]
        assert len(names) == len(set(names)), f"a member given twice: {names}"
        return dict(pairs)

    def no_fraction(number):
        raise AssertionError(f"a fraction: {number}")

    data = json.loads(text, object_pairs_hook=members, parse_float=no_fraction,
                      parse_constant=no_fraction)
    assert isinstance(data, dict), "the top level is an object"
    records = {}
    for label, record in data.items():
        if isinstance(record, list):
            assert len(record) == len(FIELDS), f"{label}: ten values"
            record = dict(zip(FIELDS, record))
        assert isinstance(record, dict), f"{label}: an object or an array"
        assert set(FIELDS) <= record.keys(), f"{label}: missing {set(FIELDS) - record.keys()}"
        for name in FIELDS[:2]:
            value = record[name]
            assert type(value) is int and 0 <= value <= 2**32 - 1, f"{label}.{name} = {value!r}"
        for name in FIELDS[2:6]:
            value = record[name]
            assert type(value) is int and -2**31 <= value < 2**31, f"{label}.{name} = {value!r}"
        for name in FIELDS[6:]:
            assert type(record[name]) is bool, f"{label}.{name} = {record[name]!r}"
        records[label] = {name: record[name] for name in FIELDS}
    return records


def written_form(records: dict) -> str:
    """The bytes the application writes for these records."""
    if not records:
        return "{}"
    blocks = []
    for label, record in records.items():
        lines = ",\n".join(f"    \"{name}\": {json.dumps(record[name])}" for name in FIELDS)
        blocks.append(f"  {json.dumps(label, ensure_ascii=False)}: {{\n{lines}\n  }}")
    return "{\n" + ",\n".join(blocks) + "\n}"


def record_of(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True,
              decorated=True, fullscreen=False) -> dict:
    return dict(zip(FIELDS, [width, height, x, y, prev_x, prev_y, maximized, visible,
                             decorated, fullscreen]))


# ------------------------------------------------------------------------------------------
# Helpers

def settle(read, timeout=5, what="the window to settle"):
    """Waits until read() gives the same value twice, 0.3 s apart, and returns it."""
    previous = [read()]

    def steady():
        time.sleep(0.3)
        now = read()
        same, previous[0] = now == previous[0], now
        return same and now
    return wait_until(steady, timeout, what, 0)


# ------------------------------------------------------------------------------------------
# Tests

def test_the_first_run_opens_as_built_in_and_quitting_writes_the_main_record(
        velko, screen, page, display, state_file):
    assert not state_file.exists()
    app, window = velko.start(kind=screen.kind)
    assert page.window()["size"] == {"value": {"width": 1280, "height": 820}}
    if not screen.places_windows:
        frame = display.frame_geometry(window)
    velko.quit(app)

    text = state_file.read_text()
    records = read_state(text)
    assert list(records) == ["main"]
    main = records["main"]
    assert (main["width"], main["height"]) == (1280, 820)
    if screen.places_windows:
        assert (main["x"], main["y"]) == (0, 0), "no position invented"
    else:
        assert (main["x"], main["y"]) == (frame.x, frame.y), "the outer position, frame included"
    assert main["visible"] and main["decorated"]
    assert not main["maximized"] and not main["fullscreen"]
    assert text == written_form(records), "two-space indentation, no newline at the end"


def test_under_wayland_size_and_maximised_state_are_kept_and_the_position_is_left_as_it_was(
        velko, page, state_file):
    from_x11 = record_of(1100, 750, 140, 90, 20, 30)
    state_file.parent.mkdir(parents=True)
    state_file.write_text(written_form({"main": from_x11}))

    app, _ = velko.start(kind="wayland")
    opened = page.window()
    assert opened["size"] == {"value": {"width": 1100, "height": 750}}, "the size is restored"
    assert opened["maximized"] == {"value": False}
    assert opened["position"] == {"error": "window positions is not supported on this platform"}
    assert opened["monitor"]["value"]["size"] == {"width": 1600, "height": 1000}, \
        "the compositor tells the monitor"
    assert page.window(maximise=True)["maximized"] == {"value": True}
    velko.quit(app)

    assert read_state(state_file.read_text()) == {"main": {**from_x11, "maximized": True}}, \
        "the size before maximising, maximised, and the position the X11 run wrote"

    app, _ = velko.start(kind="wayland")
    wait_until(lambda: page.window()["maximized"] == {"value": True}, 15, "the next start to be maximised")
    assert page.window(maximise=True)["size"] == {"value": {"width": 1100, "height": 750}}, \
        "un-maximised, it has the size it had before"
    velko.quit(app)
    assert read_state(state_file.read_text()) == {"main": from_x11}


# Under X11 only: under Wayland no other client can move, resize or maximise a window, nor see
# where it is (maximising from the page is checked above).
def test_a_moved_and_resized_window_reopens_with_that_size_and_position(
        velko, display, state_file):
    app, window = velko.start()
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,150,120,1100,760")
    placed = settle(lambda: display.geometry(window))
    assert (placed.width, placed.height) == (1100, 760)
    velko.quit(app)
    assert (read_state(state_file.read_text())["main"]["width"]) == 1100

    app, window = velko.start()
    assert settle(lambda: display.geometry(window)) == placed
    velko.quit(app)


def test_a_maximised_window_reopens_maximised_over_its_normal_geometry(
        velko, display, state_file):
    app, window = velko.start()
    display.run("wmctrl", "-i", "-r", hex(window), "-e", "0,200,100,1050,720")
    normal = settle(lambda: display.geometry(window))
    normal_frame = display.frame_geometry(window)
    display.run("wmctrl", "-i", "-r", hex(window), "-b", "add,maximized_vert,maximized_horz")
    wait_until(lambda: MAXIMISED <= display.wm_state(window), 10, "the window to maximise")
    settle(lambda: display.geometry(window))
    velko.quit(app)

    main = read_state(state_file.read_text())["main"]
    assert main["maximized"]
    assert (main["width"], main["height"]) == (normal.width, normal.height), "the normal size"
    assert (main["prev_x"], main["prev_y"]) == (normal_frame.x, normal_frame.y), \
        "the last normal position"

    app, window = velko.start()
    wait_until(lambda: MAXIMISED <= display.wm_state(window), 10, "the window to open maximised")
    display.run("wmctrl", "-i", "-r", hex(window), "-b", "remove,maximized_vert,maximized_horz")
    wait_until(lambda: not MAXIMISED & display.wm_state(window), 10, "the window to un-maximise")
    assert settle(lambda: display.geometry(window)) == normal
    velko.quit(app)


def test_a_file_whose_main_record_lacks_a_field_is_ignored_and_rewritten(
        velko, screen, page, state_file):
    lacking = record_of(1040, 710, 10, 10)
    del lacking["fullscreen"]
    state_file.parent.mkdir(parents=True)
    state_file.write_text(json.dumps({"main": lacking, "other": record_of(1, 2, 3, 4)}))

    app, _ = velko.start(kind=screen.kind)
    assert page.window()["size"] == {"value": {"width": 1280, "height": 820}}, "the built-in size"
    velko.quit(app)

    records = read_state(state_file.read_text())
    assert list(records) == ["main"], "every other label is dropped with the refused file"
    assert (records["main"]["width"], records["main"]["height"]) == (1280, 820)


PAGE_COMMANDS = """
(async () => {
  const invoke = (command, args) =>
    window.__DESKTOP__.core.invoke('plugin:window-state|' + command, args).then(
      (value) => ({value: value === undefined ? null : value}),
      (error) => ({error: String(error)}));
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  harness.report('filename', await invoke('filename'));
  harness.report('flags64', await invoke('save_window_state', {flags: 64}));
  harness.report('unknown', await invoke('restore_state', {label: 'nope', flags: 63}));
  harness.report('restore', await invoke('restore_state', {label: 'main', flags: 55}));
  // Once the test has looked at the file: a save with every flag four times a second.
  while ((await (await fetch('/window-state-go')).text()) !== 'go') await sleep(100);
  for (;;) {
    harness.report('flags63', await invoke('save_window_state', {flags: 63}));
    await sleep(250);
  }
})();
"""


def test_the_page_commands(velko, server, screen, state_file):
    before = written_form({"main": record_of(1100, 750, 100, 80)})
    state_file.parent.mkdir(parents=True)
    state_file.write_text(before)
    server.set_script(PAGE_COMMANDS)
    go = []
    server.route("https://admin.velko.app/window-state-go",
                 lambda _request: "go" if go else "wait")
    app, window = velko.start(kind=screen.kind)

    assert server.wait_report("filename") == {"value": ".window-state.json"}
    assert server.wait_report("flags64") == {"error": "Invalid state flags bits: 64"}
    assert server.wait_report("unknown") == {"error": "Couldn't find window with label: nope"}
    assert server.wait_report("restore") == {"value": None}
    assert state_file.read_text() == before, "a refused save leaves the file untouched"

    go.append(True)
    assert server.wait_report("flags63") == {"value": None}
    assert read_state(state_file.read_text())["main"]["visible"] is True
    screen.close(window)  # hides it; the page goes on saving
    wait_until(lambda: not screen.shown(window), 10, "the window to hide")
    wait_until(lambda: read_state(state_file.read_text())["main"]["visible"] is False, 15,
               "a page save to record the window as hidden")
    velko.quit(app)


SAVE_STREAM = """
(async () => {
  let saves = 0;
  setInterval(() => harness.report('saves', saves), 200);
  for (;;) {
    await window.__DESKTOP__.core.invoke('plugin:window-state|save_window_state', {flags: 63});
    saves++;
  }
})();
"""


def test_killing_the_process_during_page_saves_never_leaves_a_refused_file(
        velko, server, screen, display, state_file):
    server.set_script(SAVE_STREAM)
    for run in range(4):
        app, window = velko.start(kind=screen.kind)
        reported = len(server.reports("saves"))
        wait_until(lambda: len(server.reports("saves")) > reported
                   and server.reports("saves")[-1] >= 20, 30, "a stream of saves")
        if run % 2 and not screen.places_windows:  # saves while the window moves and resizes too
            display.run("wmctrl", "-i", "-r", hex(window), "-e", f"0,{100 + 30 * run},90,1100,760")
        time.sleep(0.1 * run)
        os.kill(app.pid, signal.SIGKILL)
        app.wait(10)
        records = read_state(state_file.read_text())
        assert list(records) == ["main"]

    # What a save cut short left beside the file is gone after the next start.
    server.set_script("")
    app, _ = velko.start(kind=screen.kind)
    velko.quit(app)
    assert sorted(p.name for p in state_file.parent.iterdir()) == [state_file.name]
