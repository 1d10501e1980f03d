"""Images, menus and tray icons that the back office builds through the bridge object: a popup
menu clicked for real (xdotool), a tray icon of the page's own seen through the stand-in
StatusNotifierWatcher, and an image decoded from PNG bytes."""

import struct
import threading
import zlib

import pytest

from harness import BACK_OFFICE_URL, Response, wait_until

PROBE = r"""
const desktop = window.__DESKTOP__;
const failed = (name) => (e) => harness.report(name, {error: String(e)});
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
"""


def png(width, height, pixels) -> bytes:
    """An RGBA PNG of `pixels` (rows of (r, g, b, a))."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def corrupt_png() -> bytes:
    """A PNG whose chunks are whole and whose checksums hold, around pixel data that does not
    inflate."""
    whole = png(32, 32, [[(x * 8, y * 8, 90, 255) for x in range(32)] for y in range(32)])
    at = whole.index(b"IDAT") - 4
    length = struct.unpack(">I", whole[at:at + 4])[0]
    data = bytearray(whole[at + 8:at + 8 + length])
    for i in range(length // 3, length // 3 + 8):
        data[i] ^= 0x5A
    with pytest.raises(zlib.error):
        zlib.decompress(bytes(data))
    chunk = (struct.pack(">I", length) + b"IDAT" + bytes(data)
             + struct.pack(">I", zlib.crc32(b"IDAT" + bytes(data))))
    return whole[:at] + chunk + whole[at + 12 + length:]


def test_an_image_from_png_bytes_has_their_size_and_pixels(server, start_app):
    pixels = [[(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0)],
              [(1, 2, 3, 4), (250, 251, 252, 253), (9, 9, 9, 255)]]
    server.serve("https://admin.velko.app/pic.png", png(3, 2, pixels), content_type="image/png")
    server.serve("https://admin.velko.app/corrupt.png", corrupt_png(), content_type="image/png")
    server.set_script(PROBE + r"""
(async () => {
  const bytes = new Uint8Array(await (await fetch('/pic.png')).arrayBuffer());
  const image = await desktop.image.Image.fromBytes(bytes);
  const out = {size: await image.size(), rgba: Array.from(await image.rgba())};
  out.junk = await desktop.image.Image.fromBytes([1, 2, 3]).then(() => 'made', String);
  out.cut = await desktop.image.Image.fromBytes(bytes.slice(0, 40)).then(() => 'made', String);
  const corrupt = new Uint8Array(await (await fetch('/corrupt.png')).arrayBuffer());
  out.corrupt = await desktop.image.Image.fromBytes(corrupt).then(() => 'made', String);
  await image.close();
  out.closed = await image.size().then(() => 'answered', String);
  harness.report('image', out);
})().catch(failed('image'));
""")
    app, _ = start_app()
    out = server.wait_report("image", timeout=60)
    assert out["size"] == {"width": 3, "height": 2}
    assert out["rgba"] == [v for row in pixels for p in row for v in p]
    assert out["junk"] == "image|from_bytes: the bytes are not a PNG, JPEG or ICO image"
    assert out["cut"] == "image|from_bytes: the png image is cut short"
    assert out["corrupt"].startswith("image|from_bytes: the png image cannot be decoded: "), out["corrupt"]
    assert out["closed"].startswith("image|size: no image with the id ")
    assert app.alive()


MENU_PAGE = PROBE + r"""
(async () => {
  const clicks = new desktop.core.Channel((id) => harness.report('clicked', id));
  const menu = await desktop.menu.Menu.new({items: [
    {id: 'open', text: 'Open order', action: clicks},
    {kind: 'Check', id: 'wrap', text: 'Wrap lines', checked: true, action: clicks},
    {item: 'Separator'},
    {id: 'more', text: 'More', items: [{id: 'archive', text: 'Archive', action: clicks}]},
  ]});
  const items = await menu.items();
  const wrap = new desktop.menu.MenuItem(items[1][0], items[1][1]);
  // The window may not be on screen yet when the page runs.
  for (let attempt = 0; ; attempt++) {
    try { await menu.popup(new desktop.dpi.LogicalPosition(40, 30)); break; }
    catch (e) { if (attempt > 100) throw e; await pause(100); }
  }
  harness.report('popped', {kinds: items.map((i) => i[1])});
  window.afterClick = async () => harness.report('checked', await wrap.isChecked());
})().catch(failed('popped'));
"""


def test_a_popup_menu_click_reaches_the_items_handler(server, start_app, display):
    server.set_script(MENU_PAGE)
    app, wid = start_app()
    popped = server.wait_report("popped", timeout=60)
    assert popped == {"kinds": ["MenuItem", "Check", "Predefined", "Submenu"]}
    # The popup is a window of its own, at (40, 30) in the web view.
    client = display.geometry(wid)

    def popup():  # GTK's own 10 x 10 helper window off screen is not it
        shown = [display.geometry(w) for w in display.windows(pid=app.pid) if w != wid]
        return [g for g in shown if g.x >= client.x and g.y >= client.y and g.width > 20]
    menu = wait_until(popup, 10, "the menu to show", 0.1)[0]
    assert abs(menu.x - (client.x + 40)) <= 4 and abs(menu.y - (client.y + 30)) <= 4, (menu, client)
    # The first entry, a little inside the menu's top-left corner.
    display.run("xdotool", "mousemove", str(menu.x + 30), str(menu.y + 14), "click", "1")
    assert server.wait_report("clicked", timeout=20) == "open"
    assert app.alive()


TRAY_PAGE = PROBE + r"""
(async () => {
  const events = new desktop.core.Channel((e) => harness.report('tray-event', e));
  const clicks = new desktop.core.Channel((id) => harness.report('tray-click', id));
  const menu = await desktop.menu.Menu.new({items: [
    {id: 'first', text: 'First job', action: clicks},
    {kind: 'Check', id: 'quiet', text: 'Quiet', checked: true},
    {id: 'more', text: 'More', items: [{id: 'inner', text: 'Inner', action: clicks}]},
  ]});
  const icon = await desktop.image.Image.new(new Uint8Array(4 * 4 * 4).fill(200), 4, 4);
  const tray = await desktop.tray.TrayIcon.new({id: 'jobs', tooltip: 'Jobs waiting', icon, menu, action: events});
  const refused = await desktop.tray.TrayIcon.getById('main').then(() => 'reached', String);
  harness.report('tray', {id: tray.id, refused});
})().catch(failed('tray'));
"""


def test_a_pages_tray_icon_shows_its_tooltip_and_menu_and_reports_events(server, start_app, watcher):
    server.set_script(TRAY_PAGE)
    app, _ = start_app()
    assert server.wait_report("tray", timeout=60) == {
        "id": "jobs", "refused": "tray|get_by_id: the tray icon \"main\" is the application's own"}
    items = watcher.wait_items(2)
    by_id = {watcher.properties(item)["Id"]: item for item in items}
    assert set(by_id) == {"main", "jobs"}
    item = by_id["jobs"]
    properties = watcher.properties(item)
    assert properties["ToolTip"][2] == "Jobs waiting"
    [(width, height, argb)] = properties["IconPixmap"]
    assert (width, height) == (4, 4) and bytes(argb[:4]) == bytes([200, 200, 200, 200])

    entries = watcher.menu_layout(item)
    assert [e["label"] for e in entries] == ["First job", "Quiet", "More"]
    assert entries[1]["toggle-type"] == "checkmark" and entries[1]["toggle-state"] == 1
    assert entries[2]["children-display"] == "submenu"
    assert "toggle-type" not in entries[0]

    watcher.click_menu(item, "First job")
    assert server.wait_report("tray-click", timeout=20) == "first"
    watcher.call(item, "Activate", 7, 9)
    server.wait_report("tray-event", timeout=20, count=2)
    events = server.reports("tray-event")
    assert [(e["type"], e["button"], e["buttonState"]) for e in events] == [
        ("Click", "Left", "Down"), ("Click", "Left", "Up")]
    assert events[0]["position"] == {"x": 7, "y": 9} and events[0]["id"] == "jobs"
    # The application's own icon is untouched.
    assert [e["label"] for e in watcher.menu_layout(by_id["main"])] == ["Open Velko", "Quit Velko"]
    assert app.alive()


REMOVAL_PAGE = PROBE + r"""
(async () => {
  const icon = await desktop.image.Image.new(new Uint8Array(4 * 4 * 4).fill(200), 4, 4);
  const one = await desktop.tray.TrayIcon.new({id: 'one', tooltip: 'One', icon});
  const two = await desktop.tray.TrayIcon.new({id: 'two', tooltip: 'Two', icon});
  harness.report('made', [one.id, two.id]);
  await fetch('/__go');
  await desktop.tray.TrayIcon.removeById('one');
  await fetch('/__go');
  await two.close();
})().catch(failed('made'));
"""


# Each icon is registered with the watcher by the bus name it owns; removing it releases the name,
# and the watcher, like every watcher, drops an item whose name goes.
def test_tray_icons_the_page_removes_leave_the_watcher(server, start_app, watcher):
    go = threading.Semaphore(0)
    server.route("https://admin.velko.app/__go", lambda _request: go.acquire(timeout=60) and Response(204))
    server.set_script(REMOVAL_PAGE)
    start_app()
    assert server.wait_report("made", timeout=60) == ["one", "two"]
    items = watcher.wait_items(3)
    assert all(name.startswith("org.kde.StatusNotifierItem-") and path == "/StatusNotifierItem"
               for name, path in items), items
    by_id = {watcher.properties(item)["Id"]: item for item in items}
    assert set(by_id) == {"main", "one", "two"}, "each name answers for its own icon"
    assert watcher.properties(by_id["two"])["ToolTip"][2] == "Two"

    go.release()  # tray|remove_by_id
    wait_until(lambda: set(watcher.items()) == {by_id["main"], by_id["two"]}, 15, "the removed icon to leave")
    go.release()  # resources|close
    wait_until(lambda: watcher.items() == [by_id["main"]], 15, "the closed icon to leave")
    assert [e["label"] for e in watcher.menu_layout(by_id["main"])] == ["Open Velko", "Quit Velko"]


def test_a_window_menu_bar_sits_above_the_web_view(server, start_app, display, screenshot):
    server.set_script(PROBE + r"""
(async () => {
  while (window.innerHeight < 100) await pause(50);
  const before = window.innerHeight;
  const clicks = new desktop.core.Channel((id) => harness.report('bar-click', id));
  const menu = await desktop.menu.Menu.new({items: [
    {text: 'File', items: [{id: 'new', text: 'New', accelerator: 'Ctrl+N', action: clicks}]},
    {text: 'Help', items: [{id: 'about', text: 'About', action: clicks}]},
  ]});
  await menu.setAsWindowMenu();
  // The bar may have taken its place before this line runs: wait for the state, not the event.
  while (window.innerHeight === before) await pause(50);
  harness.report('bar', {before, after: window.innerHeight});
})().catch(failed('bar'));
""")
    app, wid = start_app()
    bar = server.wait_report("bar", timeout=60)
    client = display.geometry(wid)
    assert bar["before"] == client.height, "the web view filled the client area"
    assert 10 < bar["before"] - bar["after"] < 60, "the web view keeps all but the bar's height"
    # Its accelerator works in the window.
    display.activate(wid)
    display.key("ctrl+n")
    assert server.wait_report("bar-click", timeout=20) == "new"
    screenshot("menu-bar", wid)
    assert app.alive()


def test_a_click_on_a_menu_bar_entry_without_a_submenu_activates_it(server, start_app, display):
    server.set_script(PROBE + r"""
(async () => {
  while (window.innerHeight < 100) await pause(50);
  const clicks = new desktop.core.Channel((id) => harness.report('bar-click', id));
  const menu = await desktop.menu.Menu.new({items: [
    {id: 'refresh', text: 'Refresh', action: clicks},
    {text: 'Help', items: [{id: 'about', text: 'About', action: clicks}]},
  ]});
  const before = window.innerHeight;
  await menu.setAsWindowMenu();
  await new Promise((resize) => window.addEventListener('resize', resize, {once: true}));
  harness.report('bar', {height: before - window.innerHeight});
})().catch(failed('bar'));
""")
    app, wid = start_app()
    bar = server.wait_report("bar", timeout=60)
    client = display.geometry(wid)
    # A press and a release at once, as a user's click: the entry is the bar's first.
    display.run("xdotool", "mousemove", str(client.x + 20), str(client.y + bar["height"] // 2), "click", "1")
    assert server.wait_report("bar-click", timeout=20) == "refresh"
    assert app.alive()


def test_the_default_menus_select_all_acts_on_the_pages_focused_field(server, start_app, display):
    server.set_script(PROBE + r"""
(async () => {
  while (window.innerHeight < 100) await pause(50);
  const field = document.createElement('input');
  field.value = 'order 1042';
  document.body.appendChild(field);
  const menu = await desktop.menu.Menu.default();
  const before = window.innerHeight;
  await menu.setAsWindowMenu();
  await new Promise((resize) => window.addEventListener('resize', resize, {once: true}));
  field.focus();
  field.setSelectionRange(0, 0);
  document.addEventListener('selectionchange', () => {
    if (field.selectionEnd === field.value.length && field.selectionStart === 0)
      harness.report('selected', field.value.slice(field.selectionStart, field.selectionEnd));
  });
  harness.report('bar', {height: before - window.innerHeight});
})().catch(failed('bar'));
""")
    app, wid = start_app()
    bar = server.wait_report("bar", timeout=60)
    client = display.geometry(wid)
    display.activate(wid)
    # Edit, the bar's first entry, opens; its last entry is Select All.
    display.run("xdotool", "mousemove", str(client.x + 15), str(client.y + bar["height"] // 2), "click", "1")

    def edit_menu():
        shown = [display.geometry(w) for w in display.windows(pid=app.pid) if w != wid]
        return [g for g in shown if g.y >= client.y and g.width > 20 and g.height > 60]
    wait_until(edit_menu, 10, "the Edit menu to show", 0.1)
    display.key("Up")
    display.key("Return")
    assert server.wait_report("selected", timeout=20) == "order 1042"
    assert app.alive()
