// The page's Notification as the notification script replaces it, run in Node against a stand-in
// transport: what the constructor sends and does to the caller's options, the permission value
// before and after the start-up check, and requestPermission's answers.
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
using json = shell::Json;

constexpr const char* probe = R"JS(
const fs = require('fs');
const dir = process.argv[2];
const read = (name) => fs.readFileSync(dir + '/' + name + '.js', 'utf8');
const out = {};
global.window = global;
window.Notification = function WebViewsOwn() {};

const sent = [];
let answer = {};  // command -> answer text
window.__desktop_ipc = (body) => {
  const call = JSON.parse(body);
  sent.push([call.cmd, call.args]);
  return Promise.resolve(answer[call.cmd] || '{"value":null}');
};
const rejections = [];
process.on('unhandledRejection', (reason) => rejections.push(String(reason)));

eval(read('core').replace('"@@INVOKE_KEY@@"', '"KEY45678901234567890"').replace('"@@WINDOW_LABEL@@"', '"main"'));
eval(read('notification'));
out.before_check = Notification.permission;
const tick = () => new Promise((r) => setTimeout(r, 0));
(async () => {
  await tick();
  out.after_check = Notification.permission;
  out.replaced = window.Notification.name !== 'WebViewsOwn';
  out.enumerable = Object.keys(Notification).includes('permission');
  try { Notification.permission = 'denied'; out.assign = 'no error'; } catch (e) { out.assign = [e.constructor.name, e.message]; }
  out.after_assign = Notification.permission;

  sent.length = 0;
  const options = { body: 'B', title: 'overwritten' };
  const made = new Notification('T', options);
  out.frozen = Object.isFrozen(options);
  out.options = options;
  out.made = [Object.getOwnPropertyNames(made), typeof made.close, 'onclick' in made, made instanceof Notification];
  const called = Notification('Without new');
  out.called = Object.getOwnPropertyNames(called);
  Notification();
  new Notification('Not an object', 'text');
  out.sent_sync = sent.length;  // sent before any await: the constructor does not wait
  await tick();
  out.sent = sent.splice(0);
  try { new Notification('again', options); out.reuse = 'no error'; } catch (e) { out.reuse = e.constructor.name; }
  await tick();
  sent.length = 0;

  answer['plugin:notification|notify'] = '{"error":"invalid notification: `silent` must be a boolean"}';
  new Notification('T', { silent: 'yes' });
  await tick();
  await tick();
  out.rejections = rejections.slice();
  delete answer['plugin:notification|notify'];

  out.answers = [];
  for (const reply of ['prompt', 'denied', 'prompt-with-rationale', 'granted']) {
    answer['plugin:notification|request_permission'] = JSON.stringify({ value: reply });
    let heard = false;
    const resolved = await Notification.requestPermission(() => { heard = true; });
    out.answers.push([resolved, Notification.permission, heard]);
  }
  sent.length = 0;
  out.granted = await window.__DESKTOP__.notification.isPermissionGranted();
  const listener = await window.__DESKTOP__.notification.onAction(() => {});
  await listener.unregister();
  window.__DESKTOP__.notification.sendNotification({ body: 'from the bridge object' });
  await tick();
  out.bridge_sent = sent;
  process.stdout.write(JSON.stringify(out));
})();
)JS";

TEST(NotificationScript, ReplacesThePagesNotification) {
    // Node is an optional tool here: without it the test is skipped, not failed.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    auto dir = support::fresh_temp_dir("notification-script-");
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before Node
    // reads it.
    auto write = [&](const std::string& name, std::string_view text) { std::ofstream(dir / name) << text; };
    write("core.js", shell::scripts::core());
    write("notification.js", shell::scripts::notification());
    write("probe.js", probe);

    std::string output;
    // Error output is merged in so that a script failure shows up in the assertion message below.
    // The price is that a warning on that stream would spoil the JSON.
    FILE* node = ::popen(("node " + (dir / "probe.js").string() + " " + dir.string() + " 2>&1").c_str(), "r");
    ASSERT_NE(node, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, node)) > 0;) output.append(buffer, n);
    // Waits for Node to exit, so it has to come before the directory with the scripts is removed.
    int status = ::pclose(node);
    fs::remove_all(dir);
    ASSERT_EQ(status, 0) << output;
    // Unreadable output becomes null, and the object check then stops the test with the raw text.
    auto out = json::parse(output).value_or(json());
    ASSERT_TRUE(out.is_object()) << output;

    // Read straight after the scripts are evaluated, before any promise could settle; the next
    // value is read one timer turn later.
    EXPECT_EQ(out["before_check"], "default");
    EXPECT_EQ(out["after_check"], "granted");
    EXPECT_EQ(out["replaced"], true);
    EXPECT_EQ(out["enumerable"], true);
    // Two plain strings, not named pairs, so this is an array: the error's constructor name and
    // its message. Assigning throws instead of being ignored.
    EXPECT_EQ(out["assign"], json({"Error", "Readonly property"}));
    EXPECT_EQ(out["after_assign"], "granted");

    EXPECT_EQ(out["frozen"], true);
    // The constructor writes into the caller's own object: its first argument "T" replaces the
    // title "overwritten", and the object is then frozen.
    EXPECT_EQ(out["options"], json({{"body", "B"}, {"title", "T"}}));
    // No own properties, no close method and no onclick, yet still an instance of Notification.
    EXPECT_EQ(out["made"], json({json::array(), "undefined", false, true}));
    EXPECT_EQ(out["called"], json::array());
    // Two constructions and two plain calls without new, all sent before the script first yields.
    EXPECT_EQ(out["sent_sync"], 4);
    const std::string notify = "plugin:notification|notify";
    // The explicit array is needed: each entry is a string followed by a value, so a braced list
    // of them would become an object with a single repeated name. A missing title leaves no title
    // member at all, and options given as text are dropped while the title is kept.
    EXPECT_EQ(out["sent"], json::array({{notify, {{"options", {{"body", "B"}, {"title", "T"}}}}},
                                 {notify, {{"options", {{"title", "Without new"}}}}},
                                 {notify, {{"options", json::object()}}},
                                 {notify, {{"options", {{"title", "Not an object"}}}}}}));
    // The first construction froze the object, so writing the title into it again throws.
    EXPECT_EQ(out["reuse"], "TypeError") << "the caller's object stays frozen";
    // A refusal from the shell comes too late for the constructor to throw it, so it surfaces as
    // an unhandled rejection carrying the error text. The list holds just this one, so the earlier
    // notifications caused none.
    EXPECT_EQ(out["rejections"], json({"invalid notification: `silent` must be a boolean"}));

    // Each row is the promise's result, the permission afterwards, and whether the callback ran.
    // The promise passes the reply on unchanged, while the permission turns both prompt replies
    // into "default". The callback is never called, so a page has to use the promise.
    EXPECT_EQ(out["answers"], json::array({{"prompt", "default", false},
                                    {"denied", "denied", false},
                                    {"prompt-with-rationale", "default", false},
                                    {"granted", "granted", false}}));
    EXPECT_EQ(out["granted"], true);
    // Registering, removing and sending make three calls; a fourth would mean that the permission
    // question had gone to the shell.
    EXPECT_EQ(out["bridge_sent"].size(), 3u);
    auto& sent = out["bridge_sent"];
    EXPECT_EQ(sent[0][0], "plugin:notification|register_listener") << "isPermissionGranted asks nothing once settled";
    EXPECT_EQ(sent[0][1]["event"], "actionPerformed");
    EXPECT_TRUE(sent[0][1]["document"].is_string() && !sent[0][1]["document"].get<std::string>().empty())
        << "the document's own id, by which the shell keeps the listeners of recent documents only";
    std::string handler = sent[0][1]["handler"].get<std::string>();
    // A test for the prefix, which has 12 characters; the listener's number starts right after it.
    // The test stops here if the prefix is absent, because converting the rest to a number could
    // throw.
    ASSERT_EQ(handler.rfind("__CHANNEL__:", 0), 0u);
    // Removal has to name the very channel that was registered, so the expected number comes from
    // the first call and not from a constant.
    EXPECT_EQ(sent[1], json({"plugin:notification|remove_listener",
                             {{"event", "actionPerformed"}, {"channelId", std::stoull(handler.substr(12))}}}));
    EXPECT_EQ(sent[2], json({notify, {{"options", {{"body", "from the bridge object"}}}}}));
}

}  // namespace
