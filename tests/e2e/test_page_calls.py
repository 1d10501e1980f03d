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
