"""The navigation policy of the main window, from real clicks and redirects in the page.

Allowed hosts stay in the window; other web, mail and telephone addresses are refused and go to
the default handler (the recorder) as the URL's serialised text; other addresses are refused and go
nowhere. Only the main frame is policed: frames of any host load in place.
"""

import time

import pytest

from harness import BACK_OFFICE_HOST, BACK_OFFICE_URL, SITE, wait_until

# Reports the page's load id and where its links are, and answers a click on the heading with
# an "alive" report of the same id: the test can tell whether the document is still the same one.
PAGE_SCRIPT = """
const loadId = Math.random().toString(36).slice(2);
const local = document.createElement('a');
local.id = 'link-local';
local.href = 'app://app.localhost/index.html';
local.textContent = 'Local origin';
document.querySelector('ul').append(Object.assign(document.createElement('li'), {}), local);
document.getElementById('heading').addEventListener('click', () => harness.report('alive', {loadId}));
addEventListener('load', () => {
  const rects = {};
  for (const e of document.querySelectorAll('[id]')) {
    const r = e.getBoundingClientRect();
    rects[e.id] = {x: r.x, y: r.y, width: r.width, height: r.height};
  }
  harness.report('page', {loadId, rects, href: location.href});
});
"""


@pytest.fixture
def back_office(server, start_app, display):
    """The program on the stand-in back office; click(id) clicks an element of the page."""
    server.set_script(PAGE_SCRIPT)
    app, window = start_app()
    page = server.wait_report("page", timeout=60)
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")

    def click(element_id):
        rect, client = page["rects"][element_id], display.geometry(window)
        x, y = client.x + int(rect["x"] + 8), client.y + int(rect["y"] + rect["height"] / 2)
        display.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def still_the_same_page():
        count = len(server.reports("alive"))
        click("heading")
        return server.wait_report("alive", count=count + 1, timeout=10)["loadId"] == page["loadId"]

    return app, window, click, still_the_same_page


@pytest.mark.parametrize("link, url", [
    ("link-same", "https://admin.velko.app/admin/settings"),
    ("link-subdomain", "https://x.velko.app/"),
    ("link-bare-product", "https://velko.app/"),
    ("link-stripe", "https://checkout.stripe.com/pay"),
    ("link-supabase", "https://abc.supabase.co/"),
])
def test_allowed_hosts_stay_in_the_window(back_office, server, recorder, link, url):
    app, window, click, _ = back_office
    click(link)
    host_and_path = url.split("://", 1)[1]
    assert server.wait_report("load:" + host_and_path, timeout=30)["href"] == url
    time.sleep(0.5)
    assert recorder.calls() == []
    assert app.alive()


def test_refused_addresses_go_to_the_default_handler_and_the_window_keeps_its_page(
        back_office, server, recorder):
    app, window, click, still_the_same_page = back_office
    # Not handed over: no web, mail or telephone address. Clicked first, so that the window
    # would no longer show the links below if one of them went through.
    for link in ("link-about", "link-file", "link-local"):
        click(link)
    handed_over = [
        ("link-bare-stripe", "https://stripe.com/"),
        ("link-outside", "https://evil.test/"),
        ("link-lookalike", "https://velko.app.evil.test/"),
        ("link-mailto", "mailto:support@velko.app"),
        ("link-tel", "tel:+15555550100"),
    ]
    for n, (link, url) in enumerate(handed_over, 1):
        click(link)
        assert recorder.wait_calls(n)[-1] == url

    assert still_the_same_page()
    assert recorder.calls() == [url for _, url in handed_over]
    for host in ("stripe.com", "evil.test", "velko.app.evil.test"):
        assert not [r for r in server.requests() if r.host == host], f"{host} was asked"
    assert server.load_count(BACK_OFFICE_URL) == 1
    assert app.alive()


def test_a_server_redirect_to_an_outside_host_is_refused_before_the_request_leaves(
        back_office, server, recorder):
    app, window, click, still_the_same_page = back_office
    click("link-redirect")
    assert recorder.wait_calls(1) == ["https://evil.test/redirected"]
    assert server.requests("https://admin.velko.app/__redirect")
    assert server.requests("https://evil.test/redirected") == []
    assert still_the_same_page()
    assert server.load_count(BACK_OFFICE_URL) == 1


def test_allowed_hosts_are_never_loaded_over_plain_http(server, start_app, recorder):
    # The back office goes to a plain-HTTP address of the product's bare domain through a server
    # redirect, that page to a plain-HTTP subdomain, and that one to a plain-HTTP outside site.
    server.set_script("location.href = '/__redirect?to=' + encodeURIComponent('http://velko.app/');")
    server.set_script("location.href = 'http://x.velko.app/';", host="velko.app")
    server.set_script("location.href = 'http://evil.test/plain';", host="x.velko.app")
    app, window = start_app()

    assert server.wait_report("load:velko.app/", timeout=60)["href"] == "https://velko.app/"
    assert server.wait_report("load:x.velko.app/", timeout=30)["href"] == "https://x.velko.app/"
    # Refused hosts go to the browser as they were.
    assert recorder.wait_calls(1) == ["http://evil.test/plain"]
    for url in ("https://velko.app/", "https://x.velko.app/"):
        assert [r.scheme for r in server.requests(url)] == ["https"], url
    assert server.requests("http://evil.test/plain") == []
    assert app.alive()


def test_frames_of_any_host_load_in_place_and_are_never_handed_over(server, start_app, recorder):
    # A captcha-like frame of an outside host, which then moves on by itself; and a frame whose
    # address redirects to an outside host.
    server.set_script("""
        for (const src of ['https://evil.test/captcha',
                           '/__redirect?to=' + encodeURIComponent('https://outside.test/via-redirect')]) {
          const frame = document.createElement('iframe');
          frame.src = src;
          document.body.append(frame);
        }""")
    server.set_script("if (location.pathname === '/captcha') location.href = 'https://example.test/next';",
                      host="evil.test")
    app, window = start_app()

    server.wait_report("load:evil.test/captcha", timeout=60)
    server.wait_report("load:example.test/next", timeout=30)
    server.wait_report("load:outside.test/via-redirect", timeout=30)
    time.sleep(0.5)
    assert recorder.calls() == []
    assert server.load_count(BACK_OFFICE_URL) == 1
    assert app.alive()


def test_a_page_navigating_in_a_tight_loop_to_refused_hosts_gets_one_hand_over_per_navigation(
        server, start_app, recorder):
    # A burst of assignments, each superseding the last, then one every few milliseconds.
    server.set_script("""
        const loadId = Math.random().toString(36).slice(2);
        for (let i = 0; i < 300; i++) location.href = 'https://evil.test/burst/' + i;
        let n = 0;
        const timer = setInterval(() => {
          location.href = 'https://evil.test/loop/' + n;
          if (++n === 200) {
            clearInterval(timer);
            setTimeout(() => harness.report('loop-done', {loadId}), 1000);
          }
        }, 2);""")
    app, window = start_app()
    server.wait_report("loop-done", timeout=60)

    def settled():
        before = len(recorder.calls())
        time.sleep(1)
        return len(recorder.calls()) == before
    wait_until(settled, 30, "the hand-overs to settle")
    calls = recorder.calls()
    assert calls, "refused navigations were handed over"
    assert len(calls) == len(set(calls)), "no navigation was handed over twice"
    assert all(call.startswith(("https://evil.test/burst/", "https://evil.test/loop/")) for call in calls)
    assert not [r for r in server.requests() if r.host == "evil.test"]
    assert server.load_count(BACK_OFFICE_URL) == 1
    assert len(server.reports("loop-done")) == 1
    assert app.alive()


def test_a_page_that_wants_a_web_process_of_its_own_loads_calls_the_shell_and_stays_policed(
        server, start_app, recorder):
    # Served like this, the back office is moved by WebKit to a new web process before it commits,
    # and that process asks about the navigation for a page the window does not show yet.
    server.serve(BACK_OFFICE_URL, (SITE / BACK_OFFICE_HOST / "admin.html").read_text(),
                 headers={"Cross-Origin-Opener-Policy": "same-origin",
                          "Cross-Origin-Embedder-Policy": "require-corp"})
    server.set_script("""
      (async () => {
        const version = await window.__DESKTOP__.core.invoke('plugin:app|version');
        harness.report('isolated', {isolated: crossOriginIsolated, version});
        location.href = '/__redirect?to=' + encodeURIComponent('https://evil.test/after-the-move');
      })();""")
    app, window = start_app()

    out = server.wait_report("isolated", timeout=60)
    assert out["isolated"] is True
    assert isinstance(out["version"], str) and out["version"]
    assert recorder.wait_calls(1) == ["https://evil.test/after-the-move"]
    assert server.requests("https://evil.test/after-the-move") == []
    assert app.alive()
