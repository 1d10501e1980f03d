// image, menu, tray and resources: the objects pages hold by id, on the headless platform.
#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>

#include "shell/bridge/message.h"
#include "shell/app/app.h"
#include "shell/facilities/resources.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "shell/os/paths.h"
#include "tests/support/system.h"
#include "tests/support/page_call.h"
#include "tests/support/application.h"

namespace {

using json = shell::Json;
using shell::platform::MenuItemKind;
using shell::platform::MenuItemSpec;
using shell::platform::headless::HeadlessPlatform;
namespace fs = std::filesystem;

// Sends image, menu, tray and resource commands as pages do, and checks both the answers and what
// the headless platform then shows. A command that makes an object answers with an id, which later
// commands pass back as `rid`; a native click goes the other way, by an item's token, and ends as
// a delivery script in the page's window. Two windows are created so that each test can also ask
// from "other", whose pages must not reach the objects of "main". The helpers run the main loop
// after a command, so posted changes are visible when they return. The resource table is also
// tested alone, without an application.
struct PageObjects : support::Application {
    fs::path dir = support::fresh_temp_dir("page-objects-");

    // The application has to be built before windows can be created in it. Both windows exist from
    // the start, so a menu bar or delivery that lands on the wrong one can be noticed.
    void SetUp() override {
        compose_and_build();
        for (const char* label : {"main", "other"}) {
            shell::WindowBuilder builder;
            builder.options.label = label;
            ASSERT_TRUE(app->create_window(builder));
        }
        fs::create_directories(dir);
    }
    // This override takes the place of the base's TearDown, so it has to call it itself, or the
    // application would not be taken down the way the base does it.
    void TearDown() override {
        fs::remove_all(dir);
        support::Application::TearDown();
    }

    // `facility|name` as a page of `window` sends it.
    shell::Result<json> command(const std::string& facility, const std::string& name, const json& args,
                                const std::string& window = "main") {
        // An unknown command gives an empty optional, which is turned into the error "not found".
        // Callers so have one kind of result to look at, and a mistyped command name in a test
        // shows up as that text.
        auto answer = support::invoke(*app, facility, name, args, window);
        platform->run_pending();
        if (!answer) return shell::make_error("not found");
        return *answer;
    }
    // On an unexpected error the test goes on with a null json. A null id then makes the commands
    // that use it fail too, so the first message in the output is the one to read.
    json ok(const std::string& facility, const std::string& name, const json& args = json::object(),
            const std::string& window = "main") {
        auto answer = command(facility, name, args, window);
        EXPECT_TRUE(answer.ok()) << facility << "|" << name << " " << args.dump() << ": "
                                 << (answer.ok() ? "" : answer.error().message);
        return answer.ok() ? *answer : json();
    }
    // The answer's value is written out just when the expectation fails, that is, when there is a
    // value. gtest does not evaluate the streamed part otherwise.
    std::string failure(const std::string& facility, const std::string& name, const json& args = json::object(),
                        const std::string& window = "main") {
        auto answer = command(facility, name, args, window);
        EXPECT_FALSE(answer.ok()) << facility << "|" << name << " " << args.dump() << " answered " << answer->dump();
        return answer.ok() ? "" : answer.error().message;
    }
    // Gives the window's own list by reference, in order of delivery. The window has to exist,
    // since its record is reached through it.
    std::vector<std::string>& scripts(const std::string& window = "main") {
        return platform->window(window)->record().scripts;
    }
    // The index is counted per channel from 0. Two messages to channel 40 are expected with 0 and
    // 1 even if one for channel 41 comes between them.
    static std::string delivery(std::uint32_t channel, std::uint64_t index, const json& message) {
        return shell::bridge::delivery_script(channel, {{"index", index}, {"message", message}});
    }
    // Finds the item by its page id, also inside submenus, and gives the token that a simulated
    // click needs. Page ids can repeat between menus, so the search is limited to the items passed
    // in. A missing item is recorded and gives 0 instead of reading through a null pointer.
    std::uint64_t token_of(const std::vector<MenuItemSpec>& items, const std::string& id) {
        auto* item = HeadlessPlatform::find_menu_item(items, id);
        EXPECT_NE(item, nullptr) << id;
        return item ? item->token : 0;
    }
};

// ------------------------------------------------------------------ images

TEST_F(PageObjects, ImagesFromRgbaAnswerTheirSizeAndPixelsUntilClosed) {
    // Eight bytes for an image of 2 x 1 pixels: width x height x 4 channels. The same bytes must
    // come back unchanged.
    json rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    auto rid = ok("image", "new", {{"rgba", rgba}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(rid.is_number_integer());
    EXPECT_EQ(ok("image", "size", {{"rid", rid}}), json({{"width", 2}, {"height", 1}}));
    EXPECT_EQ(ok("image", "rgba", {{"rid", rid}}), rgba);

    // Another window's page does not reach it.
    EXPECT_EQ(failure("image", "size", {{"rid", rid}}, "other"), "image|size: no image with the id " + rid.dump());
    // The refusal is worded as for an id that does not exist, so the other window does not learn
    // that the id is in use. It must also leave the image open, which the successful close below
    // depends on.
    EXPECT_EQ(failure("resources", "close", {{"rid", rid}}, "other"),
              "resources|close: no resource with the id " + rid.dump());

    EXPECT_EQ(ok("resources", "close", {{"rid", rid}}), json(nullptr));
    // Closing removes the id from the table, so both a use and a second close fail as for an
    // unknown id.
    EXPECT_EQ(failure("image", "rgba", {{"rid", rid}}), "image|rgba: no image with the id " + rid.dump());
    EXPECT_EQ(failure("resources", "close", {{"rid", rid}}), "resources|close: no resource with the id " + rid.dump());
}

TEST_F(PageObjects, ImageArgumentsAreChecked) {
    // Expected texts are written in full, command name included, since pages receive them as they
    // stand. The cases share no state: none of them creates an image.
    struct Case {
        const char* command;
        json args;
        std::string error;
    } cases[] = {
        {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         "image|new: argument `rgba` has 3 bytes; width x height x 4 is 4"},
        {"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
         "image|new: argument `rgba` must be an array of bytes (integers from 0 to 255)"},
        {"new", {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}}, "image|new: argument `rgba` must be an array of bytes"},
        {"new", {{"rgba", json::array()}, {"width", 0}, {"height", 1}},
         "image|new: argument `width` must be an integer from 1 to 16384"},
        {"new", {{"rgba", json::array()}, {"width", 1.5}, {"height", 1}},
         "image|new: argument `width` must be an integer from 1 to 16384"},
        {"new", {{"rgba", json::array()}, {"width", 1}, {"height", 16385}},
         "image|new: argument `height` must be an integer from 1 to 16384"},
        {"new", {{"rgba", json::array()}, {"width", 16384}, {"height", 16384}},
         "image|new: the image is too large: 16384 x 16384 pixels (at most 16777216 in all)"},
        {"from_bytes", {{"bytes", {1, 2, 3}}}, "image|from_bytes: the bytes are not a PNG, JPEG or ICO image"},
        {"from_bytes", {{"bytes", -1}}, "image|from_bytes: argument `bytes` must be an array of bytes"},
        {"from_path", {{"path", 7}}, "image|from_path: argument `path` must be a string"},
        {"from_path", {{"path", ""}}, "image|from_path: the path is empty"},
        {"size", {{"rid", 0}}, "image|size: argument `rid` must be a resource id"},
        {"size", {{"rid", "1"}}, "image|size: argument `rid` must be a resource id"},
        {"rgba", json::object(), "image|rgba: argument `rid` must be a resource id"},
        {"size", {{"rid", 4000000000u}}, "image|size: no image with the id 4000000000"},
    };
    // The case of 16384 x 16384 gives no pixels at all, yet expects the size error: 268435456
    // pixels are over the limit of 16777216. The product is therefore checked before the length of
    // `rgba`, whose mismatch would give another message.
    for (auto& c : cases) EXPECT_EQ(failure("image", c.command, c.args), c.error) << c.args.dump();
    EXPECT_FALSE(command("image", "fly", json::object()).ok());  // no such command: not found
}

TEST_F(PageObjects, ImagesAreDecodedByThePlatformFromBytesAndRegularFilesOnly) {
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 1, 2};
    // The headless platform decodes exactly the byte sequences listed here and nothing else, so a
    // test decides what counts as an image. This one stands for a single pixel.
    platform->decodable_images[bytes] = {1, 1, {9, 8, 7, 6}};
    auto rid = ok("image", "from_bytes", {{"bytes", bytes}});
    EXPECT_EQ(ok("image", "rgba", {{"rid", rid}}), json({9, 8, 7, 6}));

    auto file = dir / shell::os::utf8_path("ic\xc3\xb4ne.png");  // the page's UTF-8, on every system
    // The stream is a temporary, so it is closed and flushed at the end of the statement. The
    // command on the next line then finds the whole file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The path is turned back to UTF-8 for the command, as json text has to be. The name holds a
    // non-ASCII letter, so a conversion through a local code page could miss the file.
    auto from_file = ok("image", "from_path", {{"path", shell::os::utf8_text(file)}});
    EXPECT_EQ(ok("image", "size", {{"rid", from_file}}), json({{"width", 1}, {"height", 1}}));

    // Cut short: what the decoder gets is no image.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 3);
    // Opening the stream again emptied the file and three bytes were written. Those are not the
    // listed sequence, so the file is read but not decoded, and the error is the one `from_bytes`
    // gives.
    EXPECT_EQ(failure("image", "from_path", {{"path", shell::os::utf8_text(file)}}),
              "image|from_path: the bytes are not a PNG, JPEG or ICO image");
    // Whatever keeps a path from being read as an image file, the page hears one thing, so that
    // it cannot tell what is there. A FIFO is never opened (opening it would wait for a writer,
    // or wake one): Windows has none at a file's path.
    std::vector<fs::path> unreadable = {dir, dir / "none.png", dir / "none" / "deeper.png"};
    // Added just where the system could make one. The other entries are the directory itself, a
    // missing file, and a file under a missing directory, three different failures of the system
    // with one answer.
    if (support::make_fifo(dir / "fifo")) unreadable.push_back(dir / "fifo");
    for (auto& path : unreadable)
        EXPECT_EQ(failure("image", "from_path", {{"path", shell::os::utf8_text(path)}}),
                  "image|from_path: no image file can be read at " + shell::os::utf8_text(path));
}

TEST_F(PageObjects, PixelsTooLargeForAnAnswerAreRefusedBeforeTheAnswerIsBuilt) {
    // 16 Mi pixels: up to four characters a byte make more than an answer may hold.
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 9};
    // 16384 x 1024 is 16777216 pixels, exactly the most an image may have, so decoding succeeds.
    // Each byte is 255, which takes four characters with its comma, the longest a byte can be.
    platform->decodable_images[bytes] = {16384, 1024, std::vector<std::uint8_t>(std::size_t(16384) * 1024 * 4, 255)};
    auto rid = ok("image", "from_bytes", {{"bytes", bytes}});
    // 67108864 bytes at four characters are 268435456, already the whole limit; the estimate adds
    // 64 for the rest of the answer and so goes over by those 64. The estimate needs just the
    // size, not the pixel values.
    EXPECT_EQ(failure("image", "rgba", {{"rid", rid}}),
              "image|rgba: the image is too large to answer with its pixels: 16384 x 1024 pixels may need "
              "268435520 bytes of answer (at most 268435456)");
    // The refusal concerns this one answer. The image stays open under its id and its other
    // commands go on working.
    EXPECT_EQ(ok("image", "size", {{"rid", rid}}), json({{"width", 16384}, {"height", 1024}}));
}

TEST(ResourceTable, IdsBelongToTheirWindowAndGoWithIt) {
    // The smallest resource the table accepts: just a kind. The table's rules can so be tested
    // apart from images, menus and tray icons.
    struct Thing final : shell::facilities::Resource {
        std::string_view kind() const override { return "Thing"; }
    };
    shell::facilities::ResourceTable table;
    auto a = *table.add("a", std::make_shared<Thing>());
    auto b = *table.add("b", std::make_shared<Thing>());
    EXPECT_NE(a, b);
    EXPECT_NE(table.find("a", a), nullptr);
    EXPECT_EQ(table.find("b", a), nullptr);
    // A failed `take` must leave the entry where it is. The next line depends on that: window "a"
    // still has one resource to give up.
    EXPECT_EQ(table.take("b", a), nullptr);
    EXPECT_EQ(table.take_window("a").size(), 1u);
    EXPECT_EQ(table.find("a", a), nullptr);
    EXPECT_NE(table.find("b", b), nullptr);
    // Asking again for an object held already answers its id.
    auto held = table.find("b", b);
    // `add_or_find` compares the object itself within one window. The same pointer gives the old
    // id in "b", but a second entry in "a", because an id is valid just in the window it was given
    // to.
    EXPECT_EQ(*table.add_or_find("b", held), b);
    EXPECT_NE(*table.add_or_find("a", held), b) << "another window gets an id of its own";
    // A closed id is never handed out again.
    EXPECT_GT(*table.add("a", std::make_shared<Thing>()), b);
    // A window holds a bounded number.
    std::size_t added = 0;
    while (table.add("c", std::make_shared<Thing>())) ++added;
    // The loop ran until `add` refused, and window "c" started empty, so the count is the limit
    // itself. One entry less or more would mean a comparison off by one.
    EXPECT_EQ(added, shell::facilities::ResourceTable::max_per_window);
    auto refused = table.add("c", std::make_shared<Thing>());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("too many resources"), std::string::npos);
    // A full window does not use up another's share: the limit counts per window, not over the
    // table.
    EXPECT_TRUE(table.add("d", std::make_shared<Thing>()));
}

// ------------------------------------------------------------------ menus

// A menu with an item, a check item, a separator and a submenu holding one item.
json sample_menu_options(int channel) {
    // "open" and "wrap" share the given channel and "quit" has the next one, so 40 gives 40, 40
    // and 41. Entries may leave out `kind`: `items` makes a submenu, `item` a predefined entry,
    // and plain text an ordinary item.
    return {{"id", "root"},
            {"items",
             {{{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}, {"action", "__CHANNEL__:" + std::to_string(channel)}},
              {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true},
               {"action", "__CHANNEL__:" + std::to_string(channel)}},
              {{"item", "Separator"}},
              {{"id", "more"}, {"text", "More"}, {"items", {{{"id", "quit"}, {"text", "Quit"},
                                                             {"action", "__CHANNEL__:" + std::to_string(channel + 1)}}}}}}}};
}

TEST_F(PageObjects, AMenuPopsUpAsBuiltAndClicksReachTheItemsChannels) {
    auto menu = ok("menu", "new", {{"kind", "Menu"}, {"options", sample_menu_options(40)}});
    auto items = ok("menu", "items", {{"rid", menu}, {"kind", "Menu"}});
    ASSERT_EQ(items.size(), 4u);
    // Entries are pairs of id and kind, so index 1 is the kind. The separator is listed as
    // "Predefined", although the platform below receives it as a kind of its own.
    EXPECT_EQ(items[0][1], "MenuItem");
    EXPECT_EQ(items[1][1], "Check");
    EXPECT_EQ(items[2][1], "Predefined");
    EXPECT_EQ(items[3][1], "Submenu");
    // `get` looks below the top level: "quit" sits inside the submenu "more". It answers with an
    // id and kind pair, or with null when nothing has that id.
    auto quit = ok("menu", "get", {{"rid", menu}, {"id", "quit"}});
    EXPECT_EQ(quit[1], "MenuItem");
    EXPECT_EQ(ok("menu", "text", {{"rid", quit[0]}, {"kind", "MenuItem"}}), "Quit");
    EXPECT_EQ(ok("menu", "get", {{"rid", menu}, {"id", "none"}}), json(nullptr));

    ok("menu", "popup", {{"rid", menu}, {"at", {{"x", 10}, {"y", 20}}}});
    // Without `at` the platform receives no position at all, rather than 0, 0, so it can tell the
    // two apart.
    ok("menu", "popup", {{"rid", menu}});
    auto& popups = platform->window("main")->record().popups;
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].position, (shell::platform::PhysicalPosition{10, 20}));
    EXPECT_FALSE(popups[1].position);
    auto& shown = popups[0].items;
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, "Open");
    EXPECT_EQ(shown[0].accelerator, "Ctrl+O");
    EXPECT_EQ(shown[1].kind, MenuItemKind::check);
    EXPECT_TRUE(shown[1].checked);
    EXPECT_EQ(shown[2].kind, MenuItemKind::separator);
    EXPECT_EQ(shown[3].kind, MenuItemKind::submenu);
    ASSERT_EQ(shown[3].items.size(), 1u);

    // The clicks are made in another order than the menu's. The scripts must follow the clicks,
    // with "open" and "wrap" counting 0 and 1 on their shared channel 40 and "quit" starting its
    // own count on 41.
    platform->simulate_menu_item_click(token_of(shown, "quit"));
    platform->simulate_menu_item_click(token_of(shown, "open"));
    platform->simulate_menu_item_click(token_of(shown, "wrap"));
    platform->run_pending();
    EXPECT_EQ(scripts(), (std::vector<std::string>{delivery(41, 0, "quit"), delivery(40, 0, "open"),
                                                   delivery(40, 1, "wrap")}));
    // A click turns a check item over, as the native item shows it.
    EXPECT_EQ(ok("menu", "is_checked", {{"rid", items[1][0]}}), false);
    // A page's "quit" is the page's: the application's own tray handler never hears it.
    EXPECT_FALSE(app->exiting());
    // The menu holds an item with the id "quit". Handlers matched by id alone would have ended the
    // application at the first click above.
    EXPECT_FALSE(platform->quit_requested);
}

TEST_F(PageObjects, AWindowMenuBarFollowsChangesToItsItems) {
    auto menu = ok("menu", "new", {{"kind", "Menu"}, {"options", sample_menu_options(5)}});
    ok("menu", "set_as_window_menu", {{"rid", menu}});
    // A reference to the window's optional, not a copy, so the later checks see the bar as it is
    // after each change. A bar set for one window must leave the other's empty.
    auto& bar = platform->window("main")->record().menu_bar;
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->size(), 4u);
    EXPECT_FALSE(platform->window("other")->record().menu_bar);

    // An entry's own settings change in place: the bar is not built again.
    auto builds = platform->window("main")->record().menu_bars_set;
    // "quit" lies in the submenu, so changes below the top level have to reach the bar as well.
    // The number of builds was taken just before and is compared after the three changes.
    auto quit = ok("menu", "get", {{"rid", menu}, {"id", "quit"}});
    ok("menu", "set_text", {{"rid", quit[0]}, {"text", "Leave"}});
    ok("menu", "set_enabled", {{"rid", quit[0]}, {"enabled", false}});
    ok("menu", "set_checked", {{"rid", ok("menu", "get", {{"rid", menu}, {"id", "wrap"}})[0]}, {"checked", false}});
    // The platform's items are searched again, since what matters is what is shown now and not
    // what the page's object says.
    auto* shown = HeadlessPlatform::find_menu_item(*bar, "quit");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, "Leave");
    EXPECT_FALSE(shown->enabled);
    EXPECT_FALSE(HeadlessPlatform::find_menu_item(*bar, "wrap")->checked);
    // An unchanged count shows that the items were updated in place. Setting the whole bar again
    // would give the same texts, and just this line would notice.
    EXPECT_EQ(platform->window("main")->record().menu_bars_set, builds);

    // Changes made in one turn of the main loop show in one rebuild.
    for (const char* id : {"one", "two", "three"})
        ASSERT_TRUE(support::invoke(*app, "menu", "append",
                                    {{"rid", menu}, {"items", {{{"id", id}, {"text", id}}}}}, "main"));
    // The three appends were sent with `support::invoke`, because `ok` runs the loop after each
    // command and would cause three rebuilds. They wait until here and come out as one.
    platform->run_pending();
    EXPECT_EQ(platform->window("main")->record().menu_bars_set, builds + 1);
    EXPECT_EQ(bar->size(), 7u);
    // Position 4 is used three times: after each removal the next added entry moves down to it.
    // The four entries of the sample remain.
    for (int i = 0; i < 3; ++i) ok("menu", "remove_at", {{"rid", menu}, {"position", 4}});

    auto added = ok("menu", "new", {{"kind", "MenuItem"}, {"options", {{"id", "new"}, {"text", "New"}}}});
    // The item is named by its id and kind, unlike the appended ones, which were given as options.
    // It is therefore the same object that `remove` can name afterwards.
    ok("menu", "insert", {{"rid", menu}, {"items", {added, "MenuItem"}}, {"position", 1}});
    EXPECT_EQ((*bar)[1].id, "new");
    ok("menu", "remove", {{"rid", menu}, {"item", {added, "MenuItem"}}});
    // Removing answers with the item's id and kind, so the page can still use it. It is out of the
    // menu but not closed, which reading its text below shows.
    auto removed = ok("menu", "remove_at", {{"rid", menu}, {"position", 0}});
    EXPECT_EQ(removed[1], "MenuItem");
    EXPECT_EQ(ok("menu", "text", {{"rid", removed[0]}}), "Open");
    // Four entries, one inserted, the same one removed, then the first removed: three are left.
    // The prepend that follows makes four again, the number the later window must show.
    EXPECT_EQ(bar->size(), 3u);
    ok("menu", "prepend", {{"rid", menu}, {"items", {{{"text", "First"}, {"id", "first"}}}}});
    EXPECT_EQ(bar->front().id, "first");

    // The application menu goes on every window, later ones included.
    ok("menu", "set_as_app_menu", {{"rid", menu}});
    EXPECT_TRUE(platform->window("other")->record().menu_bar);
    shell::WindowBuilder later;
    later.options.label = "later";
    // This window is made after the application menu was set, so the menu has to be remembered and
    // given to new windows, not just put on those that exist.
    ASSERT_TRUE(app->create_window(later));
    ASSERT_TRUE(platform->window("later")->record().menu_bar);
    EXPECT_EQ(platform->window("later")->record().menu_bar->size(), 4u);
}

TEST_F(PageObjects, TheDefaultMenuHasTheEditingCommandsAndTheWindowsOwn) {
    auto menu = ok("menu", "create_default");
    ok("menu", "set_as_window_menu", {{"rid", menu}});
    auto& bar = *platform->window("main")->record().menu_bar;
    ASSERT_EQ(bar.size(), 2u);
    using Role = shell::platform::MenuItemRole;
    // Reduces an entry to text, role and accelerator so that a whole submenu can be compared in
    // one go, order included. Separators are written as "-", so the comparison does not depend on
    // any text they may hold.
    auto entries = [](const MenuItemSpec& submenu) {
        std::vector<std::tuple<std::string, Role, std::optional<std::string>>> out;
        for (auto& item : submenu.items)
            out.emplace_back(item.kind == MenuItemKind::separator ? "-" : item.text, item.role, item.accelerator);
        return out;
    };
    using Entries = decltype(entries(bar[0]));
    EXPECT_EQ(bar[0].text, "Edit");
    // The role is what the backend acts on; the text is just what is shown. A wrong role under the
    // right text would still fail here.
    EXPECT_EQ(entries(bar[0]), (Entries{{"Undo", Role::undo, "Ctrl+Z"},
                                        {"Redo", Role::redo, "Ctrl+Shift+Z"},
                                        {"-", Role::none, std::nullopt},
                                        {"Cut", Role::cut, "Ctrl+X"},
                                        {"Copy", Role::copy, "Ctrl+C"},
                                        {"Paste", Role::paste, "Ctrl+V"},
                                        {"-", Role::none, std::nullopt},
                                        {"Select All", Role::select_all, "Ctrl+A"}}));
    EXPECT_EQ(bar[1].text, "Window");
    EXPECT_EQ(entries(bar[1]), (Entries{{"Minimize", Role::minimize, std::nullopt},
                                        {"Close Window", Role::close, std::nullopt}}));
    // Every entry is the page's to change like any other: ids, kinds, texts.
    auto items = ok("menu", "items", {{"rid", menu}});
    EXPECT_EQ(items, json({{items[0][0], "Submenu"}, {items[1][0], "Submenu"}}));
    // Index 4 is Copy: Undo, Redo, a separator and Cut come before it. The click from the tray
    // below uses the same position.
    auto copy = ok("menu", "items", {{"rid", items[0][0]}})[4];
    EXPECT_EQ(copy[1], "Predefined");
    EXPECT_EQ(ok("menu", "text", {{"rid", copy[0]}}), "Copy");
    // A page names them too, with a text of its own.
    auto own = ok("menu", "new", {{"kind", "Predefined"}, {"options", {{"item", "Paste"}, {"text", "Insert"}}}});
    // A predefined entry takes its behaviour from `item` and its label from `text`, where one is
    // given. Without it, as with Copy above, the standard text is used.
    EXPECT_EQ(ok("menu", "text", {{"rid", own}}), "Insert");

    // From a tray icon's menu, a predefined entry acts on the window of the page that made the
    // icon, and no page channel hears of it; in a menu bar or popup the backend performs it.
    ok("tray", "new", {{"options", {{"id", "edit"}, {"menu", {menu, "Menu"}}}}});
    // The same menu is now the bar of "main" and the menu of the icon. The token is read from the
    // icon's copy, so the click comes from the tray and not from the bar.
    platform->simulate_menu_item_click(platform->trays["edit"].spec.menu[0].items[4].token);
    platform->run_pending();
    EXPECT_EQ(platform->window("main")->record().roles_performed, std::vector<Role>{Role::copy});
    EXPECT_TRUE(platform->window("other")->record().roles_performed.empty());
    // No channel was given for the entry, and performing a role sends none, so the page hears
    // nothing even though the command was carried out.
    EXPECT_TRUE(scripts().empty());
}

// The objects made first cover the cases the table needs: a menu, items already placed in it, an
// item in no menu, and a second menu that may not become an entry.
TEST_F(PageObjects, MenuCommandsCheckTheirArgumentsAndTheKindOfWhatTheyName) {
    auto menu = ok("menu", "new", {{"kind", "Menu"}, {"options", sample_menu_options(1)}});
    auto sub = ok("menu", "get", {{"rid", menu}, {"id", "more"}});
    auto inner = ok("menu", "get", {{"rid", menu}, {"id", "quit"}});
    auto plain = ok("menu", "new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}}}});
    auto other = ok("menu", "new", {{"kind", "Menu"}});
    // `sub` and `inner` are pairs of id and kind, so these take the ids alone for the commands
    // that want a `rid`.
    json s = sub[0], i = inner[0];
    std::string m = menu.dump(), p = plain.dump();
    // Cases run in order against the same objects, so each one relies on the earlier ones having
    // changed nothing. If "append" had kept `plain`, the later "insert" and "remove" cases would
    // give other messages.
    struct Case {
        const char* command;
        json args;
        std::string error;
    } cases[] = {
        {"new", {{"kind", "Window"}}, "menu|new: unknown kind \"Window\": use Menu, MenuItem, Submenu, Check, Icon or Predefined"},
        {"new", {{"kind", "Menu"}, {"options", 3}}, "menu|new: the options must be an object"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", 3}}}}, "menu|new: argument `text` must be a string or null"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+"}}}}, "menu|new: invalid accelerator \"Ctrl+\""},
        {"new", {{"kind", "MenuItem"}, {"options", {{"action", 5}}}}, "menu|new: argument `action` must be a channel"},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}},
         "menu|new: the predefined menu item Quit is not supported on this platform"},
        {"new", {{"kind", "Menu"}, {"options", {{"items", {{{"kind", "Menu"}}}}}}},
         "menu|new: unknown menu item kind \"Menu\": use MenuItem, Submenu, Check, Icon or Predefined"},
        {"append", {{"rid", menu}, {"items", {other, "Menu"}}}, "menu|append: a Menu cannot be an item: use a Submenu"},
        {"append", {{"rid", menu}, {"items", {inner[0], "MenuItem"}}}, "menu|append: the item \"quit\" is already in a menu"},
        {"append", {{"rid", sub[0]}, {"items", {{plain, "MenuItem"}, {plain, "MenuItem"}}}}, "menu|append: the same item is given twice"},
        {"append", {{"rid", plain}, {"items", json::array()}}, "menu|append: a MenuItem has no items"},
        {"append", {{"rid", menu}, {"items", {plain, "Check"}}}, "menu|append: the resource " + p + " is a MenuItem, not a Check"},
        {"append", {{"rid", menu}, {"items", "x"}}, "menu|append: argument `items` must be menu items: ids, [id, kind] pairs or options objects"},
        {"insert", {{"rid", menu}, {"items", {plain, "MenuItem"}}, {"position", 9}}, "menu|insert: argument `position` is 9; the menu has 4 items"},
        {"insert", {{"rid", menu}, {"items", {plain, "MenuItem"}}, {"position", -1}}, "menu|insert: argument `position` must be an integer from 0 to 2147483647"},
        {"remove", {{"rid", sub[0]}, {"item", {plain, "MenuItem"}}}, "menu|remove: the item is not in this menu"},
        {"remove_at", {{"rid", menu}, {"position", 4}}, "menu|remove_at: argument `position` is 4; the menu has 4 items"},
        {"text", {{"rid", menu}}, "menu|text: a Menu has no text"},
        {"text", {{"rid", menu}, {"kind", "Submenu"}}, "menu|text: the resource " + m + " is a Menu, not a Submenu"},
        {"set_text", {{"rid", i}, {"text", nullptr}}, "menu|set_text: argument `text` must be a string"},
        {"set_enabled", {{"rid", i}, {"enabled", "yes"}}, "menu|set_enabled: argument `enabled` must be a boolean"},
        {"is_checked", {{"rid", i}}, "menu|is_checked: only a Check item is checked"},
        {"set_icon", {{"rid", i}, {"icon", nullptr}}, "menu|set_icon: only an Icon item has an icon"},
        {"set_accelerator", {{"rid", s}, {"accelerator", "Ctrl+A"}}, "menu|set_accelerator: a Submenu has no accelerator"},
        {"set_accelerator", {{"rid", i}, {"accelerator", "Q+Ctrl"}}, "menu|set_accelerator: invalid accelerator \"Q+Ctrl\""},
        {"popup", {{"rid", i}}, "menu|popup: a MenuItem cannot pop up"},
        {"popup", {{"rid", menu}, {"at", {{"x", "1"}, {"y", 2}}}}, "menu|popup: argument `at`: `x` must be a number from 0 to 1000000"},
        {"popup", {{"rid", menu}, {"at", {{"x", 1}, {"y", 2}, {"type", "Inches"}}}}, "menu|popup: argument `at`: `type` must be \"Logical\" or \"Physical\""},
        {"set_as_window_menu", {{"rid", s}}, "menu|set_as_window_menu: only a Menu can be a menu bar"},
        {"set_as_help_menu_for_nsapp", {{"rid", menu}}, "menu|set_as_help_menu_for_nsapp: a menu of another system's menu bar is not supported on this platform"},
        {"set_as_windows_menu_for_nsapp", {{"rid", menu}}, "menu|set_as_windows_menu_for_nsapp: a menu of another system's menu bar is not supported on this platform"},
        {"items", {{"rid", 999999}}, "menu|items: no menu or menu item with the id 999999"},
        {"items", {{"rid", -1}}, "menu|items: argument `rid` must be a resource id"},
    };
    // The check on four entries after the loop covers partial changes, such as an item added
    // before the error was found.
    for (auto& c : cases) EXPECT_EQ(failure("menu", c.command, c.args), c.error) << c.command << " " << c.args.dump();
    EXPECT_EQ(ok("menu", "items", {{"rid", menu}}).size(), 4u) << "failed commands change nothing";

    // A submenu never goes inside itself, directly or further down.
    auto outer = ok("menu", "new", {{"kind", "Submenu"}, {"options", {{"text", "a"}}}});
    auto middle = ok("menu", "new", {{"kind", "Submenu"}, {"options", {{"text", "b"}}}});
    ok("menu", "append", {{"rid", outer}, {"items", {middle, "Submenu"}}});
    // `middle` is already inside `outer`, so this would close a loop and walking the menu would
    // not end. The direct case after it is the shortest such loop.
    EXPECT_EQ(failure("menu", "append", {{"rid", middle}, {"items", {outer, "Submenu"}}}),
              "menu|append: a submenu cannot be put inside itself");
    EXPECT_EQ(failure("menu", "append", {{"rid", outer}, {"items", {outer, "Submenu"}}}),
              "menu|append: a submenu cannot be put inside itself");

    // Nesting is bounded.
    json nested = {{"text", "leaf"}};
    // Wraps the leaf in 20 submenus, more than the 16 levels allowed even before the outer menu is
    // counted. The options are refused as a whole and no id is answered.
    for (int level = 0; level < 20; ++level) nested = {{"text", "level"}, {"items", {nested}}};
    EXPECT_EQ(failure("menu", "new", {{"kind", "Menu"}, {"options", {{"items", {nested}}}}}),
              "menu|new: menus nest at most 16 deep");

    // Another window's page reaches none of it; a closed id is gone.
    EXPECT_EQ(failure("menu", "items", {{"rid", menu}}, "other"), "menu|items: no menu or menu item with the id " + m);
    // Closing gives up the id of the menu and not of its entries. "quit" was given an id of its
    // own by `get`, and its text can still be read afterwards.
    ok("resources", "close", {{"rid", menu}});
    EXPECT_EQ(failure("menu", "items", {{"rid", menu}}), "menu|items: no menu or menu item with the id " + m);
    // Its items keep their own ids.
    EXPECT_EQ(ok("menu", "text", {{"rid", inner[0]}}), "Quit");
}

TEST_F(PageObjects, IconItemsTakeImagesByIdOrBytes) {
    auto image = ok("image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    auto item = ok("menu", "new", {{"kind", "Icon"}, {"options", {{"id", "pic"}, {"text", "Pic"}, {"icon", image}}}});
    // The first entry is an item made earlier, given by id and kind; the second is made from
    // options holding an icon and no `kind`. Both use the same image id.
    auto menu = ok("menu", "new", {{"kind", "Menu"}, {"options", {{"items", {{item, "Icon"}, {{"icon", image}}}}}}});
    ok("menu", "popup", {{"rid", menu}});
    auto& popup = platform->window("main")->record().popups.back().items;
    ASSERT_TRUE(popup[0].icon);
    EXPECT_EQ(popup[0].icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // One image on many entries is held once, not copied into each.
    EXPECT_EQ(popup[0].icon.get(), popup[1].icon.get());
    // The type of `icon` decides how it is read: an array is image bytes, a number is an image id,
    // text is a path and null clears it. `true` fits none of these, so its error lists the forms.
    EXPECT_EQ(failure("menu", "set_icon", {{"rid", item}, {"icon", {1, 2}}}),
              "menu|set_icon: argument `icon`: the bytes are not a PNG, JPEG or ICO image");
    EXPECT_EQ(failure("menu", "set_icon", {{"rid", item}, {"icon", 123456}}),
              "menu|set_icon: argument `icon`: no image with the id 123456");
    EXPECT_EQ(failure("menu", "set_icon", {{"rid", item}, {"icon", true}}),
              "menu|set_icon: argument `icon` must be an image id, an array of image bytes, a file path or null");
    ok("menu", "set_icon", {{"rid", item}, {"icon", nullptr}});
}

// ------------------------------------------------------------------ tray icons

TEST_F(PageObjects, APagesTrayIconShowsItsSettingsMenuAndEvents) {
    // The icon's menu and the icon itself report on different channels, 30 for "open" and 9 for
    // the icon, so the scripts below show which way an event took.
    auto menu = ok("menu", "new", {{"kind", "Menu"}, {"options", sample_menu_options(30)}});
    auto image = ok("image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    auto made = ok("tray", "new", {{"options", {{"id", "jobs"}, {"tooltip", "Jobs"}, {"icon", image},
                                                {"menu", {menu, "Menu"}}, {"action", "__CHANNEL__:9"}}}});
    // The answer is a pair: the page's resource id and the tray id. Settings go by the first,
    // while `get_by_id` and `remove_by_id` take the second.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1], "jobs");
    auto rid = made[0];
    ASSERT_TRUE(platform->trays.count("jobs"));
    auto& spec = platform->trays["jobs"].spec;
    EXPECT_EQ(spec.tooltip, "Jobs");
    EXPECT_EQ(spec.icon.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(spec.menu.size(), 4u);
    // The options did not mention this setting, so true is the default. Turning it off further
    // down has to reach the platform.
    EXPECT_TRUE(spec.menu_on_left_click);

    ok("tray", "set_tooltip", {{"rid", rid}, {"tooltip", "Two jobs"}});
    ok("tray", "set_title", {{"rid", rid}, {"title", "2"}});
    ok("tray", "set_visible", {{"rid", rid}, {"visible", false}});
    ok("tray", "set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}});
    // This and the next command are accepted without a check of their effect; the test just asks
    // that they do not fail here.
    ok("tray", "set_icon_as_template", {{"rid", rid}, {"asTemplate", true}});
    ok("tray", "set_temp_dir_path", {{"rid", rid}, {"path", "/tmp"}});
    // The spec is looked up again after the changes, so the checks read what the platform holds
    // now under the tray id.
    auto& now = platform->trays["jobs"].spec;
    EXPECT_EQ(now.tooltip, "Two jobs");
    EXPECT_EQ(now.title, "2");
    EXPECT_FALSE(now.visible);
    EXPECT_FALSE(now.menu_on_left_click);

    // Its menu's clicks reach the items' channels; its own events its channel.
    platform->simulate_menu_item_click(token_of(now.menu, "open"));
    platform->simulate_tray_event("jobs", {shell::platform::TrayEventKind::click, shell::platform::MouseButton::left,
                                           shell::platform::ButtonState::released, {5, 6}, {0, 0}, {22, 22}});
    platform->run_pending();
    // The released button is reported as "Up". The three pairs of the event become the pointer's
    // position and then the icon's position and size, so 5, 6 and 22, 22 must not change places.
    json click = {{"type", "Click"}, {"id", "jobs"}, {"button", "Left"}, {"buttonState", "Up"},
                  {"position", {{"x", 5}, {"y", 6}}},
                  {"rect", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 22}, {"height", 22}}}}}};
    EXPECT_EQ(scripts(), (std::vector<std::string>{delivery(30, 0, "open"), delivery(9, 0, click)}));

    // A change to the menu shows in the icon's menu.
    auto open = ok("menu", "get", {{"rid", menu}, {"id", "open"}});
    // The text is changed through the menu item alone, with no tray command. The icon must follow,
    // because it shows that menu and not a copy made when it was created.
    ok("menu", "set_text", {{"rid", open[0]}, {"text", "Open all"}});
    EXPECT_EQ(platform->trays["jobs"].spec.menu[0].text, "Open all");
    // Null takes the menu off the icon, whereas the menu object itself keeps its id.
    ok("tray", "set_menu", {{"rid", rid}, {"menu", nullptr}});
    EXPECT_TRUE(platform->trays["jobs"].spec.menu.empty());

    // get_by_id answers the id the page holds; closing it removes the icon.
    EXPECT_EQ(ok("tray", "get_by_id", {{"id", "jobs"}}), rid);
    EXPECT_EQ(ok("tray", "get_by_id", {{"id", "nothing"}}), json(nullptr));
    ok("resources", "close", {{"rid", rid}});
    EXPECT_FALSE(platform->trays.count("jobs"));
    EXPECT_EQ(failure("tray", "set_title", {{"rid", rid}, {"title", "x"}}),
              "tray|set_title: no tray icon with the id " + rid.dump());
    EXPECT_EQ(ok("tray", "get_by_id", {{"id", "jobs"}}), json(nullptr));

    // Removed by its tray id, the icon's id answers that it was removed.
    auto second = ok("tray", "new", {{"options", {{"id", "jobs"}}}})[0];
    // Removing by tray id takes the icon away but leaves the resource id in the table. That is why
    // the next error says "was removed", while after a close the id is simply unknown.
    ok("tray", "remove_by_id", {{"id", "jobs"}});
    EXPECT_FALSE(platform->trays.count("jobs"));
    EXPECT_EQ(failure("tray", "set_visible", {{"rid", second}, {"visible", true}}),
              "tray|set_visible: the tray icon \"jobs\" was removed");
    // The id of a removed icon can still be closed. The page has to do so to give up the entry,
    // and it must not fail because the icon is already gone.
    ok("resources", "close", {{"rid", second}});
}

TEST_F(PageObjects, TheApplicationsOwnTrayIconIsOutOfThePagesReach) {
    // As the application makes its own, with an item "quit" that ends it.
    bool quit = false;
    shell::TrayIconOptions own;
    own.id = "main";
    own.menu = *shell::Menu::create({*shell::MenuItem::create("quit", "Quit", true, std::nullopt)});
    // Captures `quit` by reference, so the variable has to outlive the events sent below. Once set
    // it stays set, and a single wrong call at any point is enough to fail the last check.
    own.on_menu_event = [&](shell::Host&, const std::string& id) { quit = quit || id == "quit"; };
    ASSERT_TRUE(app->create_tray(std::move(own)));
    ASSERT_TRUE(platform->trays.count("main"));
    // The number of entries is kept to show that the refused `new` did not replace the icon's
    // menu. The existence check alone would not notice that.
    auto spec_before = platform->trays["main"].spec.menu.size();
    EXPECT_EQ(failure("tray", "new", {{"options", {{"id", "main"}}}}), "tray|new: the tray icon \"main\" is the application's own");
    EXPECT_EQ(failure("tray", "get_by_id", {{"id", "main"}}), "tray|get_by_id: the tray icon \"main\" is the application's own");
    EXPECT_EQ(failure("tray", "remove_by_id", {{"id", "main"}}),
              "tray|remove_by_id: the tray icon \"main\" is the application's own");
    EXPECT_TRUE(platform->trays.count("main"));
    EXPECT_EQ(platform->trays["main"].spec.menu.size(), spec_before);

    // The application's tray events stay with its handler.
    auto made = ok("tray", "new", {{"options", {{"action", "__CHANNEL__:3"}}}});
    // No id was given, so one is made up and answered, and the page learns it from the second part
    // of the pair.
    EXPECT_EQ(made[1], "tray-1");
    // The page's icon listens on channel 3, and this event belongs to the icon "main". An event
    // sent to the wrong icon's channel would appear in the scripts checked below.
    platform->simulate_tray_event("main", {});
    // A page's item with the id "quit" is the page's alone.
    auto menu = ok("menu", "new", {{"kind", "Menu"}, {"options", {{"items", {{{"id", "quit"}, {"text", "Quit"}}}}}}});
    // The menu is given as a bare id, without its kind. Where the command allows both forms, the
    // pair adds just a check of the kind.
    ok("tray", "set_menu", {{"rid", made[0]}, {"menu", menu}});
    platform->simulate_menu_item_click(token_of(platform->trays["tray-1"].spec.menu, "quit"));
    platform->run_pending();
    // The page's item was made without an `action`, so its click has nowhere to be delivered. With
    // the tray event kept away as well, no script may appear.
    EXPECT_TRUE(scripts().empty());
    EXPECT_FALSE(quit);
}

TEST_F(PageObjects, TrayCommandsCheckTheirArgumentsAndOwners) {
    // The icon "mine" has to exist before the table runs: one case needs the clash of ids, and
    // others need a valid `rid` so that the check of the second argument is reached.
    auto made = ok("tray", "new", {{"options", {{"id", "mine"}}}});
    auto rid = made[0];
    struct Case {
        const char* command;
        json args;
        std::string error;
    } cases[] = {
        {"new", {{"options", {{"id", "mine"}}}}, "tray|new: a tray icon with the id \"mine\" exists"},
        {"new", {{"options", {{"id", ""}}}}, "tray|new: argument `id` must not be empty"},
        {"new", {{"options", 5}}, "tray|new: argument `options` must be an object"},
        {"new", {{"options", {{"tooltip", 5}}}}, "tray|new: argument `tooltip` must be a string or null"},
        {"new", {{"options", {{"menu", "menu"}}}}, "tray|new: argument `menu` must be a menu: an id, an [id, kind] pair or null"},
        {"new", {{"options", {{"showMenuOnLeftClick", 1}}}}, "tray|new: argument `showMenuOnLeftClick` must be a boolean"},
        {"get_by_id", {{"id", 1}}, "tray|get_by_id: argument `id` must be a string"},
        {"remove_by_id", {{"id", "gone"}}, "tray|remove_by_id: no tray icon with the id \"gone\""},
        {"set_visible", {{"rid", rid}, {"visible", "no"}}, "tray|set_visible: argument `visible` must be a boolean"},
        {"set_icon_as_template", {{"rid", rid}}, "tray|set_icon_as_template: argument `asTemplate` must be a boolean"},
        {"set_icon", {{"rid", rid}, {"icon", {300}}}, "tray|set_icon: argument `icon` must be an array of bytes (integers from 0 to 255)"},
        {"set_tooltip", {{"rid", 77777}, {"tooltip", "x"}}, "tray|set_tooltip: no tray icon with the id 77777"},
    };
    // The failing "new" cases must leave no icon behind. The message is the whole check here, so a
    // changed wording has to be changed in the table too.
    for (auto& c : cases) EXPECT_EQ(failure("tray", c.command, c.args), c.error) << c.command << " " << c.args.dump();

    // Another window's page neither reaches nor removes it.
    EXPECT_EQ(failure("tray", "get_by_id", {{"id", "mine"}}, "other"), "tray|get_by_id: the tray icon \"mine\" belongs to another window");
    // Tray ids are shared by the application, so here the owner is named as another window.
    // Resource ids belong to one window, so the same icon asked for by `rid` below is simply
    // unknown.
    EXPECT_EQ(failure("tray", "remove_by_id", {{"id", "mine"}}, "other"),
              "tray|remove_by_id: the tray icon \"mine\" belongs to another window");
    EXPECT_EQ(failure("tray", "set_title", {{"rid", rid}, {"title", "x"}}, "other"), "tray|set_title: no tray icon with the id " + rid.dump());
    // The owner can still remove it, which also shows that the refused attempts from "other" left
    // the icon in place.
    ok("tray", "remove_by_id", {{"id", "mine"}});
    EXPECT_FALSE(platform->trays.count("mine"));

    // A window's icons go with it.
    ok("tray", "new", {{"options", {{"id", "theirs"}}}}, "other");
    ASSERT_TRUE(platform->trays.count("theirs"));
    // The loop has to run after the window is destroyed, so that work posted by its closing is
    // done before the icon is looked for. No command closed this icon; losing its window is
    // enough.
    platform->destroy_window("other");
    platform->run_pending();
    EXPECT_FALSE(platform->trays.count("theirs"));
}

}  // namespace
