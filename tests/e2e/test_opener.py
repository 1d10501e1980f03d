"""The opener: links meant for a new tab (or clicked with Ctrl or Shift) go to the default
handler, the page's open command and its scope, and files shown in their folder.

Clicks are real pointer clicks on the element's position on screen. The page reports every
click it sees on its window after the opener's listener has run (whether the click was
cancelled by then), so a test can tell "not intercepted" from "never clicked".
"""

import json
import time
import urllib.parse
from pathlib import Path

import pytest

from harness import BACK_OFFICE_URL, wait_until
from peers import file_manager

# Links added to the back office stand-in (which already has #link-new-tab and #link-same),
# a report of each click the page sees, and the page's load id and element positions.
PAGE_SCRIPT = r"""
const loadId = Math.random().toString(36).slice(2);
const box = document.createElement('div');
box.style.cssText = 'margin-top: 16px; line-height: 32px';
const add = (id, href, target, text) => {
  const a = document.createElement('a');
  a.id = id;
  a.href = href;
  if (target) a.target = target;
  a.textContent = text === undefined ? id : text;
  box.append(a, document.createElement('br'));
  return a;
};
add('link-span', 'https://example.test/span?q=1#frag', '_blank', '')
  .append(Object.assign(document.createElement('span'), {id: 'span-inner', textContent: 'span inside a link'}));
const host = Object.assign(document.createElement('span'), {id: 'shadow-host'});
host.attachShadow({mode: 'closed'}).innerHTML = '<b>content in a shadow root</b>';
add('link-shadow', 'https://example.test/shadow', '_blank', '').append(host);
add('link-mailto-blank', 'mailto:support@velko.app?subject=Hi%20there', '_blank');
add('link-tel-blank', 'tel:+15555550100', '_blank');
add('link-javascript', 'javascript:void(0)', '_blank');
add('link-data', 'data:text/html,<p>hi</p>', '_blank');
add('link-blob', URL.createObjectURL(new Blob(['hi'], {type: 'text/plain'})), '_blank');
add('link-file-blank', 'file:///etc/hostname', '_blank');
add('link-cancelled', 'https://example.test/cancelled', '_blank')
  .addEventListener('click', (event) => event.preventDefault());
document.body.append(box);

const named = (event) => {
  for (const node of event.composedPath()) if (node.id) return node.id;
  return null;
};
for (const type of ['click', 'auxclick']) {
  addEventListener(type, (event) => harness.report('click', {
    type, id: named(event), button: event.button, alt: event.altKey, meta: event.metaKey,
    ctrl: event.ctrlKey, shift: event.shiftKey, prevented: event.defaultPrevented}));
}
document.getElementById('heading').addEventListener('click', () => harness.report('alive', {loadId}));
addEventListener('load', () => {
  const rects = {};
  for (const e of document.querySelectorAll('[id]')) {
    const r = e.getBoundingClientRect();
    rects[e.id] = {x: r.x, y: r.y, width: r.width, height: r.height};
  }
  harness.report('page', {loadId, rects});
});
"""



class Page:
    """The back office in the program's window, clicked with the real pointer."""

    def __init__(self, server, display, window, page):
        self.server, self.display, self.window, self.page = server, display, window, page

    def click(self, element_id: str, button: int = 1, modifiers: tuple = ()) -> dict:
        """Clicks the middle of the element; returns what the page saw of the click."""
        seen = len(self.server.reports("click"))
        rect, client = self.page["rects"][element_id], self.display.geometry(self.window)
        x = client.x + int(rect["x"] + rect["width"] / 2)
        y = client.y + int(rect["y"] + rect["height"] / 2)
        keys = list(modifiers)
        # No --sync: it waits for a motion that never comes when the pointer is already there;
        # the X server handles the fake motion, keys and buttons in the order they are sent.
        argv = ["xdotool", "mousemove", str(x), str(y)]
        argv += [part for key in keys for part in ("keydown", key)]
        argv += ["click", str(button)]
        argv += [part for key in reversed(keys) for part in ("keyup", key)]
        self.display.run(*argv)
        return self.server.wait_report("click", count=seen + 1, timeout=10)

    def still_the_same(self) -> bool:
        count = len(self.server.reports("alive"))
        self.click("heading")
        return self.server.wait_report("alive", count=count + 1, timeout=10)["loadId"] == self.page["loadId"]


@pytest.fixture
def page(server, start_app, display):
    server.set_script(PAGE_SCRIPT)
    app, window = start_app()
    loaded = server.wait_report("page", timeout=60)
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")
    return Page(server, display, window, loaded)


def test_links_meant_for_a_new_tab_and_links_clicked_with_ctrl_or_shift_go_to_the_default_handler(
        page, server, recorder):
    handed_over = [
        ("link-new-tab", (), "https://evil.test/new-tab"),
        ("span-inner", (), "https://example.test/span?q=1#frag"),
        ("shadow-host", (), "https://example.test/shadow"),
        ("link-mailto-blank", (), "mailto:support@velko.app?subject=Hi%20there"),
        ("link-tel-blank", (), "tel:+15555550100"),
        ("link-same", ("ctrl",), "https://admin.velko.app/admin/settings"),
        ("link-same", ("shift",), "https://admin.velko.app/admin/settings"),
    ]
    for n, (element, modifiers, url) in enumerate(handed_over, 1):
        seen = page.click(element, modifiers=modifiers)
        assert seen["type"] == "click" and seen["prevented"], (element, seen)
        assert recorder.wait_calls(n)[-1] == url, element

    assert page.still_the_same()
    time.sleep(0.5)
    assert recorder.calls() == [url for _, _, url in handed_over]
    assert server.load_count(BACK_OFFICE_URL) == 1
    assert server.requests("https://admin.velko.app/admin/settings") == []
    assert not [r for r in server.requests() if r.host in ("evil.test", "example.test")]


def test_other_clicks_and_other_schemes_are_left_to_the_page(page, server, recorder):
    # Seen by the page, not cancelled by the opener, and handed to nobody.
    for element, button, modifiers in [("link-new-tab", 2, ()),
                                       ("link-new-tab", 1, ("alt",)),
                                       ("link-javascript", 1, ()),
                                       ("link-data", 1, ()),
                                       ("link-blob", 1, ()),
                                       ("link-file-blank", 1, ())]:
        seen = page.click(element, button=button, modifiers=modifiers)
        assert seen["button"] == button - 1 and not seen["prevented"], (element, modifiers, seen)
        assert seen["alt"] == ("alt" in modifiers), (element, modifiers, seen)
    # The page cancelled this one itself, before the opener saw it.
    assert page.click("link-cancelled")["prevented"]

    assert page.still_the_same()
    time.sleep(0.5)
    assert recorder.calls() == []

    # Clicked plainly, a link of the back office is a navigation of the window.
    seen = page.click("link-same")
    assert not seen["prevented"]
    server.wait_report("load:admin.velko.app/admin/settings", timeout=30)
    time.sleep(0.5)
    assert recorder.calls() == []
    assert not [r for r in server.requests() if r.host in ("evil.test", "example.test")]


OPEN_URLS = r"""
const long = 'https://example.test/' + 'a'.repeat(100 * 1024);
const cases = [
  ['ftp://files.test/x', undefined],
  ['HTTPS://example.test/upper', undefined],
  ['https://example.test/with', 'firefox'],
  ['tel:+15555550100', undefined],
  [long, undefined],
  ['https://example.test/last', undefined],
];
(async () => {
  const out = [];
  for (const [url, program] of cases) {
    try { out.push({value: await window.__DESKTOP__.opener.openUrl(url, program)}); }
    catch (e) { out.push({error: String(e)}); }
  }
  harness.report('opened', out);
})();
"""


def test_the_open_command_opens_only_what_the_scope_allows(server, start_on, recorder):
    server.set_script(OPEN_URLS)
    start_on()
    out = server.wait_report("opened", timeout=60)
    long = "https://example.test/" + "a" * 100 * 1024
    assert out == [
        {"error": "Not allowed to open url ftp://files.test/x"},
        {"error": "Not allowed to open url HTTPS://example.test/upper"},
        {"error": "Not allowed to open url https://example.test/with with firefox"},
        {"value": None},
        {"value": None},
        {"value": None},
    ]
    recorder.wait_calls(3)
    time.sleep(0.5)  # a fourth, wrong hand-over would show by now
    # Each hand-over starts a handler process of its own; they record in whatever order they run.
    assert sorted(recorder.calls()) == sorted(["tel:+15555550100", long, "https://example.test/last"])


# reveal_script(list of path lists): the page reveals each list in turn and reports the answers.
def reveal_script(calls: list[list[str]]) -> str:
    return f"""
(async () => {{
  const out = [];
  for (const paths of {json.dumps(calls)}) {{
    try {{ out.push({{value: await window.__DESKTOP__.opener.revealItemInDir(paths)}}); }}
    catch (e) {{ out.push({{error: String(e)}}); }}
  }}
  harness.report('revealed', out);
}})();
"""


@pytest.fixture
def files(home) -> dict[str, Path]:
    """Two files in one folder (one with a space and a non-ASCII letter) and one in another."""
    files = {"one": home.root / "documents" / "one.txt",
             "two": home.root / "documents" / "two words é.txt",
             "three": home.root / "pictures" / "three.png"}
    for path in files.values():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("x")
    return files


def paths_of(uris: list[str]) -> list[Path]:
    assert all(uri.startswith("file:///") for uri in uris), uris
    return [Path(urllib.parse.unquote(uri[len("file://"):])) for uri in uris]


def test_reveal_shows_the_items_of_each_folder_in_the_file_manager(
        server, start_app, bus, bus_peer, files, recorder):
    manager = file_manager.FileManager(bus, bus_peer(file_manager.__file__, name=file_manager.NAME))
    server.set_script(reveal_script([
        [str(files["one"]), str(files["three"]), str(files["two"])],
        [str(files["one"]), str(files["one"].parent / "missing.txt")],
        [],
    ]))
    start_app()
    assert server.wait_report("revealed", timeout=60) == [
        {"value": None}, {"error": "path doesn't exist"}, {"value": None}]

    calls = manager.calls()
    assert [method for method, _, _ in calls] == ["ShowItems", "ShowItems"]
    assert [paths_of(uris) for _, uris, _ in calls] == [[files["one"], files["two"]], [files["three"]]]
    assert recorder.calls() == []


def test_reveal_without_a_file_manager_opens_the_folder_with_the_default_handler(
        server, start_app, bus, files, recorder):
    assert not bus.has_owner(file_manager.NAME)
    server.set_script(reveal_script([[str(files["three"])], [str(files["one"]), str(files["two"])]]))
    start_app()
    assert server.wait_report("revealed", timeout=60) == [{"value": None}, {"value": None}]
    calls = recorder.wait_calls(2)
    time.sleep(0.5)
    assert recorder.calls() == calls
    # GIO hands a local folder to a "%u" handler as its path. Each folder goes to a handler
    # process of its own, and those record in whatever order they happen to run.
    assert sorted(calls) == sorted([str(files["three"].parent), str(files["one"].parent)])
