"""The page-call transport of the real program: window.__desktop_ipc in every frame, one answer
per call, and calls spoken for by the document that makes them."""

import json

from harness import BACK_OFFICE_URL

MAIN_PAGE = """<!doctype html><html><head><meta charset=utf-8><title>calls</title>
<script>window.seenFirst = {bridge: typeof window.__DESKTOP__, ipc: typeof window.__desktop_ipc};</script>
<script src="/__harness.js"></script></head><body>
<iframe id="outside" src="https://evil.test/frame"></iframe>
<script>
(async () => {
  const out = {seenFirst: window.seenFirst};
  out.raw = await window.__desktop_ipc('not a call');
  out.nonString = await window.__desktop_ipc(42).then(() => 'resolved', (e) => 'rejected: ' + e);
  out.version = await window.__DESKTOP__.core.invoke('plugin:app|version').catch((e) => 'failed: ' + e);
  const answers = await Promise.all(Array.from({length: 2000}, (_, i) => window.__desktop_ipc('{"n":' + i + '}')));
  out.answers = answers.length;
  out.everyAnswerIsJson = answers.every((a) => typeof JSON.parse(a) === 'object');

  // A page function kept by another document after its own document was replaced.
  const frame = document.createElement('iframe');
  document.body.append(frame);
  const kept = frame.contentWindow.__desktop_ipc;
  await new Promise((loaded) => { frame.onload = loaded; frame.src = 'https://example.test/elsewhere'; });
  out.kept = await kept('{}').then(() => 'resolved', (e) => 'rejected: ' + e);
  harness.report('main', out);
})();
</script></body></html>"""

FRAME_SCRIPT = """
window.__desktop_ipc('not a call').then((answer) => harness.report('frame', {
  bridge: typeof window.__DESKTOP__, ipc: typeof window.__desktop_ipc, answer}));
"""


def test_every_frame_can_call_and_every_call_is_answered_once(server, start_app):
    server.serve(BACK_OFFICE_URL, MAIN_PAGE)
    server.set_script(FRAME_SCRIPT, host="evil.test")
    app, window = start_app()

    main = server.wait_report("main", timeout=60)
    # The shell's scripts run before the page's first one, in the main frame only.
    assert main["seenFirst"] == {"bridge": "object", "ipc": "function"}
    assert "error" in json.loads(main["raw"])
    assert main["nonString"].startswith("rejected")
    assert main["version"] == "0.1.1"
    assert main["answers"] == 2000 and main["everyAnswerIsJson"]
    assert main["kept"] == "rejected: the calling document is gone"

    frame = server.wait_report("frame", timeout=30)
    assert frame["bridge"] == "undefined" and frame["ipc"] == "function"
    assert "error" in json.loads(frame["answer"])
    assert app.alive()


# Calls at the bridge's 16 MiB limit: any frame may send one, and the web process refuses a larger
# one itself, before any of it is sent (the UI process would refuse it too, after reading it).
LIMIT = 16 * 1024 * 1024
LARGE_CALLS_FRAME = """
const attempt = (body) => window.__desktop_ipc(body).then((a) => 'answered: ' + a.slice(0, 100), (e) => 'refused: ' + e);
(async () => {
  harness.report('large', {
    over: await attempt('x'.repeat(%(limit)d + 1)),
    // Fewer UTF-16 units than the limit, more UTF-8 bytes.
    overInBytes: await attempt('\\u00e9'.repeat(%(limit)d / 2 + 1)),
  });
})();
""" % {"limit": LIMIT}


def test_calls_up_to_the_limit_go_through_and_larger_ones_never_leave_the_frame(server, start_app):
    server.serve(BACK_OFFICE_URL, """<!doctype html><html><head><meta charset=utf-8>
<script src="/__harness.js"></script></head><body><iframe src="https://evil.test/"></iframe><script>
(async () => {
  const path = '/' + 'a'.repeat(%d - 200);
  const normalized = await window.__DESKTOP__.core.invoke('plugin:path|normalize', {path})
    .catch((e) => 'failed: ' + e);
  harness.report('largest', {same: normalized === path, length: normalized.length});
})();
</script></body></html>""" % LIMIT)
    server.set_script(LARGE_CALLS_FRAME, host="evil.test")
    app, window = start_app()

    assert server.wait_report("largest", timeout=120) == {"same": True, "length": LIMIT - 199}
    large = server.wait_report("large", timeout=120)
    assert large == {"over": "refused: the call is too large", "overInBytes": "refused: the call is too large"}
    assert app.alive()
