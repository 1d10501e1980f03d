// notification: reading requests, sounds, buttons, listeners and click reports, on the headless
// platform with Velko's manifest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/base/token_bucket.h"
#include "shell/bridge/message.h"
#include "shell/app/app.h"
#include "shell/facilities/notification.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "tests/support/page_call.h"
#include "tests/support/application.h"

namespace {

using json = shell::Json;
using shell::facilities::Notification;
using shell::platform::NotificationSpec;
using shell::platform::headless::HeadlessPlatform;
using Sound = NotificationSpec::Sound;

// Drives the notification commands as a page would and reads the results from the headless
// platform, which records shows and page scripts. In the fixture a command goes through
// `support::invoke`, the main loop is run, and a show then appears in `platform->notifications` as
// a spec. A simulated click on that entry travels back as a delivery script in the record of the
// window whose page listens. SetUp has to create the window "main" first, since commands are sent
// from it by default and its record holds their deliveries. After a simulated click a test has to
// run pending work before it looks at the scripts. Request reading, sound names and the token
// bucket are tested directly, without an application.
struct Notifications : support::Application {
    Notification* facility = nullptr;

    // The order matters: the facility is looked up in the built application, and the window needs
    // that application too. `facility` is used directly just by the thread test; the others go
    // through `command`.
    void SetUp() override {
        compose_and_build();
        facility = app->facility_as<Notification>("notification");
        shell::WindowBuilder main;
        main.options.label = "main";
        ASSERT_TRUE(app->create_window(main));
    }

    // A command as the main window's page sends it; what it answers (nullopt: no such command).
    std::optional<shell::Result<json>> command(const std::string& name, const json& args = json::object()) {
        // The answer is taken before pending work runs, so it is what the page hears at once.
        // Running the loop afterwards lets whatever the command posted finish before the caller
        // looks at the platform.
        auto answer = support::invoke(*app, "notification", name, args);
        platform->run_pending();
        return answer;
    }
    // Two layers are unwrapped: the optional says whether the command exists, the result whether
    // it succeeded. A failure is recorded without stopping the test and gives a null json. The
    // error text is read just when there is an answer that failed, since an empty optional has
    // none to read.
    json ok(const std::string& name, const json& args = json::object()) {
        auto answer = command(name, args);
        EXPECT_TRUE(answer && answer->ok()) << name << " " << args.dump()
                                            << (answer && !answer->ok() ? ": " + answer->error().message : "");
        return answer && answer->ok() ? **answer : json();
    }
    // An unknown command does not count as a failure here: the answer has to exist and hold an
    // error. Where it does not, the empty text returned makes the caller's comparison with its
    // expected message fail too.
    std::string failure(const std::string& name, const json& args) {
        auto answer = command(name, args);
        EXPECT_TRUE(answer && !answer->ok()) << name << " " << args.dump();
        return answer && !answer->ok() ? answer->error().message : "";
    }
    // The page's callback arrives as text, so channel 8 is sent as "__CHANNEL__:8". Deliveries to
    // that listener then carry the number 8.
    void listen(std::uint32_t channel, const std::string& event = "actionPerformed") {
        ok("register_listener", {{"event", event}, {"handler", "__CHANNEL__:" + std::to_string(channel)}});
    }
    // Refers to the newest entry at the time of the call. After another `notify` it has to be
    // called again to see the new one.
    const NotificationSpec& last() {
        EXPECT_FALSE(platform->notifications.empty());
        return platform->notifications.back().spec;
    }
    // The page deliveries so far, in order, as {channel id, message}.
    std::vector<std::string>& scripts() { return platform->window("main")->record().scripts; }
    // Builds the expected script with the bridge's own function, so a comparison pins the channel,
    // index and message rather than the script's wording. The index counts per channel from 0: the
    // second message to channel 12 has index 1, whatever other channels have received.
    static std::string delivery(std::uint32_t channel, std::uint64_t index, const json& message) {
        return shell::bridge::delivery_script(channel, {{"index", index}, {"message", message}});
    }
};

TEST(NotificationRequest, MembersAreReadByTypeAndOthersIgnored) {
    // An empty `error` means the options must be read. The id cases sit on the edges of a signed
    // 32-bit integer: -2147483648 is the lowest value and is read, while 2147483648 is one past
    // the highest and is refused.
    struct Case {
        json options;
        std::string error;  // empty: read
    } cases[] = {
        {json::object(), ""},
        {{{"id", -2147483648LL}, {"title", "T"}, {"body", "B"}, {"channelId", "c"}, {"schedule", json::object()},
          {"largeBody", "l"}, {"summary", "s"}, {"actionTypeId", "a"}, {"group", "g"}, {"groupSummary", false},
          {"sound", "Mail"}, {"inboxLines", {"x", "y"}}, {"icon", "i"}, {"largeIcon", "li"}, {"iconColor", "#fff"},
          {"attachments", {{{"id", "1"}}}}, {"extra", {{"k", 1}}}, {"ongoing", true}, {"autoCancel", true},
          {"silent", false}},
         ""},
        {{{"title", nullptr}, {"silent", nullptr}}, ""},  // null is absent
        {{{"silent", "yes"}}, "invalid notification: `silent` must be a boolean"},
        {{{"silent", 1}}, "invalid notification: `silent` must be a boolean"},
        {{{"title", 5}}, "invalid notification: `title` must be a string"},
        {{{"body", {"b"}}}, "invalid notification: `body` must be a string"},
        {{{"id", 2147483648LL}}, "invalid notification: `id` must be a signed 32-bit integer"},
        {{{"id", 1.5}}, "invalid notification: `id` must be a signed 32-bit integer"},
        {{{"id", "1"}}, "invalid notification: `id` must be a signed 32-bit integer"},
        {{{"inboxLines", {"a", 1}}}, "invalid notification: `inboxLines` must be a list of strings"},
        {{{"schedule", json::array()}}, "invalid notification: `schedule` must be an object"},
        {{{"extra", "x"}}, "invalid notification: `extra` must be an object"},
        {{{"attachments", json::object()}}, "invalid notification: `attachments` must be a list"},
        {{{"groupSummary", "true"}}, "invalid notification: `groupSummary` must be a boolean"},
        {{{"sound", false}}, "invalid notification: `sound` must be a string"},
        {"a title", "argument `options` must be an object"},
        {nullptr, "missing argument `options`"},
    };
    for (auto& c : cases) {
        // The function is called without an application, so its errors are the bare texts that the
        // `notify` command later passes on to the page.
        auto read = shell::facilities::read_notification_request(c.options);
        if (c.error.empty())
            EXPECT_TRUE(read) << c.options.dump() << ": " << (read ? "" : read.error().message);
        else
            EXPECT_EQ(read ? "(read)" : read.error().message, c.error) << c.options.dump();
    }

    // "Title" holds a number, which would be a type error if it were taken for `title`. That the
    // request is read at all shows it was ignored as an unknown name, like `colour`.
    auto read = shell::facilities::read_notification_request(
        {{"title", "T"}, {"body", nullptr}, {"actionTypeId", "reply"}, {"colour", "red"}, {"Title", 5}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, "T");
    EXPECT_EQ(read->body, std::nullopt);
    EXPECT_EQ(read->action_type_id, "reply");
    // `data` keeps the recognised members under the page's own names and drops the null `body`
    // with the unknown ones. The same filtered object comes back to listeners in a click report.
    EXPECT_EQ(read->data, json({{"title", "T"}, {"actionTypeId", "reply"}}));  // names are case-sensitive
}

// Each name keeps its own sound for the backend to play: "SMS" is not "IM", nor "Alarm3" "Alarm".
TEST(NotificationRequest, SoundNamesAreExactAndCaseSensitive) {
    // `number` tells apart the variants of one sound: "Alarm" is 1 and "Alarm2" is 2. The near
    // misses fix the form of the suffix: "Alarm1", "Alarm02", "Alarm11" and "Call0" give silence,
    // not a neighbouring alarm or call.
    struct Case {
        std::optional<std::string> sound;
        Sound result;
        int number;
    } cases[] = {
        {std::nullopt, Sound::silent, 1},
        {"Default", Sound::system_default, 1},
        {"IM", Sound::instant_message, 1},
        {"SMS", Sound::sms, 1},
        {"Mail", Sound::mail, 1},
        {"Reminder", Sound::reminder, 1},
        {"Alarm", Sound::alarm, 1},
        {"Alarm2", Sound::alarm, 2},
        {"Alarm10", Sound::alarm, 10},
        {"Call", Sound::call, 1},
        {"Call7", Sound::call, 7},
        {"Call10", Sound::call, 10},
        {"mail", Sound::silent, 1},
        {"default", Sound::silent, 1},
        {"MAIL", Sound::silent, 1},
        {"Alarm1", Sound::silent, 1},
        {"Alarm11", Sound::silent, 1},
        {"Alarm02", Sound::silent, 1},
        {"Call0", Sound::silent, 1},
        {"Mail ", Sound::silent, 1},
        {"", Sound::silent, 1},
        {"message-new-email", Sound::silent, 1},
    };
    for (auto& c : cases) {
        // The spec starts with a wrong sound and number so that a field left unset shows up. For
        // "mail", `call` and 9 have to become `silent` and 1; resetting the sound alone would fail
        // the number check.
        NotificationSpec spec;
        spec.sound = Sound::call;
        spec.sound_number = 9;  // left over
        shell::facilities::apply_notification_sound(c.sound, spec);
        EXPECT_EQ(spec.sound, c.result) << c.sound.value_or("(absent)");
        EXPECT_EQ(spec.sound_number, c.number) << c.sound.value_or("(absent)");
    }
}

// Success is answered with null. The page gets no id and no word on whether the notification was
// really shown, which the refusing service at the end relies on.
TEST_F(Notifications, NotifyShowsUnderTheApplicationsIdentityAndAnswersAtOnce) {
    EXPECT_EQ(ok("notify", {{"options", {{"title", "New order"}, {"body", "#1042 <b>&"}}}}), nullptr);
    ASSERT_EQ(platform->notifications.size(), 1u);
    auto& spec = last();
    EXPECT_EQ(spec.app_name, "Velko");
    EXPECT_EQ(spec.app_identifier, "app.velko.desktop");
    EXPECT_EQ(spec.title, "New order");
    EXPECT_EQ(spec.body, "#1042 <b>&");  // plain text; the backend escapes it where needed
    EXPECT_EQ(spec.sound, Sound::silent);
    EXPECT_FALSE(spec.report_clicks);
    EXPECT_TRUE(spec.actions.empty());

    // With no title the application's name stands in, and an absent body becomes empty text, so
    // the spec has a value for both.
    ok("notify", {{"options", {{"sound", "Reminder"}}}});
    EXPECT_EQ(last().title, "Velko");
    EXPECT_EQ(last().body, "");
    EXPECT_EQ(last().sound, Sound::reminder);

    EXPECT_EQ(failure("notify", {{"options", {{"title", "T"}, {"silent", "true"}}}}),
              "invalid notification: `silent` must be a boolean");
    // Two shows came before the rejected request, so the count must still be 2. A third entry
    // would mean the spec was sent before the options were checked.
    EXPECT_EQ(platform->notifications.size(), 2u) << "a rejected request shows nothing";

    // A service that refuses is not the page's problem.
    platform->failing_operations.insert("show_notification");
    // The platform is told to fail the show, yet the page still gets null, the same answer as for
    // a successful one.
    EXPECT_EQ(ok("notify", {{"options", json::object()}}), nullptr);
}

TEST_F(Notifications, CommandsOfThePermissionAndTheUnhandledNames) {
    EXPECT_EQ(ok("request_permission"), "granted");
    EXPECT_EQ(ok("is_permission_granted"), true);
    EXPECT_EQ(ok("remove_active"), nullptr);
    // The list's entries are accepted as they are. The next call shows that `notifications` must
    // be a list when it is given, while the call before shows it may be left out.
    EXPECT_EQ(ok("remove_active", {{"notifications", {{{"id", 1}}}}}), nullptr);
    EXPECT_EQ(failure("remove_active", {{"notifications", 1}}), "argument `notifications` must be a list");
    // These names must give an empty optional, meaning the facility has no such command. A command
    // that exists but fails would give a filled optional and break the expectation, so the test
    // tells the two apart.
    for (const char* name : {"batch", "cancel", "get_pending", "get_active", "check_permissions", "show",
                             "list_channels", "create_channel", "delete_channel", "permission_state"})
        EXPECT_FALSE(command(name)) << name;
}

// Two conditions are built up in turn. A listener for "actionPerformed" turns click reports on,
// and a registered type named by the request adds the buttons. The type is registered first, so
// the first `notify` lacks just the listener.
TEST_F(Notifications, ButtonsOnlyWithAListenerAndARegisteredType) {
    json reply = {{"id", "reply"},
                  {"actions", {{{"id", "open"}, {"title", "Open order"}, {"foreground", true}},
                               {{"id", "archive"}, {"title", "Archive"}, {"destructive", true}}}}};
    ok("register_action_types", {{"types", {reply}}});
    using Actions = std::vector<NotificationSpec::Action>;
    // Copies the buttons of the newest show, so it has to be called after the `notify` it checks.
    // Called twice around another `notify`, it gives two different lists.
    auto actions = [&] {
        Actions list;
        for (auto& a : last().actions) list.push_back(a);
        return list;
    };
    // The four-iterator form of `std::equal` also compares the lengths, so a missing or extra
    // button fails. Id and title are compared; `foreground` and `destructive`, which the first
    // type also carries, are not looked at.
    auto same = [](const Actions& a, const Actions& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](auto& x, auto& y) { return x.id == y.id && x.title == y.title; });
    };

    ok("notify", {{"options", {{"actionTypeId", "reply"}}}});
    EXPECT_FALSE(last().report_clicks) << "no listener: no buttons, no clicks";
    EXPECT_TRUE(actions().empty());

    // Channel 7 listens for another event name, which registration accepts without complaint. It
    // must not switch reports on, or clicks would be asked for with nobody to receive them.
    listen(7, "somethingElse");
    ok("notify", {{"options", {{"actionTypeId", "reply"}}}});
    EXPECT_FALSE(last().report_clicks) << "only \"actionPerformed\" listeners count";

    listen(8);
    ok("notify", {{"options", {{"actionTypeId", "reply"}}}});
    EXPECT_TRUE(last().report_clicks);
    EXPECT_TRUE(same(actions(), {{"open", "Open order"}, {"archive", "Archive"}}));

    // An unregistered type is not an error: the notification is shown without buttons.
    // `report_clicks` depends on the listener alone, so it stays on.
    ok("notify", {{"options", {{"actionTypeId", "unknown"}}}});
    EXPECT_TRUE(last().report_clicks) << "the body click is still reported";
    EXPECT_TRUE(actions().empty());
    ok("notify", {{"options", {{"title", "no type"}}}});
    EXPECT_TRUE(actions().empty());

    // A type registered again under its id replaces the old one; others stay.
    json later = {{"id", "reply"}, {"actions", {{{"id", "later"}, {"title", "Later"}}}}};
    // A type with an empty list of actions is valid. It travels with the replacement, so one call
    // both replaces "reply" and adds "other".
    json other = {{"id", "other"}, {"actions", json::array()}};
    ok("register_action_types", {{"types", {later, other}}});
    ok("notify", {{"options", {{"actionTypeId", "reply"}}}});
    EXPECT_TRUE(same(actions(), {{"later", "Later"}}));

    // A bad type stores none of the list.
    json bad = {{"id", "bad"}, {"actions", {{{"id", "x"}, {"title", 3}}}}};
    // The valid type stands before the bad one. If types were stored as they were read, `reply`
    // would already have replaced "later" when the error was found, and the next `notify` would
    // show two buttons instead of one.
    EXPECT_EQ(failure("register_action_types", {{"types", {reply, bad}}}),
              "invalid action of the action type \"bad\": `title` must be a string");
    ok("notify", {{"options", {{"actionTypeId", "reply"}}}});
    EXPECT_TRUE(same(actions(), {{"later", "Later"}}));
    EXPECT_EQ(failure("register_action_types", {{"types", {{{"actions", json::array()}}}}}),
              "invalid action type: missing `id`");
    EXPECT_EQ(failure("register_action_types", {{"types", "reply"}}),
              "argument `types` must be a list of action types");

    // Five buttons at most, as Windows shows: a type with more is refused, not cut short.
    json six = {{"id", "six"}, {"actions", json::array()}};
    for (int i = 0; i < 6; ++i) six["actions"].push_back({{"id", std::to_string(i)}, {"title", std::to_string(i)}});
    EXPECT_EQ(failure("register_action_types", {{"types", {six}}}),
              "invalid action type \"six\": more than 5 actions (a notification shows at most 5 buttons)");
    // Removes index 5, leaving the ids "0" to "4". The same type is then accepted and all five
    // buttons are shown, which puts the limit between 5 and 6.
    six["actions"].erase(5);
    ok("register_action_types", {{"types", {six}}});
    ok("notify", {{"options", {{"actionTypeId", "six"}}}});
    EXPECT_EQ(last().actions.size(), 5u);
}

// A page that sends notifications in a loop gets a clear error once its window's burst is spent;
// another window's pages keep their own.
TEST_F(Notifications, AFloodIsRefusedPerWindow) {
    // The number shown depends on how long the loop takes: 20 at once plus one for each second
    // passed, so a loop of three seconds could show 23. The checks below therefore give bounds and
    // compare against the platform's count instead of fixing a total.
    std::size_t shown = 0, refused = 0;
    for (int i = 0; i < 500; ++i) {
        auto answer = command("notify", {{"options", {{"title", "n" + std::to_string(i)}}}});
        // Stops at once if the command is missing, because the lines below look inside the answer.
        // A refusal for the rate is still an answer, holding an error.
        ASSERT_TRUE(answer);
        if (answer->ok()) {
            ++shown;
        } else {
            ++refused;
            EXPECT_EQ(answer->error().message,
                      "too many notifications: a window's pages may show 20 at once, then one a second");
        }
    }
    EXPECT_GE(shown, 20u);  // the burst, and what the steady rate added while the loop ran
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(platform->notifications.size(), shown) << "a refused notification is not shown";

    shell::WindowBuilder other;
    other.options.label = "other";
    ASSERT_TRUE(app->create_window(other));
    // "main" has spent its budget by now, so success here shows that the count is kept per window.
    // One shared by the application would refuse this call as well.
    EXPECT_TRUE(support::invoke(*app, "notification", "notify", {{"options", json::object()}}, "other")->ok());
}

// The times are passed in, so the test does not sleep and its refills are exact. At two tokens a
// second, one token takes 500 ms.
TEST(TokenBucket, ABurstThenTheSteadyRate) {
    using namespace std::chrono_literals;
    shell::TokenBucket bucket(3, 2);  // three at once, then two a second
    auto t = shell::TokenBucket::Clock::time_point{} + 100s;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(t)) << i;
    EXPECT_FALSE(bucket.take(t));
    // 0.4 s at two a second is 0.8 of a token, too little to take. The fraction is kept: 100 ms
    // later it has grown to a whole token and the next call succeeds.
    EXPECT_FALSE(bucket.take(t + 400ms));  // 0.8 of a token
    EXPECT_TRUE(bucket.take(t + 500ms));
    // The token completed at 500 ms was taken by the line before, and no time has passed since, so
    // nothing is left.
    EXPECT_FALSE(bucket.take(t + 500ms));
    EXPECT_FALSE(bucket.take(t + 100ms)) << "a clock read out of order gives nothing back";
    EXPECT_TRUE(bucket.take(t + 1s));
    // A long pause refills the burst, never more.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(t + 1h)) << i;
    // From 1 s to 1 h there are 3599 s, which at two a second would come to 7198 tokens. The
    // bucket holds 3, so the fourth call at the same instant is refused.
    EXPECT_FALSE(bucket.take(t + 1h));
}

TEST_F(Notifications, ClickReportsReachEveryListenerRegisteredAtTheClick) {
    ok("register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", "first"}, {"title", "1"}}, {{"id", "second"}, {"title", "2"}}}}}}}});
    // Both channels listen before the show, because a notification shown without a listener does
    // not report clicks. Their order here is also the order of the deliveries expected below.
    listen(11);
    listen(12);
    json options = {{"title", "T"}, {"body", "B"}, {"actionTypeId", "t"}, {"extra", {{"order", 7}}}, {"nonsense", 1}};
    ok("notify", {{"options", options}});
    // The platform's id is kept because later clicks refer to this same notification while the set
    // of listeners changes.
    auto id = platform->notifications.back().id;
    // What listeners must get back: the options without `nonsense`, which the reader does not
    // know. `extra` comes back with its content unchanged.
    json data = {{"title", "T"}, {"body", "B"}, {"actionTypeId", "t"}, {"extra", {{"order", 7}}}};

    platform->simulate_notification_action(id, "second");
    platform->run_pending();
    json second = {{"actionId", "second"}, {"inputValue", nullptr}, {"notification", data}};
    EXPECT_EQ(scripts(), (std::vector<std::string>{delivery(11, 0, second), delivery(12, 0, second)}));

    // Listeners are removed by event name and channel; a listener added later hears later clicks.
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 11}});
    // Channel 12 is registered for another event name than the one given, so this removes nothing
    // and is still answered as a success. The tap below must reach channel 12.
    ok("remove_listener", {{"event", "other"}, {"channelId", 12}});
    listen(13);
    scripts().clear();
    // No action id means a click on the body, which is reported as "tap". Channel 13 registered
    // after this notification was shown and still hears it, so listeners are looked up at the
    // click. Its index starts at 0 while channel 12 goes on with 1.
    platform->simulate_notification_action(id, std::nullopt);
    platform->run_pending();
    json tap = {{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", data}};
    EXPECT_EQ(scripts(), (std::vector<std::string>{delivery(12, 1, tap), delivery(13, 0, tap)}));

    // Once closed, or for ids this facility did not show with clicks, nothing is reported.
    scripts().clear();
    // Closing has to come before the next click, since it is what ends the reports for this id.
    // The third call uses an id that was not shown at all.
    platform->simulate_notification_closed(id);
    platform->simulate_notification_action(id, "first");
    platform->simulate_notification_action(id + 100, "first");
    platform->run_pending();
    EXPECT_TRUE(scripts().empty());

    EXPECT_EQ(failure("remove_listener", {{"event", "actionPerformed"}, {"channelId", -1}}),
              "argument `channelId` must be a callback id (an integer from 0 to 4294967295)");
    EXPECT_EQ(failure("register_listener", {{"event", "actionPerformed"}, {"handler", 5}}),
              "argument `handler` must be a channel");
    EXPECT_EQ(failure("register_listener", {{"handler", "__CHANNEL__:5"}}), "argument `event` must be a string");
    // With the last listeners gone, the same options give a show without click reports. A click
    // simulated on it anyway must then reach no page.
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 12}});
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 13}});
    ok("notify", {{"options", options}});
    EXPECT_FALSE(last().report_clicks);
    platform->simulate_notification_action(platform->notifications.back().id, std::nullopt);
    platform->run_pending();
    EXPECT_TRUE(scripts().empty());
}

TEST_F(Notifications, ListenersOfAWindowsLastDocumentsOnly) {
    // Each page load registers its listener anew, and a document's callbacks go with it: the
    // listeners of a window's last few registering documents are kept, not those of every page
    // of a day, each of which every click would otherwise still be sent to.
    shell::WindowBuilder other;
    other.options.label = "other";
    ASSERT_TRUE(app->create_window(other));
    // Registers with a `document` name, which the `listen` helper leaves out. The name groups a
    // page's listeners, so that those of an older document can be dropped together.
    auto listen_from = [&](std::uint32_t channel, const std::string& document, const std::string& window = "main") {
        json args = {{"event", "actionPerformed"}, {"handler", "__CHANNEL__:" + std::to_string(channel)},
                     {"document", document}};
        auto answer = support::invoke(*app, "notification", "register_listener", args, window);
        ASSERT_TRUE(answer && answer->ok()) << args.dump();
    };
    // Registered first and from the other window. If both windows shared one list of recent
    // documents, the registrations below would push this one out.
    listen_from(900, "elsewhere", "other");
    // The channels expected below fit a limit of 8, so 11 documents register. After page 5 the
    // order from oldest is 0, 2, 3, 4, 5, 1, since page 1 came again. Pages 6 and 7 fill the list
    // to eight; pages 8, 9 and 10 then push out 0, 2 and 3.
    const std::uint32_t documents = shell::bridge::RecentDocuments::kept + 3;
    for (std::uint32_t d = 0; d < documents; ++d) {
        listen_from(d, "page " + std::to_string(d));
        if (d == 5) listen_from(101, "page 1");  // page 1 registers again: recent again
    }
    ok("notify", {{"options", {{"title", "T"}}}});
    platform->simulate_notification_action(platform->notifications.back().id, std::nullopt);
    platform->run_pending();
    json tap = {{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", {{"title", "T"}}}};
    std::vector<std::string> expected;
    // The order is that of registration, not of how recent a document is: channel 1 comes first
    // although page 1 was renewed later. Page 1 keeps both its channels, so eight documents give
    // nine deliveries.
    for (std::uint32_t channel : {1u, 4u, 5u, 101u, 6u, 7u, 8u, 9u, 10u}) expected.push_back(delivery(channel, 0, tap));
    EXPECT_EQ(scripts(), expected) << "pages 0, 2 and 3 fell out";
    EXPECT_EQ(platform->window("other")->record().scripts,
              std::vector<std::string>{delivery(900, 0, tap)}) << "another window's documents are its own";

    // A window that is gone takes its listeners with it.
    platform->destroy_window("main");
    platform->run_pending();
    platform->window("other")->record().scripts.clear();
    ok("notify", {{"options", {{"title", "T"}}}});
    platform->simulate_notification_action(platform->notifications.back().id, std::nullopt);
    platform->run_pending();
    EXPECT_EQ(platform->window("other")->record().scripts, std::vector<std::string>{delivery(900, 1, tap)});
    EXPECT_EQ(failure("register_listener", {{"event", "actionPerformed"}, {"handler", "__CHANNEL__:1"}, {"document", 1}}),
              "argument `document` must be a string");
}

TEST_F(Notifications, CommandsFromManyThreadsWhileClicksArrive) {
    // Workers register, remove and notify while the main thread shows and reports clicks: no
    // lock is held across a show or a delivery, so nothing waits on anything else for long.
    ok("register_action_types", {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", "A"}}}}}}}});
    // Registered before the workers start and not removed by them, so at each accepted `notify` at
    // least one listener exists and click reports are on.
    listen(1);
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    std::atomic<std::size_t> accepted{0};
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i) {
                // Each worker has its own channel, 100 to 103, so its removal cannot take away
                // listener 1 or another worker's listener.
                std::uint32_t channel = 100 + w;
                json listener = {{"event", "actionPerformed"}, {"handler", "__CHANNEL__:" + std::to_string(channel)}};
                // The facility is called directly, because the fixture's `command` also runs the
                // main loop, and that belongs to the main thread here.
                shell::Invocation add{*app, "notification", "register_listener", listener, "main", "main", {}, nullptr};
                (void)facility->handle(add);
                json options = {{"options", {{"title", "n"}, {"actionTypeId", "t"}}}};
                shell::Invocation notify{*app, "notification", "notify", options, "main", "main", {}, nullptr};
                if (facility->handle(notify)->ok()) ++accepted;  // the rest are over the window's budget
                json type = {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", "A"}}}}}}}};
                // Replaces the type with an equal one while others read it. A show that met the
                // type half replaced or missing would fail the check for one button below.
                shell::Invocation replace{*app, "notification", "register_action_types", type, "main", "main", {}, nullptr};
                (void)facility->handle(replace);
                json removal = {{"event", "actionPerformed"}, {"channelId", channel}};
                shell::Invocation remove{*app, "notification", "remove_listener", removal, "main", "main", {}, nullptr};
                (void)facility->handle(remove);
            }
            // Raised after a worker's last command, so a count of 4 tells the main thread that no
            // further command will come. Shows already posted may still be waiting in the loop.
            ++done;
        });
    // `clicked` is the index of the next show to click. The loop ends when the workers are done
    // and the shows seen so far have been clicked; the wait inside is bounded, so both conditions
    // are looked at again.
    std::size_t clicked = 0;
    while (done < 4 || clicked < platform->notifications.size()) {
        platform->run_until([&] { return clicked < platform->notifications.size() || done == 4; }, 100);
        for (; clicked < platform->notifications.size(); ++clicked)
            platform->simulate_notification_action(platform->notifications[clicked].id, "a");
    }
    // Joining first means `accepted` is final before it is compared, and that no worker still uses
    // the facility when the test ends.
    for (auto& worker : workers) worker.join();
    platform->run_pending();  // shows posted after the last look
    for (; clicked < platform->notifications.size(); ++clicked)
        platform->simulate_notification_action(platform->notifications[clicked].id, "a");
    platform->run_pending();
    // The workers try 400 times in all and the window's burst is 20, so at least 20 get through.
    // More may, depending on how long the run takes.
    ASSERT_GE(accepted, 20u);
    ASSERT_EQ(platform->notifications.size(), accepted);
    for (auto& shown : platform->notifications) {
        ASSERT_TRUE(shown.spec.report_clicks) << "listener 1 stays registered throughout";
        ASSERT_EQ(shown.spec.actions.size(), 1u);
    }
    // Listener 1 heard every click, in order.
    std::size_t heard = 0;
    // `rfind` from position 0 tests for a prefix. The comma after the 1 matters: without it the
    // scripts for channels 100 to 103 would count as well.
    for (auto& script : scripts())
        if (script.rfind("window.__desktop_deliver&&window.__desktop_deliver(1,", 0) == 0) ++heard;
    EXPECT_EQ(heard, accepted);
}

}  // namespace
