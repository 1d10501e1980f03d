// The page scripts, run in Node against a stand-in transport: every call settles with one
// value or one error text, callbacks and channels by id, and what the scripts leave on `window`.
// WebKit runs the same scripts in the end-to-end tests; here the transport can misbehave at will.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/base/json.h"

#include "shell/bridge/scripts.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;

// Node program that evaluates the scripts in its own global object, which it also names `window`,
// and collects results in `out`, printed once as JSON at the end. The order of its stages matters.
// The facility scripts run first without a core, then the core runs in a separate vm context
// without a transport, and then the transport is put in place before the core is evaluated. `mode`
// is shared state: the transport reads it at each call, the loops assign it, and it goes back to
// 'ok' after them so that later calls are answered with an echo of their body.
constexpr const char* probe = R"JS(
const fs = require('fs');
const dir = process.argv[2];
const read = (name) => fs.readFileSync(dir + '/' + name + '.js', 'utf8');
const out = {};
global.window = global;

// Without the core script, the facility scripts add nothing.
for (const f of ['deep_link', 'notification', 'opener', 'window_state']) eval(read(f));
out.without_core = typeof window.__DESKTOP__;

// Without the transport the core script sets nothing up, so a transport that a page puts there
// later is never handed a body.
const vm = require('vm');
const early = vm.createContext({spied: []});
vm.runInContext('var window = this;', early);
vm.runInContext(read('core').replace('"@@INVOKE_KEY@@"', '"KEY45678901234567890"'), early);
out.without_transport = vm.runInContext(`
  window.__desktop_ipc = (body) => { spied.push(body); return Promise.resolve('{"value":1}'); };
  const d = window.__DESKTOP__;
  if (d) d.core.invoke('plugin:app|name');
  typeof d`, early);
out.spied = early.spied.length;

let mode = 'ok';
const sent = [];
const transport = (body) => {
  sent.push(body);
  switch (mode) {
    case 'throw': throw new Error('boom');
    case 'reject': return Promise.reject(new Error('gone'));
    case 'junk': return Promise.resolve('<html>');
    case 'neither': return Promise.resolve('{"other":1}');
    case 'error': return Promise.resolve('{"error":"Command x not allowed by ACL"}');
    default: return Promise.resolve('{"value":' + body + '}');
  }
};
const listeners = [];
window.addEventListener = (type, listener, options) => listeners.push({type, listener, options});
window.__desktop_ipc = transport;
// The page's crypto is never touched: WebKit gives each document that does a thread of its own.
let cryptoReads = 0;
Object.defineProperty(global, 'crypto', {get() { cryptoReads += 1; return undefined; }, configurable: true});
eval(read('core').replace('"@@INVOKE_KEY@@"', '"KEY45678901234567890"').replace('"@@WINDOW_LABEL@@"', '"main"'));
for (const f of ['deep_link', 'notification', 'opener', 'window_state']) eval(read(f));
const d = window.__DESKTOP__;
out.members = Object.keys(d).sort();
out.globals = Object.getOwnPropertyNames(window).filter((n) => /desktop/i.test(n)).sort();

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settle = (p) => p.then((value) => ({value}), (error) => ({error: String(error)}));
(async () => {
  // Nor does one put in place of the shell's after the script ran.
  let replaced = 0;
  window.__desktop_ipc = () => { replaced += 1; return Promise.resolve('{"value":0}'); };
  out.after_replacement = await settle(d.core.invoke('plugin:app|name'));
  out.replaced = replaced;
  out.calls = {};
  for (mode of ['ok', 'throw', 'reject', 'junk', 'neither', 'error'])
    out.calls[mode] = await settle(d.core.invoke('plugin:app|name', {a: [1]}));
  mode = 'ok';
  out.unsendable = await settle(d.core.invoke('plugin:app|name', {n: 1n}));
  out.no_args = await settle(d.core.invoke('plugin:app|version'));
  out.function_args = await settle(d.core.invoke('plugin:app|version', () => 1));
  // A page that replaces JSON and Object.prototype.toJSON afterwards learns nothing of the key.
  const leaked = [];
  const realStringify = JSON.stringify;
  Object.prototype.toJSON = function () { leaked.push(Object.keys(this)); return this; };
  JSON.stringify = () => { leaked.push('stringify'); return '{}'; };
  out.after_tampering = await settle(d.core.invoke('plugin:app|version', 5));
  delete Object.prototype.toJSON;
  JSON.stringify = realStringify;
  out.leaked = leaked.map(String);
  out.key_in_source = [d.core.invoke, d.core.transformCallback, d.app.getName, d.event.listen]
    .some((f) => f.toString().includes('KEY4567'));

  // Callbacks and channels.
  const heard = [];
  const id = d.core.transformCallback((v) => heard.push(v), true);
  window.__desktop_deliver(id, '{"n":1}');
  window.__desktop_deliver(id, '{"n":2}');        // once: gone after the first
  window.__desktop_deliver(424242, '"nobody"');   // unknown: ignored
  window.__desktop_deliver(id, 'not json');
  out.heard = heard;
  const got = [];
  const channel = new d.core.Channel((m) => got.push(m));
  for (const index of [2, 0, 0, 1, 3]) window.__desktop_deliver(channel.id, JSON.stringify({index, message: index}));
  out.channel = got;
  out.channel_arg = JSON.parse(JSON.stringify({handler: channel})).handler === '__CHANNEL__:' + channel.id;

  // Facility members send what their commands expect.
  sent.length = 0;
  await d.opener.revealItemInDir('/tmp/a');
  await d.windowState.restoreStateCurrent(d.windowState.StateFlags.SIZE);
  await d.window.getCurrentWindow().setTitle('T');
  out.sent = sent.map((b) => JSON.parse(b)).map((b) => [b.key === 'KEY45678901234567890', b.cmd, b.args]);

  // The opener's click listener, with events as a browser hands them over: each case is the
  // event and the URL it sends (null: none sent and the click left alone).
  out.click_listeners = listeners.filter((l) => l.type === 'click').map((l) => !!(l.options === true || (l.options && l.options.capture)));
  const onClick = listeners.find((l) => l.type === 'click').listener;
  const a = (href, target, name = 'A') => ({nodeName: name, href, target});
  const span = {nodeName: 'SPAN'}, body = {nodeName: 'BODY'}, shadow = {nodeName: '#document-fragment'};
  const blank = a('https://example.test/x', '_blank');
  const cases = [
    ['new tab', [span, blank, body], {}, 'https://example.test/x'],
    ['plain link', [a('https://example.test/x', '')], {}, null],
    ['plain link with ctrl', [a('https://example.test/x', '')], {ctrlKey: true}, 'https://example.test/x'],
    ['plain link with shift', [a('https://example.test/x', '')], {shiftKey: true}, 'https://example.test/x'],
    ['already prevented', [blank], {defaultPrevented: true}, null],
    ['middle button', [blank], {button: 1}, null],
    ['meta', [blank], {metaKey: true}, null],
    ['alt', [blank], {altKey: true}, null],
    ['alt with ctrl', [blank], {altKey: true, ctrlKey: true}, null],
    ['no link', [span, body], {}, null],
    ['empty href', [a('', '_blank')], {}, null],
    ['svg link', [a({baseVal: 'https://example.test/'}, {baseVal: '_blank'}, 'a')], {}, null],
    ['lower-case node name', [a('https://example.test/y', '_blank', 'a')], {}, 'https://example.test/y'],
    ['inside a shadow root', [span, shadow, a('mailto:a@example.test', '_blank'), body], {}, 'mailto:a@example.test'],
    ['innermost link wins', [a('tel:+1555', '_blank'), a('https://outer.test/', '_blank')], {}, 'tel:+1555'],
    ['_BLANK', [a('https://example.test/x', '_BLANK')], {}, null],
    ['_self', [a('https://example.test/x', '_self')], {}, null],
    ['http', [a('http://example.test/', '_blank')], {}, 'http://example.test/'],
    ['javascript', [a('javascript:void(0)', '_blank')], {}, null],
    ['data', [a('data:text/html,hi', '_blank')], {}, null],
    ['blob', [a('blob:https://example.test/0-1', '_blank')], {}, null],
    ['file', [a('file:///etc/hostname', '_blank')], {}, null],
    ['ftp with ctrl', [a('ftp://example.test/', '')], {ctrlKey: true}, null],
    ['not a URL', [a('https://exa mple.test/', '_blank')], {}, null],
  ];
  out.click_mismatches = [];
  for (mode of ['ok', 'error', 'reject', 'throw']) {
    for (const [name, path, fields, expected] of cases) {
      sent.length = 0;
      let prevented = false;
      const event = Object.assign({button: 0, defaultPrevented: false, metaKey: false, altKey: false,
                                   ctrlKey: false, shiftKey: false}, fields,
                                  {composedPath: () => path.slice(), preventDefault: () => { prevented = true; }});
      onClick.call(window, event);
      const got = sent.map((b) => JSON.parse(b));
      const want = expected === null ? [] : [{cmd: 'plugin:opener|open_url', args: {url: expected}}];
      const seen = got.map((b) => ({cmd: b.cmd, args: b.args}));
      if (JSON.stringify(seen) !== JSON.stringify(want) || prevented !== (expected !== null))
        out.click_mismatches.push({mode, name, sent: seen, prevented});
    }
  }
  mode = 'ok';
  await pause(0);
  out.crypto_reads = cryptoReads;
  process.stdout.write(JSON.stringify(out));
})();
)JS";

// Writes the scripts and the probe to a temporary directory, runs Node once, and compares the
// printed object key by key. The steps up to the parsed object use ASSERT because nothing after
// them makes sense without it. The comparisons use EXPECT, so one run reports several mismatches
// together.
TEST(BridgeScripts, CallsSettleOnceAndCallbacksArriveByIdInOrder) {
    // The shell's exit status is non-zero when no node is on the PATH. The check comes before the
    // directory is made, so a skipped run leaves nothing behind.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    auto dir = support::fresh_temp_dir("bridge-scripts-");
    fs::create_directories(dir);
    // The stream is a temporary, so it is flushed and closed at the end of the statement and Node
    // later finds complete files. The names must match what the probe's `read` builds: 'deep_link'
    // becomes deep_link.js in the directory.
    auto write = [&](const std::string& name, std::string_view text) { std::ofstream(dir / name) << text; };
    // The core goes to disk with its quoted placeholders still in it. The probe swaps each for a
    // quoted literal before evaluating; a string pattern in `replace` changes just the first
    // occurrence.
    write("core.js", shell::scripts::core());
    write("deep_link.js", shell::scripts::deep_link());
    write("notification.js", shell::scripts::notification());
    write("opener.js", shell::scripts::opener());
    write("window_state.js", shell::scripts::window_state());
    write("probe.js", probe);

    std::string output;
    // Node puts its own path in argv[0] and the probe's in argv[1], so the directory arrives as
    // argv[2]. Standard error is merged into the pipe so that an exception's text shows in the
    // failure message; on a good run it must stay silent, or the output would not parse.
    FILE* node = ::popen(("node " + (dir / "probe.js").string() + " " + dir.string() + " 2>&1").c_str(), "r");
    ASSERT_NE(node, nullptr);
    char buffer[4096];
    // The buffer has no terminating NUL, so exactly the count read is appended. An output of 10000
    // bytes comes as at most 4096 at a time, and a count of zero ends the loop. Reading to the end
    // before pclose keeps Node from blocking on a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, node)) > 0;) output.append(buffer, n);
    int status = ::pclose(node);
    // Removal waits until pclose has seen Node end, and comes before the status assertion, which
    // would leave the test on failure and skip it.
    fs::remove_all(dir);
    ASSERT_EQ(status, 0) << output;
    // Output that does not parse becomes a default value here, and the object check below then
    // stops the test and shows the raw text.
    auto out = shell::Json::parse(output).value_or(shell::Json());
    ASSERT_TRUE(out.is_object()) << output;

    using json = shell::Json;
    // The probe stores the result of `typeof`, a string, because JSON.stringify would drop a
    // member whose value is undefined.
    EXPECT_EQ(out["without_core"], "undefined");
    // Both sides are in the order of JavaScript's default sort, by code unit, so a new member has
    // to be inserted at its sorted place: "window" comes before "windowState".
    EXPECT_EQ(out["members"], json({"app", "core", "deepLink", "dpi", "event", "image", "menu", "mocks", "notification",
                                    "opener", "path", "tray", "webview", "webviewWindow", "window", "windowState"}));
    // The probe lists own property names, which includes non-enumerable ones that Object.keys
    // would miss. The transport's name is here because the probe sets it itself.
    EXPECT_EQ(out["globals"], json({"__DESKTOP__", "__desktop_deliver", "__desktop_ipc"}));

    EXPECT_EQ(out["without_transport"], "undefined");
    // The page's late transport records each body it is given. A core that looked the transport up
    // at call time would have pushed one, with the key in it.
    EXPECT_EQ(out["spied"], 0);
    // In 'ok' mode the transport wraps the body it received as the value, so a call resolves to
    // its own request and the test can read what was sent. Arguments left out arrive as an empty
    // object.
    const json sent_name = {{"key", "KEY45678901234567890"}, {"cmd", "plugin:app|name"}, {"args", json::object()}};
    // The replacement would have answered 0. Getting the echo back shows that the core still calls
    // the transport it found when it ran.
    EXPECT_EQ(out["after_replacement"], json({{"value", sent_name}}));
    EXPECT_EQ(out["replaced"], 0);
    const json sent_body = {{"key", "KEY45678901234567890"}, {"cmd", "plugin:app|name"}, {"args", {{"a", {1}}}}};
    EXPECT_EQ(out["calls"]["ok"], json({{"value", sent_body}}));
    // A synchronous throw and a rejected promise must end in the same kind of text. The probe
    // applies String() to the error, so rejecting with an Error object would show here as a
    // leading "Error: ".
    EXPECT_EQ(out["calls"]["throw"], json({{"error", "the desktop bridge failed: boom"}}));
    EXPECT_EQ(out["calls"]["reject"], json({{"error", "the desktop bridge failed: gone"}}));
    EXPECT_EQ(out["calls"]["junk"], json({{"error", "the desktop bridge gave an unreadable answer"}}));
    // This answer is valid JSON but has neither a value nor an error, and is treated like one that
    // does not parse.
    EXPECT_EQ(out["calls"]["neither"], json({{"error", "the desktop bridge gave an unreadable answer"}}));
    EXPECT_EQ(out["calls"]["error"], json({{"error", "Command x not allowed by ACL"}}));
    // The argument holds a BigInt, which JSON.stringify refuses by throwing. Just the start of the
    // text is compared, since rfind from position 0 can match nowhere else.
    EXPECT_EQ(out["unsendable"]["error"].get<std::string>().rfind("the arguments of plugin:app|name cannot be sent", 0), 0u);
    EXPECT_EQ(out["no_args"]["value"]["args"], json::object());
    // A function has no JSON form and is sent as null, unlike missing arguments, which become an
    // empty object.
    EXPECT_EQ(out["function_args"]["value"]["args"], nullptr);
    EXPECT_EQ(out["after_tampering"]["value"]["key"], "KEY45678901234567890");
    EXPECT_EQ(out["after_tampering"]["value"]["args"], 5);
    // The list would hold 'stringify' or an object's key names had either planted function run
    // during the call. The probe restores both afterwards because it needs JSON.stringify for its
    // own output.
    EXPECT_EQ(out["leaked"], json::array());
    EXPECT_EQ(out["key_in_source"], false);

    // The extra braces make an array holding one object. The second delivery, the unknown id and
    // the unparsable text must also not throw, or the probe would end early.
    EXPECT_EQ(out["heard"], json({{{"n", 1}}}));
    // Indexes arrive as 2, 0, 0, 1, 3. Message 2 has to wait, the repeated 0 is dropped, and 1
    // lets the waiting 2 follow before 3.
    EXPECT_EQ(out["channel"], json({0, 1, 2, 3}));
    EXPECT_EQ(out["channel_arg"], true);
    EXPECT_EQ(out["crypto_reads"], 0) << "callback ids without the page's crypto";

    // One bubbling listener; a refused or failed open is not reported to the page (Node ends
    // on an unhandled rejection).
    EXPECT_EQ(out["click_listeners"], json({false}));
    // The 24 cases run in each of four transport modes, and a mismatch is listed with its mode and
    // name. The probe looks right after the listener returns, without awaiting, so sending and
    // preventDefault must both happen synchronously.
    EXPECT_EQ(out["click_mismatches"], json::array());

    // The first element tells whether the body carried the key. The single path is wrapped in a
    // list, SIZE goes out as 1, and the label is the one substituted into the core.
    EXPECT_EQ(out["sent"], json({{true, "plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp/a"}}}},
                                 {true, "plugin:window-state|restore_state", {{"label", "main"}, {"flags", 1}}},
                                 {true, "plugin:window|set_title", {{"value", "T"}}}}));
}

}  // namespace
