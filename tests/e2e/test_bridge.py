"""The page bridge in the real program: which pages may call which commands, the invoke key,
frames, what travels back to the page, and the scripts after a navigation.

Each test gives the stand-in pages a script (server.set_script) that calls through the bridge
and posts what happened to the server (harness.report), which the test reads."""

import json
import threading

from harness import BACK_OFFICE_URL, Response

LOAD = "load:admin.velko.app/admin"

MEMBERS = sorted(["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
                  "webviewWindow", "window", "deepLink", "notification", "opener", "windowState"])

# attempt(name, fn) records {value} or {error} under name in `out`, then report(out) posts it.
PROBE = """
const out = {};
const attempt = async (name, fn) => {
  try { out[name] = {value: await fn()}; } catch (e) { out[name] = {error: String(e)}; }
};
const desktop = window.__DESKTOP__;
const call = (cmd, args) => desktop.core.invoke(cmd, args);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
"""


def not_allowed(command):
    return {"error": f"Command {command} not allowed by ACL"}


def test_the_back_office_calls_what_is_granted_and_nothing_else(server, start_app, display):
    server.set_script(PROBE + r"""
(async () => {
  out.members = desktop ? Object.keys(desktop).sort() : null;
  await attempt('show', () => call('plugin:window|show'));
  await attempt('hide', () => desktop.window.getCurrentWindow().hide());
  await attempt('close', () => call('plugin:window|close'));
  await attempt('name', () => desktop.app.getName());
  await attempt('label', () => desktop.window.getCurrentWindow().label);
  await attempt('open_path', () => desktop.opener.openPath('/etc/hostname'));
  await attempt('register', () => desktop.deepLink.register('velko'));
  await attempt('get_pending', () => call('plugin:notification|get_pending'));
  await attempt('greet', () => call('greet'));
  await attempt('unsendable', () => call('plugin:app|name', {n: 10n}));
  // Straight through the transport, without this run's key: nothing may happen.
  const raw = (body) => window.__desktop_ipc(body).then(JSON.parse);
  await attempt('no_key', () => raw(JSON.stringify({cmd: 'plugin:window|set_title', args: {value: 'no key'}})));
  await attempt('wrong_key', () => raw(JSON.stringify(
      {key: 'AAAAAAAAAAAAAAAAAAAA', cmd: 'plugin:window|set_title', args: {value: 'wrong key'}})));
  await attempt('not_text', () => window.__desktop_ipc({cmd: 'plugin:app|name'}));
  await attempt('title', () => desktop.window.getCurrentWindow().title());
  out.globals = Object.getOwnPropertyNames(window).filter((n) => /desktop/i.test(n)).sort();
  harness.report('bridge', out);
})();
""")
    app, window = start_app()
    out = server.wait_report("bridge", timeout=60)

    assert out["members"] == MEMBERS
    assert out["show"] == {"value": None}
    assert out["hide"] == not_allowed("plugin:window|hide")
    assert out["close"] == not_allowed("plugin:window|close")
    assert display.is_viewable(window) and app.alive()
    assert out["name"] == {"value": "Velko"}
    assert out["label"] == {"value": "main"}
    assert out["open_path"] == not_allowed("plugin:opener|open_path")
    assert out["register"] == not_allowed("plugin:deep-link|register")
    assert out["get_pending"] == {"error": "Command plugin:notification|get_pending not found"}
    assert out["greet"] == {"error": "Command greet not found"}
    assert "cannot be sent" in out["unsendable"]["error"]

    refused_key = {"value": {"error": "the call does not carry this page's invoke key"}}
    assert out["no_key"] == refused_key
    assert out["wrong_key"] == refused_key
    assert "error" in out["not_text"]
    assert out["title"] == {"value": "Velko"}
    assert display.title(window) == "Velko"
    assert out["globals"] == ["__DESKTOP__", "__desktop_deliver", "__desktop_ipc"]


def test_a_string_sent_back_to_the_page_never_runs_as_script(server, start_app):
    server.set_script(PROBE + r"""
(async () => {
  const hostile = '</script><script>window.injected = true</script>' +
                  '\'");window.injected=true;("\u2028\u2029<!--\\';
  out.hostile = hostile;
  // Back as an answer ...
  await attempt('answer', () => desktop.path.normalize(hostile));
  // ... and as an event, which the shell delivers by running a script in the page.
  let heard = null;
  const stop = await desktop.event.listen('probe', (e) => { heard = e.payload; });
  await attempt('emit', () => desktop.event.emit('probe', {text: hostile}));
  for (let i = 0; i < 200 && heard === null; i++) await pause(10);
  out.heard = heard;
  await attempt('unlisten', () => stop());
  out.injected = window.injected === true;
  harness.report('strings', out);
})();
""")
    start_app()
    out = server.wait_report("strings", timeout=60)
    assert out["answer"] == {"value": out["hostile"]}
    assert out["emit"] == {"value": None}
    assert out["heard"] == {"text": out["hostile"]}
    assert out["unlisten"] == {"value": None}
    assert out["injected"] is False


def test_only_the_products_https_pages_may_call_and_the_scripts_return_after_each_navigation(
        server, start_app):
    # Every page reports what it has and what its calls got, then goes on to the next one.
    chain = ["https://admin.velko.app/admin", "https://admin.velko.app/admin/settings",
             "https://checkout.stripe.com/pay", "https://abc.supabase.co/", "https://velko.app/",
             "https://x.velko.app/"]
    script = PROBE + r"""
(async () => {
  const chain = %s;
  const here = location.origin + location.pathname;
  const next = chain[chain.indexOf(here) + 1];
  out.members = desktop ? Object.keys(desktop).sort() : null;
  await attempt('name', () => call('plugin:app|name'));
  await attempt('show', () => desktop.window.getCurrentWindow().show());
  await attempt('deep_link', () => desktop.deepLink.getCurrent());
  await attempt('notify', () => desktop.notification.registerActionTypes([]));
  await attempt('open_url', () => desktop.opener.openUrl('https://example.test/'));
  await harness.report('page:' + here, out);
  if (next) location.href = next;
})();
""" % json.dumps(chain)
    for host in ("admin.velko.app", "checkout.stripe.com", "abc.supabase.co", "velko.app", "x.velko.app"):
        server.set_script(script, host=host)
    start_app()

    allowed = {"https://admin.velko.app/admin", "https://admin.velko.app/admin/settings",
               "https://x.velko.app/"}
    for page in chain:
        out = server.wait_report("page:" + page, timeout=60)
        assert out["members"] == MEMBERS, page
        if page in allowed:
            assert out["name"] == {"value": "Velko"}, page
            assert out["show"] == {"value": None}, page
            assert out["deep_link"] == {"value": None}, page
        else:
            assert out["name"] == not_allowed("plugin:app|name"), page
            assert out["show"] == not_allowed("plugin:window|show"), page
            assert out["deep_link"] == not_allowed("plugin:deep-link|get_current"), page
            assert out["notify"] == not_allowed("plugin:notification|register_action_types"), page
            assert out["open_url"] == not_allowed("plugin:opener|open_url"), page
    assert server.load_count(BACK_OFFICE_URL) == 1


def test_a_cross_origin_frame_cannot_call_with_the_back_offices_rights(server, start_app, display):
    server.set_script(r"""
const frame = document.createElement('iframe');
frame.src = 'https://checkout.stripe.com/pay';
document.body.appendChild(frame);
""")
    server.set_script(PROBE + r"""
(async () => {
  if (window === window.top) return;
  out.desktop = typeof window.__DESKTOP__;
  try { out.parent = typeof window.parent.__DESKTOP__.core.invoke; } catch (e) { out.parent = e.name; }
  const raw = (body) => window.__desktop_ipc(body).then(JSON.parse);
  await attempt('no_key', () => raw(JSON.stringify({cmd: 'plugin:window|set_title', args: {value: 'framed'}})));
  await attempt('guessed_key', () => raw(JSON.stringify(
      {key: '00000000000000000000', cmd: 'plugin:window|set_title', args: {value: 'framed'}})));
  harness.report('frame', out);
})();
""", host="checkout.stripe.com")
    app, window = start_app()
    out = server.wait_report("frame", timeout=60)
    assert out["desktop"] == "undefined", "the scripts are for the main frame only"
    assert out["parent"] == "SecurityError"
    refused = {"value": {"error": "the call does not carry this page's invoke key"}}
    assert out["no_key"] == refused
    assert out["guessed_key"] == refused
    assert display.title(window) == "Velko"


def _peak_rss_kib(pid: int) -> int:
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError(f"no VmHWM for {pid}")


def test_a_frames_flood_without_the_key_costs_the_application_nothing(server, start_app, display):
    """A third-party frame sends the largest calls it can, many at once, without the key: each is
    refused from its first bytes, the application holds none of them, and the back office's own
    call, made while the flood is under way, is answered."""
    go = threading.Event()
    server.route("https://outside.test/go", lambda _r: (go.wait(120), Response(204))[1])
    server.set_script(r"""
window.addEventListener('message', async (event) => {
  if (event.data !== 'flooding') return;
  let name;
  try { name = await window.__DESKTOP__.app.getName(); } catch (e) { name = 'failed: ' + e; }
  harness.report('own_call', name);
});
const frame = document.createElement('iframe');
frame.src = 'https://outside.test/flood';
document.body.appendChild(frame);
""")
    server.set_script(r"""
(async () => {
  if (window === window.top) return;
  harness.report('frame_ready', null);
  await fetch('/go');
  // Just under the transport's 16 MiB, and as costly to parse as JSON gets.
  const body = '{"flood":[' + '1,'.repeat(7 * 1024 * 1024) + '1]}';
  const calls = [];
  for (let i = 0; i < 24; i++) calls.push(window.__desktop_ipc(body).then(JSON.parse, String));
  parent.postMessage('flooding', '*');
  harness.report('flood', await Promise.all(calls));
})();
""", host="outside.test")
    try:
        app, window = start_app()
        server.wait_report("frame_ready", timeout=60)
        before = _peak_rss_kib(app.pid)
    finally:
        go.set()
    flood = server.wait_report("flood", timeout=120)
    assert server.wait_report("own_call", timeout=60) == "Velko"
    assert flood == [{"error": "the call does not carry this page's invoke key"}] * 24
    grown_mib = (_peak_rss_kib(app.pid) - before) / 1024
    # 24 calls of 14 MiB: held until parsed, they come to 336 MiB before any parse.
    assert grown_mib < 128, f"the application grew by {grown_mib:.0f} MiB under the flood"
    assert app.alive() and display.title(window) == "Velko"
