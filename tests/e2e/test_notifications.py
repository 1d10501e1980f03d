"""Page notifications in the real program, against notification services on the session bus:
python3-dbusmock's notification daemon (records every Notify call, sends ActionInvoked on
request), a service that holds its answers, and none at all.

The back office's pages run a script (server.set_script) that uses the page's Notification and
the bridge object, and post what they saw to the server (harness.report)."""

import pytest

from harness import NotificationDaemon, wait_until
from peers import held_notifications

APP_ID = "app.velko.desktop"

# out: what the page reports; attempt(name, fn) records {value} or {error}; rejections are the
# page's unhandled promise rejections, where a failed notify surfaces.
PROBE = r"""
const out = {};
const desktop = window.__DESKTOP__;
const call = (cmd, args) => desktop.core.invoke(cmd, args);
const attempt = async (name, fn) => {
  try { out[name] = {value: await fn()}; } catch (e) { out[name] = {error: String(e)}; }
};
const rejections = [];
window.addEventListener('unhandledrejection', (e) => rejections.push(String(e.reason)));
const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
"""


@pytest.fixture
def actions_daemon(bus, artifacts):
    """A daemon that also offers actions, as desktop shells with buttons do."""
    daemon = NotificationDaemon(bus, artifacts, ["body", "body-markup", "actions"])
    yield daemon
    daemon.end()


def shown(notification) -> tuple:
    hints = notification["hints"]
    sound = ("suppress" if hints.get("suppress-sound") else hints.get("sound-name", "default"))
    return notification["summary"], notification["body"], sound


def test_the_pages_notification_shows_desktop_notifications(server, start_on, notification_daemon):
    server.set_script(PROBE + r"""
(async () => {
  out.permission = Notification.permission;
  try { Notification.permission = 'denied'; out.assign = 'no error'; } catch (e) { out.assign = e.message; }
  await attempt('request', () => Notification.requestPermission());
  const options = {body: 'Order #1042 <b>&'};
  new Notification('New order', options);
  out.options = {frozen: Object.isFrozen(options), title: options.title};
  Notification();  // without new, without a title
  new Notification('Mail sound', {sound: 'Mail'});
  new Notification('mail sound', {sound: 'mail'});
  new Notification('Default sound', {sound: 'Default'});
  new Notification('SMS & <i>sound</i>', {sound: 'SMS'});
  new Notification('Alarm3 sound', {sound: 'Alarm3'});
  new Notification('Silent as text', {silent: 'yes'});
  await attempt('get_pending', () => call('plugin:notification|get_pending'));
  new Notification('Last', {actionTypeId: 'none-registered'});
  await settle();
  out.rejections = rejections;
  harness.report('page', out);
})();
""")
    start_on()
    out = server.wait_report("page", timeout=60)
    assert out["permission"] == "granted"
    assert out["assign"] == "Readonly property"
    assert out["request"] == {"value": "granted"}
    assert out["options"] == {"frozen": True, "title": "New order"}
    assert out["get_pending"] == {"error": "Command plugin:notification|get_pending not found"}
    assert out["rejections"] == ["invalid notification: `silent` must be a boolean"]

    notifications = notification_daemon.wait_notifications(8)
    # Calls run concurrently in the shell: the order of arrival is not the page's. The request
    # with `silent` as text shows nothing. The summary is plain text by the protocol (services
    # that show markup escape it themselves), so it goes as written.
    assert sorted(shown(n) for n in notifications) == sorted([
        ("New order", "Order #1042 &lt;b&gt;&amp;", "suppress"),  # the service reads markup: escaped
        ("Velko", "", "suppress"),
        ("Mail sound", "", "message-new-email"),
        ("mail sound", "", "suppress"),
        ("Default sound", "", "default"),
        ("SMS & <i>sound</i>", "", "message-new-instant"),
        ("Alarm3 sound", "", "alarm-clock-elapsed"),
        ("Last", "", "suppress"),
    ])
    for n in notifications:
        assert (n["app_name"], n["app_icon"], n["hints"]["desktop-entry"]) == ("Velko", APP_ID, APP_ID)
        assert n["actions"] == [], "no listener: no buttons, not even the click on the notification"


def test_buttons_and_click_reports(server, start_app, actions_daemon):
    server.set_script(PROBE + r"""
(async () => {
  const clicks = [];
  await desktop.notification.registerActionTypes([{id: 'order', actions: [
    {id: 'open', title: 'Open order', foreground: true},
    {id: 'archive', title: 'Archive', destructive: true}]}]);
  // Waited for, so that it is handled before the listener exists.
  await call('plugin:notification|notify', {options: {title: 'Before any listener', actionTypeId: 'order'}});
  await desktop.notification.onAction((report) => {
    clicks.push(report);
    harness.report('clicks', clicks);
  });
  new Notification('With buttons', {body: 'Order #7', actionTypeId: 'order', extra: {order: 7}, colour: 'red'});
  new Notification('Unknown type', {actionTypeId: 'nothing'});
  harness.report('ready', true);
})();
""")
    start_app()
    server.wait_report("ready", timeout=60)
    # The mock numbers notifications from 1 in the order it receives them.
    ids = {n["summary"]: number for number, n in enumerate(actions_daemon.wait_notifications(3), 1)}
    before, buttons, unknown = (actions_daemon.notifications()[ids[summary] - 1] for summary in
                                ("Before any listener", "With buttons", "Unknown type"))
    assert before["actions"] == []
    assert buttons["actions"] == ["default", "Open", "open", "Open order", "archive", "Archive"]
    assert unknown["actions"] == ["default", "Open"]
    before_id, buttons_id = ids["Before any listener"], ids["With buttons"]

    actions_daemon.emit("ActionInvoked", "us", [before_id, "default"])  # never had a click handler
    actions_daemon.emit("ActionInvoked", "us", [buttons_id, "archive"])
    data = {"title": "With buttons", "body": "Order #7", "actionTypeId": "order", "extra": {"order": 7}}
    assert server.wait_report("clicks", timeout=15) == [
        {"actionId": "archive", "inputValue": None, "notification": data}]

    actions_daemon.emit("ActionInvoked", "us", [buttons_id, "default"])
    assert server.wait_report("clicks", timeout=15, count=2)[1] == \
        {"actionId": "tap", "inputValue": None, "notification": data}

    # Dismissed: later clicks on it are not reported; the next report is the other one's.
    actions_daemon.emit("NotificationClosed", "uu", [buttons_id, 2])
    actions_daemon.emit("ActionInvoked", "us", [buttons_id, "open"])
    actions_daemon.emit("ActionInvoked", "us", [ids["Unknown type"], "default"])
    third = server.wait_report("clicks", timeout=15, count=3)
    assert [c["actionId"] for c in third] == ["archive", "tap", "tap"]
    assert third[2]["notification"] == {"title": "Unknown type", "actionTypeId": "nothing"}


def test_a_burst_of_notifications_never_holds_up_the_window_and_a_flood_is_refused(
        server, start_app, bus, bus_peer):
    # The service answers nothing until released: a shell that waited for it on its main loop
    # could not answer the page's call that follows the burst. Past the window's budget (20 at
    # once, then one a second) the page is told, and nothing more reaches the service.
    service = held_notifications.HeldNotifications(
        bus, bus_peer(held_notifications.__file__, name=held_notifications.NAME))
    server.set_script(PROBE + r"""
(async () => {
  const sent = [];
  for (let i = 0; i < 200; i++) sent.push(call('plugin:notification|notify', {options: {title: 'n' + i, body: 'burst'}}));
  const answers = await Promise.allSettled(sent);
  out.shown = answers.flatMap((a, i) => a.status === 'fulfilled' ? ['n' + i] : []);
  out.refusals = [...new Set(answers.filter((a) => a.status === 'rejected').map((a) => String(a.reason)))];
  await attempt('name', () => desktop.app.getName());
  harness.report('after burst', out);
})();
""")
    start_app()
    out = server.wait_report("after burst", timeout=60)
    assert out["name"] == {"value": "Velko"}
    assert 20 <= len(out["shown"]) < 200
    assert out["refusals"] == ["too many notifications: a window's pages may show 20 at once, then one a second"]
    assert len(service.summaries()) < len(out["shown"])
    service.release()
    wait_until(lambda: len(service.summaries()) == len(out["shown"]), 30, "the accepted notifications", 0.1)
    assert sorted(service.summaries()) == sorted(out["shown"])


def test_without_a_service_the_page_sees_no_error_and_a_later_service_is_used(
        server, start_app, bus, artifacts):
    assert not bus.has_owner(NotificationDaemon.NAME)
    server.set_script(PROBE + r"""
(async () => {
  new Notification('Nobody listens', {body: 'x'});
  await attempt('request', () => Notification.requestPermission());
  await settle();
  out.rejections = rejections;
  harness.report('alone', out);
  // Until a service turns up (the test starts one), and then once more.
  for (let i = 0; i < 600; i++) {
    new Notification('Later ' + i, {body: '<b>&'});
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})();
""")
    start_app()
    assert server.wait_report("alone", timeout=60) == {"request": {"value": "granted"}, "rejections": []}
    daemon = NotificationDaemon(bus, artifacts, ["body"])  # no markup: the body goes as written
    try:
        later = daemon.wait_notifications(1, timeout=30)[0]
        assert later["summary"].startswith("Later ")
        assert later["body"] == "<b>&"
    finally:
        daemon.end()


def test_the_web_views_own_notifications_are_refused(server, start_app, notification_daemon):
    # A same-origin frame gets none of the shell's scripts: its Notification is the web view's.
    server.serve("https://admin.velko.app/frame", "<!doctype html><title>frame</title>")
    server.set_script(PROBE + r"""
(async () => {
  const frame = document.createElement('iframe');
  frame.src = '/frame';
  await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
  const Native = frame.contentWindow.Notification;
  out.native = typeof Native === 'function' && Native !== Notification;
  await attempt('request', () => Native.requestPermission());
  out.permission = Native.permission;
  try { new Native('From the web view'); } catch (e) { out.construct = String(e); }
  new Notification('From the shell');
  harness.report('frame', out);
})();
""")
    start_app()
    out = server.wait_report("frame", timeout=60)
    assert out["native"] is True
    assert out["request"] == {"value": "denied"}
    assert out["permission"] != "granted"
    [only] = notification_daemon.wait_notifications(1)
    assert only["summary"] == "From the shell"
