// The operating-system services on Windows (shell/os/win32.cpp), under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/os/os.h"
#include "shell/os/paths.h"
#include "shell/platform/win32/platform.h"
#include "shell/platform/win32/text.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

namespace fs = std::filesystem;
using os::Folder;
using os::ReadFailure;

// Clears what an earlier run left, so a test can count the entries it finds. Removing a folder
// that does not exist is no error here.
fs::path fresh_folder(const wchar_t* name) {
    fs::path dir = fs::path(scratch_folder()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps Windows from turning CR LF into LF, so the comparison sees the bytes on disk.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The shared code makes paths of the page's UTF-8 text and shows them back as text; the
// library's own narrow strings are not UTF-8 here.
TEST(OsServices, PathsOfUtf8TextAndBack) {
    fs::path path = os::utf8_path("caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(path.native(), L"caf\u00e9 \u20ac");
    EXPECT_EQ(os::utf8_text(path), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(OsServices, RandomBytesComeInTheCountAskedAndDiffer) {
    auto a = os::random_bytes(32), b = os::random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so equality means a
    // source that repeats itself.
    EXPECT_NE(*a, *b);
    // Zero is a valid count and gives an empty result, not a failure.
    EXPECT_EQ(os::random_bytes(0)->size(), 0u);
}

TEST(OsServices, ReplaceFileWritesAndReplacesLeavingNothingBeside) {
    fs::path dir = fresh_folder(L"replace \u00e9");  // a name beyond ASCII goes through UTF-16
    fs::path file = dir / L"state \u00e9.json";
    ASSERT_TRUE(os::replace_file(file, "first"));
    EXPECT_EQ(contents(file), "first");
    // 3 MiB, so that the second replacement writes far more than the first one's five bytes.
    std::string big(3 << 20, 'x');
    ASSERT_TRUE(os::replace_file(file, big));
    EXPECT_EQ(contents(file), big);
    // Exactly one entry, the file itself: a temporary file left by either replacement would raise
    // the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    auto missing = os::replace_file(dir / "no-such-folder" / "f", "x");
    ASSERT_FALSE(missing);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's own reason after the colon is not compared.
    EXPECT_EQ(missing.error().message.rfind("cannot create a file in " + narrow((dir / "no-such-folder").native()) + ": ", 0),
              0u)
        << missing.error().message;
}

TEST(OsServices, ReadRegularFileReadsFilesOnlyAndWithinTheBound) {
    fs::path dir = fresh_folder(L"read");
    std::ofstream(dir / "five", std::ios::binary) << "12345";
    // The bound is inclusive: five bytes are read with a bound of 5 and are too large for 4, as
    // checked below.
    auto read = os::read_regular_file(dir / "five", 5);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "12345");

    // A read that succeeds gives -1, so an unexpected success shows up as a failed comparison and
    // std::get does not throw.
    auto kind = [](const std::variant<std::string, ReadFailure>& result) {
        return std::holds_alternative<ReadFailure>(result) ? std::get<ReadFailure>(result).kind : ReadFailure::Kind{-1};
    };
    EXPECT_EQ(kind(os::read_regular_file(dir / "five", 4)), ReadFailure::Kind::too_large);
    EXPECT_EQ(kind(os::read_regular_file(dir, 1 << 20)), ReadFailure::Kind::not_regular);
    auto missing = os::read_regular_file(dir / "none", 10);
    ASSERT_EQ(kind(missing), ReadFailure::Kind::cannot_open);
    EXPECT_FALSE(std::get<ReadFailure>(missing).message.empty());

    // A pipe whose server never writes: told apart at once instead of read for good.
    const wchar_t* pipe_name = L"\\\\.\\pipe\\shell-os-test";
    HANDLE server = CreateNamedPipeW(pipe_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(kind(os::read_regular_file(pipe_name, 10)), ReadFailure::Kind::not_regular);
    CloseHandle(server);
}

TEST(OsServices, UserFoldersAreTheKnownFolders) {
    EXPECT_EQ(*os::user_folder(Folder::config), known_folder("RoamingAppData")->string());
    EXPECT_EQ(*os::user_folder(Folder::cache), known_folder("LocalAppData")->string());
    EXPECT_EQ(*os::user_folder(Folder::home), known_folder("Profile")->string());
    EXPECT_EQ(*os::user_folder(Folder::documents), known_folder("Documents")->string());
    auto temp = os::user_folder(Folder::temp);
    ASSERT_TRUE(temp);
    EXPECT_TRUE(fs::is_directory(*temp)) << *temp;
    // Windows itself reports the temporary folder with a backslash at the end; the service must
    // have taken it off.
    EXPECT_NE(temp->back(), '\\');
    // A folder with no counterpart here is an error with a message, not an empty path.
    EXPECT_EQ(os::user_folder(Folder::executables).error().message, "the executables folder is not set for this user");
    EXPECT_EQ(os::user_folder(Folder::runtime).error().message, "the runtime folder is not set for this user");
}

TEST(OsServices, ATaskRunsOnAThreadOfItsOwnWithTheStackAsked) {
    std::thread::id ran_on;
    // The task writes to a local of this frame, and the test reads it right afterwards, so the
    // call must return only when the task is done.
    ASSERT_TRUE(os::run_on_thread_with_stack(8 << 20, [&] {
        ran_on = std::this_thread::get_id();
        // Far more than a default stack (1 or 2 MiB) holds: the frame's probe touches every page.
        volatile char buffer[6 << 20];
        // The 6 MiB buffer fits into the 8 MiB asked for. Being volatile, it keeps the writes to
        // its first and last byte from being optimised away.
        buffer[0] = 1;
        buffer[sizeof buffer - 1] = 1;
    }));
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // 2^50 bytes are 1 PiB. The refusal has to come back as a result, without the task being run.
    EXPECT_FALSE(os::run_on_thread_with_stack(std::size_t(1) << 50, [] {}));  // more than the address space
}

TEST(OsServices, TheProcessStartedMomentsAgo) {
    auto ms = os::ms_since_process_start();
    ASSERT_TRUE(ms);
    EXPECT_GT(*ms, 0.0);
    // Ten minutes is a loose limit for slow machines; it still catches a wrong unit or a time
    // counted from another starting point.
    EXPECT_LT(*ms, 10 * 60 * 1000.0);
}

}  // namespace
}  // namespace shell::platform::win32::testing
