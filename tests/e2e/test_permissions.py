"""Every permission a page can ask the web view for is refused: the page asks for each, from load
and, for those that need one, from a click."""

from harness import BACK_OFFICE_URL, wait_until

# settle(name, promise) records "granted: ...", "refused: ..." or "no answer" under name; APIs
# that this WebKit does not offer record "unavailable". The web view's own notifications are
# asked for from a frame of the page's origin, whose Notification is WebKit's own whatever the
# shell's scripts put in the main frame.
PAGE = """<!doctype html><html><head><meta charset=utf-8><title>permissions</title>
<script src="/__harness.js"></script>
<style>body { margin: 0 } #pad { position: absolute; left: 0; top: 0; width: 400px; height: 300px; }
#outside { position: absolute; left: 450px; top: 0; width: 400px; height: 300px; border: 0 }</style></head>
<body><div id="pad">pad</div><iframe id="outside" src="https://evil.test/"></iframe><iframe id="own" hidden></iframe>
<script>
const out = {};
const name = (e) => (e && (e.name || e.message)) || String(e);
const settle = (key, promise) => Promise.race([
  Promise.resolve(promise).then((v) => 'granted: ' + JSON.stringify(v === undefined ? null : v),
                                (e) => 'refused: ' + name(e)),
  new Promise((r) => setTimeout(() => r('no answer'), 10000)),
]).then((v) => { out[key] = v; });
const offered = (key, available, ask) => available ? settle(key, ask()) : (out[key] = 'unavailable');

const atLoad = Promise.all([
  offered('geolocation', navigator.geolocation, () => new Promise((resolve, reject) =>
    navigator.geolocation.getCurrentPosition(() => resolve('a position'), (e) => reject({name: 'code ' + e.code}),
                                             {timeout: 8000}))),
  offered('camera', navigator.mediaDevices && navigator.mediaDevices.getUserMedia,
          () => navigator.mediaDevices.getUserMedia({video: true})),
  offered('microphone', navigator.mediaDevices && navigator.mediaDevices.getUserMedia,
          () => navigator.mediaDevices.getUserMedia({audio: true})),
  offered('notifications', document.getElementById('own').contentWindow.Notification, () =>
    document.getElementById('own').contentWindow.Notification.requestPermission().then(
      (p) => p === 'granted' ? p : Promise.reject({name: p}))),
  offered('device_information', navigator.mediaDevices && navigator.mediaDevices.enumerateDevices, () =>
    navigator.mediaDevices.enumerateDevices().then((devices) => {
      const named = devices.filter((d) => d.label || d.deviceId);
      return named.length ? named.map((d) => d.label || d.deviceId) : Promise.reject({name: 'no device named'});
    })),
  offered('media_keys', navigator.requestMediaKeySystemAccess, () => navigator.requestMediaKeySystemAccess(
    'org.w3.clearkey', [{initDataTypes: ['cenc'], videoCapabilities: [{contentType: 'video/mp4; codecs="avc1.42E01E"'}]}])),
]);

// Asked for from a click, as pages must.
document.getElementById('pad').addEventListener('click', async () => {
  await atLoad;
  await Promise.all([
    offered('pointer_lock', document.body.requestPointerLock, () => new Promise((resolve, reject) => {
      document.addEventListener('pointerlockchange', () =>
        document.pointerLockElement ? resolve('locked') : reject({name: 'unlocked'}), {once: true});
      document.addEventListener('pointerlockerror', () => reject({name: 'pointerlockerror'}), {once: true});
      const asked = document.body.requestPointerLock();
      if (asked && asked.catch) asked.catch(reject);
    })),
    offered('clipboard', navigator.clipboard && navigator.clipboard.readText, () => navigator.clipboard.readText()),
  ]);
  harness.report('permissions', out);
});
addEventListener('load', () => {
  const rect = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return {x: r.x, y: r.y}; };
  harness.report('ready', {pad: rect('pad'), outside: rect('outside')});
});
</script></body></html>"""

# Storage access for a site framed by another: asked from a click in the frame. WebKit answers it
# without a permission request unless tracking prevention has classed the framed site as a
# tracker the user has dealt with: the promise then resolves to say that the frame has what the
# cookie policy gives it, which grants nothing. So this one is asked, and not held to "refused".
FRAME_SCRIPT = """
document.addEventListener('click', () => {
  const ask = document.requestStorageAccess ? document.requestStorageAccess() : Promise.reject({name: 'unavailable'});
  ask.then(() => harness.report('storage', 'granted'),
           (e) => harness.report('storage', 'refused: ' + ((e && e.name) || e)));
});
"""


def test_every_permission_a_page_asks_for_is_refused(server, start_app, display):
    server.serve(BACK_OFFICE_URL, PAGE)
    server.set_script(FRAME_SCRIPT, host="evil.test")
    app, window = start_app()
    ready = server.wait_report("ready", timeout=60)
    wait_until(lambda: display.active_window() == window, 10, "the window to have the focus")
    client = display.geometry(window)

    def click(at):
        display.run("xdotool", "mousemove", "--sync", str(client.x + int(at["x"]) + 20),
                    str(client.y + int(at["y"]) + 20), "click", "1")

    click(ready["outside"])
    storage = server.wait_report("storage", timeout=30)
    click(ready["pad"])
    asked = server.wait_report("permissions", timeout=60)
    asked["website_data_access"] = storage

    assert set(asked) == {"geolocation", "camera", "microphone", "notifications", "device_information",
                          "media_keys", "pointer_lock", "clipboard", "website_data_access"}
    granted = {k: v for k, v in asked.items()
               if k != "website_data_access" and not (v.startswith("refused") or v == "unavailable")}
    assert granted == {}, asked
    assert asked["geolocation"] == "refused: code 1"  # PERMISSION_DENIED
    assert asked["notifications"] == "refused: denied"
    assert asked["pointer_lock"].startswith("refused")
    assert app.alive()
