"""What a browser's web view gives its users, in the real program: the zoom, find, reload
shortcuts (only for keys the page leaves alone), downloads into the Downloads folder with their
notifications, spell checking and a context menu without what cannot work here.

Everything is done as a user does it: real key presses, pointer clicks and context menus
(xdotool). The page reports what it sees to the server (harness.report)."""

from __future__ import annotations

import subprocess
import urllib.parse
from pathlib import Path

import pytest

from harness import BACK_OFFICE_RGB, BACK_OFFICE_URL, EXPORT_BYTES, wait_until
from peers import file_manager

# The page: its width in CSS pixels (which zoom changes), the keys that reach it, three matches of
# a rare word, links to exports and to an outside host, and a text area. `OPTIONS` comes first.
PAGE_SCRIPT = r"""
const box = document.createElement('div');
box.style.cssText = 'margin-top: 12px; line-height: 28px; font: 16px sans-serif';
box.innerHTML = `
  <p>Orders of the kingfisher account: KINGFISHER, kingfisher, and nothing else.</p>
  <a id="export" href="/__export?name=report.csv">Export</a><br>
  <a id="export-outside" href="https://files.example.test/__export?name=outside.csv">Outside export</a><br>
  <textarea id="text" spellcheck="true" rows="3" cols="30"
            style="font: 20px monospace; padding: 4px; display: block"></textarea>
  <textarea id="paste" rows="1" cols="30" style="display: block"></textarea>`;
document.body.append(box);
if (OPTIONS.frame) box.append(Object.assign(document.createElement('iframe'), {src: OPTIONS.frame}));
for (const [name, file] of OPTIONS.exports || []) {
  const a = Object.assign(document.createElement('a'), {id: 'export-' + name, href: '/__export?name=' + encodeURIComponent(file), textContent: file});
  box.append(a, document.createElement('br'));
}

addEventListener('keydown', (event) => {
  if (OPTIONS.keepCtrlF && event.ctrlKey && event.key === 'f') event.preventDefault();
  harness.report('key', {key: event.key, ctrl: event.ctrlKey, prevented: event.defaultPrevented});
});
for (const id of ['text', 'paste'])
  document.getElementById(id).addEventListener('input', (e) => harness.report(id, e.target.value));

let width = null;
setInterval(() => {
  if (innerWidth !== width) harness.report('width', width = innerWidth);
}, 50);

addEventListener('load', () => {
  const rects = {};
  for (const e of document.querySelectorAll('[id]')) {
    const r = e.getBoundingClientRect();
    rects[e.id] = {x: r.x, y: r.y, width: r.width, height: r.height};
  }
  harness.report('page', {rects});
});
"""


class Page:
    """The back office in the program's window, used with the real keyboard and pointer."""

    def __init__(self, server, display, process, window, rects):
        self.server, self.display, self.process = server, display, process
        self.window, self.rects = window, rects

    def key(self, *keys: str) -> None:
        self.display.run("xdotool", "key", "--delay", "60", *keys)

    def type(self, text: str) -> None:
        self.display.run("xdotool", "type", "--delay", "60", text)

    def point(self, element: str, dx: float | None = None, dy: float | None = None) -> tuple[int, int]:
        rect, client = self.rects[element], self.display.geometry(self.window)
        x = client.x + int(rect["x"] + (rect["width"] / 2 if dx is None else dx))
        y = client.y + int(rect["y"] + (rect["height"] / 2 if dy is None else dy))
        return x, y

    def click(self, element: str, button: int = 1, dx=None, dy=None, modifiers: tuple = ()) -> None:
        x, y = self.point(element, dx, dy)
        argv = ["xdotool", "mousemove", str(x), str(y)]
        argv += [part for key in modifiers for part in ("keydown", key)]
        argv += ["click", str(button)]
        argv += [part for key in reversed(modifiers) for part in ("keyup", key)]
        self.display.run(*argv)

    def context_menu(self, element: str, dx=None, dy=None) -> None:
        """Right-clicks the element and waits for the menu's window to show."""
        before = len(self.display.windows(pid=self.process.pid))
        self.click(element, button=3, dx=dx, dy=dy)
        wait_until(lambda: len(self.display.windows(pid=self.process.pid)) > before, 10,
                   "the context menu to show")

    def keys_seen(self) -> list[str]:
        return [k["key"] for k in self.server.reports("key")]

    def width(self) -> int:
        return self.server.reports("width")[-1]

    def wait_width(self, expected: float, what: str) -> int:
        """Waits for the page's width to settle within a pixel of `expected`."""
        return wait_until(lambda: (lambda w: w if abs(w - expected) <= 1 else None)(self.width()),
                          10, f"the page to be {expected:.0f} CSS pixels wide ({what})", 0.05)


def open_page(server, start_app, display, options: str = "{}", home=None) -> Page:
    server.set_script(f"const OPTIONS = {options};\n" + PAGE_SCRIPT)
    process, window = start_app(**({"home": home} if home else {}))
    loaded = server.wait_report("page", timeout=60)
    server.wait_report("width", timeout=10)
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")
    return Page(server, display, process, window, loaded["rects"])


def ocr(image: Path, crop: tuple[int, int, int, int]) -> str:
    """The line of text tesseract reads in the crop (x, y, width, height) of a screenshot."""
    x, y, width, height = crop
    enlarged = image.with_name(image.stem + "-crop.png")
    subprocess.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                    "-colorspace", "Gray", "-resize", "300%", str(enlarged)], check=True)
    done = subprocess.run(["tesseract", str(enlarged), "stdout", "--psm", "7"],
                          capture_output=True, text=True, check=True)
    return " ".join(done.stdout.split())


# ------------------------------------------------------------------------------------ zoom

def test_zoom_keys_and_ctrl_scroll_change_and_restore_the_zoom_which_a_reload_keeps(
        server, start_app, display):
    page = open_page(server, start_app, display)
    full = page.width()

    page.key("ctrl+plus")
    page.wait_width(full / 1.1, "110 %")
    page.key("ctrl+plus")
    page.wait_width(full / 1.25, "125 %")

    loads = server.load_count(BACK_OFFICE_URL)
    page.key("F5")
    server.wait_request(BACK_OFFICE_URL, count=loads + 1, timeout=15)
    server.wait_report("page", count=2, timeout=15)
    page.wait_width(full / 1.25, "still 125 % after a reload")

    page.key("ctrl+0")
    page.wait_width(full, "100 % again")
    page.key("ctrl+minus")
    page.wait_width(full / 0.9, "90 %")

    x, y = page.point("heading")
    display.run("xdotool", "mousemove", str(x), str(y), "keydown", "ctrl", "click", "4", "click", "4",
                "keyup", "ctrl")
    page.wait_width(full / 1.1, "two wheel notches up from 90 %")
    page.key("ctrl+0")
    page.wait_width(full, "100 % again")


# ------------------------------------------------------------------------------------ find

def test_ctrl_f_opens_a_find_bar_that_counts_matches_and_escape_closes_it(
        server, start_app, display, screenshot):
    page = open_page(server, start_app, display)
    geometry = display.geometry(page.window)
    page.key("ctrl+f")
    # Typed as a user does, once the bar is there: keys sent before it opens travel through the
    # web process, which may hand them back after keys typed into the bar.
    def bar_shown():
        seen = display.colour_at(geometry.x + geometry.width - 24, geometry.y + 8)
        return max(abs(a - b) for a, b in zip(seen, BACK_OFFICE_RGB)) > 16
    wait_until(bar_shown, 10, "the find bar to open", 0.1)
    page.type("kingfisher")

    # The count is shown between the entry and the buttons, at the top right of the page.
    def count_shown():
        text = ocr(screenshot("find-bar", page.window), (geometry.width - 232, 0, 96, 46))
        return text if text == "3 matches" else None
    wait_until(count_shown, 10, "the find bar to show 3 matches", 0.3)
    assert not set("kingshe") & set(page.keys_seen()), "the typed word went to the find bar"

    page.key("Escape")
    page.type("ab")
    wait_until(lambda: {"a", "b"} <= set(page.keys_seen()), 10, "keys to reach the page again")


def test_a_page_that_handles_ctrl_f_keeps_it(server, start_app, display):
    page = open_page(server, start_app, display, "{keepCtrlF: true}")
    page.key("ctrl+f")
    page.type("xy")
    # Reports travel concurrently: their order is not the keys'.
    wait_until(lambda: {"x", "y"} <= set(page.keys_seen()), 10, "the typed keys to reach the page")
    seen = server.reports("key")
    assert {"key": "f", "ctrl": True, "prevented": True} in seen


# ------------------------------------------------------------------------------------ downloads

@pytest.fixture
def actions_daemon(bus, artifacts):
    from harness import NotificationDaemon
    daemon = NotificationDaemon(bus, artifacts, ["body", "actions"])
    yield daemon
    daemon.end()


def downloads_in(home) -> Path:
    return Path(home.root) / "Downloads"


def files_in(folder: Path) -> set[str]:
    return {p.name for p in folder.iterdir()} if folder.is_dir() else set()


def wait_files(folder: Path, names: set[str], timeout: float = 20) -> None:
    try:
        wait_until(lambda: files_in(folder) == names, timeout, f"exactly {sorted(names)}", 0.1)
    except Exception as e:
        raise AssertionError(f"{e}; {folder} holds {sorted(files_in(folder))}") from None


def test_exports_land_in_downloads_without_overwriting_and_the_notification_shows_the_folder(
        server, start_app, display, home, actions_daemon, bus, bus_peer):
    manager = file_manager.FileManager(bus, bus_peer(file_manager.__file__, name=file_manager.NAME))
    page = open_page(server, start_app, display,
                     '{exports: [["hidden", ".profile"], ["path", "../../escape.csv"]]}')
    folder = downloads_in(home)

    page.click("export")
    wait_files(folder, {"report.csv"})
    page.click("export")
    wait_files(folder, {"report.csv", "report (1).csv"})
    page.click("export-hidden")
    page.click("export-path")
    # WebKit gives ".profile" the type's extension; the leading dot goes here.
    wait_files(folder, {"report.csv", "report (1).csv", "profile.csv", "escape.csv"})
    for name in ("report.csv", "report (1).csv", "profile.csv", "escape.csv"):
        assert (folder / name).read_bytes() == EXPORT_BYTES, name
    assert not (Path(home.root).parent / "escape.csv").exists()

    notifications = actions_daemon.wait_notifications(4)
    assert [(n["summary"], n["body"]) for n in notifications] == [
        ("Downloaded", "report.csv"), ("Downloaded", "report (1).csv"),
        ("Downloaded", "profile.csv"), ("Downloaded", "escape.csv")]
    for n in notifications:
        assert n["app_name"] == "Velko"
        assert n["actions"] == ["default", "Open", "show-in-folder", "Show in folder"]

    actions_daemon.emit("ActionInvoked", "us", [2, "show-in-folder"])
    [[shown]] = manager.wait_shown(1)
    assert urllib.parse.unquote(shown) == f"file://{folder / 'report (1).csv'}"
    assert server.load_count(BACK_OFFICE_URL) == 1, "a download is not a page load"


def test_a_download_that_cannot_be_saved_says_so(server, start_app, display, home, actions_daemon):
    downloads_in(home).write_text("a file where the folder would be")
    page = open_page(server, start_app, display)
    page.click("export")
    [notification] = actions_daemon.wait_notifications(1)
    assert notification["summary"] == "Download failed"
    assert notification["body"].startswith("report.csv: the folder ")
    assert notification["actions"] == []
    assert downloads_in(home).read_text() == "a file where the folder would be"


# A third-party frame, with no click of the user's, clicks download links and then navigates
# itself to an attachment.
DRIVE_BY = r"""
(async () => {
  if (window === window.top) return;
  for (let i = 0; i < 20; i++) {
    const link = Object.assign(document.createElement('a'),
                               {href: '/__export?name=run' + i + '.sh', download: 'run' + i + '.sh'});
    document.body.append(link);
    link.click();
  }
  location.href = '/__export?name=launcher.desktop';
  harness.report('drive-by', null);
})();
"""


def test_a_third_party_frame_cannot_download_without_the_user(server, start_app, display, home,
                                                              actions_daemon):
    server.set_script(DRIVE_BY, host="outside.test")
    page = open_page(server, start_app, display, "{frame: 'https://outside.test/ad'}")
    folder = downloads_in(home)
    server.wait_report("drive-by", timeout=30)
    blocked = actions_daemon.wait_notifications(1)[0]
    assert blocked["summary"] == "Downloads blocked"
    assert "outside.test" in blocked["body"]

    # The user's own download still works, and is all that the folder holds.
    page.click("export")
    wait_files(folder, {"report.csv"})
    notifications = actions_daemon.wait_notifications(2)
    assert [n["summary"] for n in notifications] == ["Downloads blocked", "Downloaded"], \
        "the user is told once"
    assert files_in(folder) == {"report.csv"}


# ------------------------------------------------------------------------------------ context menu

def test_the_context_menu_downloads_allowed_links_and_offers_no_download_of_outside_ones(
        server, start_app, display, home, actions_daemon):
    page = open_page(server, start_app, display)
    folder = downloads_in(home)

    # Open Link, [Open Link in New Window: dropped], Download Linked File, Copy Link Address.
    page.context_menu("export")
    page.key("Down", "Down", "Return")
    wait_files(folder, {"report.csv"})

    # Open Link, Copy Link Address: the second item copies; the address is pasted to the page.
    page.context_menu("export-outside")
    page.key("Down", "Down", "Return")
    page.click("paste")
    page.key("ctrl+v")
    assert server.wait_report("paste", timeout=10) == "https://files.example.test/__export?name=outside.csv"
    assert {p.name for p in folder.iterdir()} == {"report.csv"}
    assert not [r for r in server.requests() if r.host == "files.example.test"]


def test_a_misspelt_word_gets_the_spell_checkers_suggestions(server, start_app, display):
    page = open_page(server, start_app, display)
    page.click("text")
    page.type("recieve ")
    server.wait_report("text", count=len("recieve "), timeout=10)
    # The first item of the context menu on the word is the first suggestion.
    page.context_menu("text", dx=30, dy=16)
    page.key("Down", "Return")
    wait_until(lambda: (server.reports("text") or [""])[-1].split() == ["receive"], 10,
               "the suggestion to replace the word")
