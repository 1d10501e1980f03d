// The system's services under Wine: the default handler (this program, registered in the test
// prefix as the handler of a scheme of its own, records what it was given), the folder view,
// known folders and image decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "shell/platform/win32/icon.h"
#include "shell/platform/win32/text.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

// Drives a real Win32Platform against the system's own services and judges it by what comes back:
// files written, environment variables, exact error text and decoded pixels. In the handler tests,
// set_class_value first registers a command built by recording_command, the platform then opens a
// target, and the system starts this program again with --record. That child is a separate
// process, so the test pumps messages and polls its output file until the expected lines are
// there. A file that does not exist yet reads as an empty string, so polling can begin before the
// child has written anything.
std::string read(const std::wstring& path) {
    std::ifstream in{std::filesystem::path(path)};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets a text value in the user's classes and, since Wine 8 does not show those under
// HKEY_CLASSES_ROOT as Windows does, in the machine's classes too.
void set_class_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    // The size of a REG_SZ value counts bytes and includes the terminating null: "view" gives (4 +
    // 1) * 2 = 10, and an empty value still gives 2.
    auto bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
    // A failed ASSERT_EQ returns from this helper only. The calling test is marked as failed but
    // runs on with the class half registered.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        ASSERT_EQ(RegSetKeyValueW(root, (L"Software\\Classes\\" + key).c_str(), name, REG_SZ, value.c_str(), bytes),
                  ERROR_SUCCESS);
}

// The command line that makes this program record its arguments, `first` and then the target.
std::wstring recording_command(const std::wstring& output, const std::wstring& first) {
    // Both paths are quoted because they may hold spaces, and the shell puts the target in place
    // of %1. With an empty `first` two spaces are left between the arguments; they separate like
    // one, so the child sees no extra argument.
    return L"\"" + own_path() + L"\" --record \"" + output + L"\" " + first + L" \"%1\"";
}

TEST(DefaultHandler, StartsTheProgramRegisteredForTheScheme) {
    std::wstring output = scratch_folder() + L"\\handler.txt";
    // Output left by an earlier run would satisfy the wait below before the new child has started.
    // If there is no such file the call merely fails, which is of no interest here.
    DeleteFileW(output.c_str());
    // Windows takes a class for a URL scheme when it carries a value of this name; the command
    // alone would not make it one.
    set_class_value(L"shelltest", L"URL Protocol", L"");
    // A null name sets the key's default value, which is where the shell looks for a verb's
    // command line.
    set_class_value(L"shelltest\\shell\\open\\command", nullptr, recording_command(output, L""));

    Win32Platform platform{{"test.exe"}, ""};
    auto opened = platform.open_with_default_handler("shelltest:hello?a=1&b=2");
    // gtest evaluates the streamed part only when the assertion fails, so error() is not touched
    // on a successful result.
    ASSERT_TRUE(opened) << opened.error().message;
    // The file can exist before its line is complete. Waiting for the line end keeps the
    // comparison below from seeing half a line.
    ASSERT_TRUE(pump_until([&] { return read(output).find('\n') != std::string::npos; }));
    // The target has to arrive as one argument with its ? and & untouched.
    EXPECT_EQ(read(output), "shelltest:hello?a=1&b=2\n");
}

// The handler's default verb runs, not "open": a handler whose default is another verb gets that.
TEST(DefaultHandler, RunsTheHandlersDefaultVerb) {
    std::wstring output = scratch_folder() + L"\\verb.txt";
    DeleteFileW(output.c_str());
    // The extension's default value names the class that holds the verbs, so the lookup goes from
    // .shellverb to shellverb.document and on to its shell key.
    set_class_value(L".shellverb", nullptr, L"shellverb.document");
    // The default value of the shell key names the default verb. Both verbs get a command that
    // records its own name, so the output tells which one ran.
    set_class_value(L"shellverb.document\\shell", nullptr, L"view");
    set_class_value(L"shellverb.document\\shell\\open\\command", nullptr, recording_command(output, L"open"));
    set_class_value(L"shellverb.document\\shell\\view\\command", nullptr, recording_command(output, L"view"));
    std::wstring document = scratch_folder() + L"\\shown.shellverb";
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the platform is asked to open it.
    std::ofstream(std::filesystem::path(document)) << "x";

    Win32Platform platform{{"test.exe"}, ""};
    auto opened = platform.open_with_default_handler(narrow(document));
    ASSERT_TRUE(opened) << opened.error().message;
    // The child records two lines here, the verb and then the document, and both must be there
    // before the first is judged.
    ASSERT_TRUE(pump_until([&] {
        auto text = read(output);
        return std::count(text.begin(), text.end(), '\n') == 2;
    }));
    // Only the five characters of the verb's line are compared; how the system spells the
    // document's path is left open.
    EXPECT_EQ(read(output).substr(0, 5), "view\n");
}

TEST(DefaultHandler, AFileWithoutHandlerFailsWithTheSystemsReason) {
    Win32Platform platform{{"test.exe"}, ""};
    std::wstring missing = scratch_folder() + L"\\no such file.xyz";
    auto opened = platform.open_with_default_handler(narrow(missing));
    ASSERT_FALSE(opened);
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // reason follows the prefix and may differ between systems.
    EXPECT_EQ(opened.error().message.rfind("no default handler could be started: ", 0), 0u) << opened.error().message;
}

// A folder or an item that the shell cannot resolve is refused by its path, never left out.
TEST(FolderView, ShowsAFolderAndRefusesAPathItCannotResolve) {
    Win32Platform platform{{"test.exe"}, ""};
    std::wstring folder = scratch_folder();
    std::wstring file = folder + L"\\shown.txt";
    std::ofstream(std::filesystem::path(file)) << "x";
    EXPECT_TRUE(platform.show_items_in_folder(folder, {file}));
    // The first case has a missing folder and no items, the second an existing folder whose good
    // item comes before a missing one. Both must fail, so one item that resolves does not excuse
    // the next.
    for (auto [shown, items] : {std::pair{folder + L"\\missing", std::vector<std::wstring>{}},
                                {folder, std::vector<std::wstring>{file, folder + L"\\missing"}}}) {
        auto refused = platform.show_items_in_folder(shown, {items.begin(), items.end()});
        ASSERT_FALSE(refused);
        // One expected text serves both cases because the path at fault is the same, once as the
        // folder and once as an item.
        EXPECT_EQ(refused.error().message, "Failed to convert path '" + narrow(folder) + "\\missing' to ITEMIDLIST");
    }
}

TEST(KnownFolders, AreTheSystemsOwn) {
    struct Case {
        const char* name;
        const wchar_t* variable;
    } cases[] = {{"RoamingAppData", L"APPDATA"}, {"LocalAppData", L"LOCALAPPDATA"}, {"Profile", L"USERPROFILE"}};
    // These three folders also have an environment variable, which gives an independent value to
    // compare with, character for character.
    for (const auto& c : cases) {
        wchar_t expected[MAX_PATH]{};
        ASSERT_TRUE(GetEnvironmentVariableW(c.variable, expected, MAX_PATH)) << c.name;
        auto folder = known_folder(c.name);
        ASSERT_TRUE(folder) << c.name;
        EXPECT_EQ(folder->wstring(), expected) << c.name;
    }
    // For these names only a successful lookup is required; where the folders lie is not checked.
    for (const char* name : {"Documents", "Downloads", "Desktop", "Pictures", "Music", "Videos", "Templates"})
        EXPECT_TRUE(known_folder(name)) << name;
    EXPECT_EQ(known_folder("Elsewhere").error().message, "no known folder is called \"Elsewhere\"");
}

TEST(Images, DecodeWithinTheLimits) {
    const std::vector<std::uint8_t> two_pixels = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
        0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x08, 0x1b, 0x00, 0x10, 0x79,
        0x03, 0x7e, 0x7d, 0x63, 0xce, 0xd7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    Win32Platform platform{{"test.exe"}, ""};
    auto image = platform.decode_image(two_pixels);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    // Two pixels of four bytes each. With premultiplied alpha the second pixel's green would be
    // 255 * 128 / 255 = 128 instead of 255.
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 128}));  // straight alpha

    // 20000 pixels wide, one high: past max_image_side, refused before its pixels are made.
    const std::vector<std::uint8_t> wide = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x4e, 0x20, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x3b, 0xb4, 0x9e, 0x8e, 0x00, 0x00, 0x00,
        0x64, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0xed, 0xc1, 0x81, 0x00, 0x00, 0x00, 0x00, 0xc3, 0xa0, 0xf9, 0x53,
        0x5f, 0xe0, 0x08, 0x55, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x31, 0x38, 0x90, 0x00, 0x01, 0x4f, 0x07, 0x0c,
        0x8e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    EXPECT_EQ(platform.decode_image(wide).error().message, "the image is too large");
    // Four bytes that hold no whole image, and below no bytes at all, must give the same error as
    // each other, distinct from the one about size.
    EXPECT_EQ(platform.decode_image(std::vector<std::uint8_t>{'G', 'I', 'F', '8'}).error().message,
              "the image cannot be decoded");
    EXPECT_EQ(platform.decode_image({}).error().message, "the image cannot be decoded");
}

}  // namespace
}  // namespace shell::platform::win32::testing
