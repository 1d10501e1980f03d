// The Linux running-instance claim: its framing, its folder and the receiver's refusals, with
// two claims in one process standing for two launches (flock locks per open file, so they
// compete as two processes would).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <glib.h>

#include "shell/base/fatal.h"
#include "shell/platform/gtk/instance.h"

namespace {

namespace fs = std::filesystem;
using shell::platform::HandOver;
using shell::platform::InstanceRole;
using shell::platform::gtk::InstanceClaim;
namespace instance = shell::platform::gtk::instance;

constexpr uid_t nobody = 65534;

std::string u32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Spins the default main context, as the running instance's loop would.
bool loop_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Claims : testing::Test {
    fs::path runtime;
    std::string identifier = "org.example.claim-test";
    std::vector<HandOver> received;

    void SetUp() override {
        char pattern[] = "/tmp/claim-test-XXXXXX";
        runtime = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        fs::permissions(runtime, fs::perms::owner_all);
        fs::remove_all(runtime);
    }
    fs::path folder() const { return runtime / identifier; }
    fs::path socket_path() const { return folder() / "instance.sock"; }

    std::function<void(HandOver)> record() {
        return [this](HandOver h) { received.push_back(std::move(h)); };
    }

    // A second launch on a thread of its own, while this thread runs the loop.
    InstanceRole second_launch(HandOver own) {
        std::optional<shell::Result<InstanceRole>> role;
        std::atomic<bool> done = false;
        std::thread launch([&] {
            InstanceClaim claim;
            role.emplace(claim.claim(identifier, own, [](HandOver) {}));
            done = true;
        });
        loop_until([&] { return done.load(); }, 15000);
        launch.join();
        EXPECT_TRUE(role && role->ok()) << (role && !role->ok() ? role->error().message : "");
        return role && role->ok() ? **role : InstanceRole::unclaimed;
    }

    // A raw client: sends `bytes`, then reports whether the receiver acknowledged (true), closed
    // without a word (false), or kept the connection open past `wait_ms` (nullopt).
    std::optional<bool> send_raw(const std::string& bytes, int wait_ms = 3000) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
        std::atomic<bool> sent = false;
        std::thread writer([&] {
            (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            sent = true;
        });
        std::optional<bool> outcome;
        loop_until(
            [&] {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) != 1) return false;
                char c;
                outcome = recv(fd, &c, 1, MSG_DONTWAIT) == 1;
                return true;
            },
            wait_ms);
        shutdown(fd, SHUT_RDWR);
        writer.join();
        close(fd);
        return outcome;
    }
};

TEST(InstanceFraming, RoundTripsAndEveryPrefixIsIncomplete) {
    instance::Message message{{"/home/u/work dir", {"/usr/bin/app", "velko://x", "", "ünï"}}, "token_TIME42"};
    auto bytes = instance::encode(message);
    instance::Message out;
    ASSERT_EQ(instance::decode(bytes, out), instance::Decoded::complete);
    EXPECT_EQ(out.hand_over.working_directory, message.hand_over.working_directory);
    EXPECT_EQ(out.hand_over.arguments, message.hand_over.arguments);
    EXPECT_EQ(out.activation_token, "token_TIME42");
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(instance::decode(bytes.substr(0, n), out), instance::Decoded::incomplete) << n;
}

TEST(InstanceFraming, RefusesWhatIsMalformedOrOutOfBounds) {
    auto header = [](std::uint32_t count) { return "SIH1" + u32(count); };
    std::string lengths_over_limit = header(3) + u32(0) + u32(0) + u32(instance::max_message_bytes);
    std::string overflowing = header(3) + u32(0xffffffff) + u32(0xffffffff) + u32(0xffffffff);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another protocol", "GET / HTTP/1.1\r\n"},
        {"too few strings", header(1) + u32(0)},
        {"too many arguments", header(std::uint32_t(instance::max_arguments + 3))},
        {"more than a mebibyte declared", lengths_over_limit},
        {"lengths that overflow", overflowing},
        {"bytes after the end", header(2) + u32(1) + u32(0) + "ab"},
        {"a NUL inside a string", header(3) + u32(0) + u32(0) + u32(3) + std::string("a\0b", 3)},
    };
    for (auto& c : cases) {
        instance::Message out;
        EXPECT_EQ(instance::decode(c.bytes, out), instance::Decoded::malformed) << c.what;
    }
}

TEST_F(Claims, TheFolderIsPrivateAndChecked) {
    auto made = instance::folder_for(identifier);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, folder());
    struct stat info {};
    ASSERT_EQ(stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_FALSE(instance::folder_for("../escape"));
    EXPECT_FALSE(instance::folder_for(".."));

    chmod(folder().c_str(), 0755);
    EXPECT_EQ(instance::folder_for(identifier).value_or({}), runtime / (identifier + "-1"))
        << "a folder others can enter is passed over";
    chmod(folder().c_str(), 0700);
    EXPECT_EQ(instance::folder_for(identifier).value_or({}), folder());

    fs::create_directory(runtime / "elsewhere");
    fs::create_directory_symlink(runtime / "elsewhere", runtime / "planted");
    chmod((runtime / "elsewhere").c_str(), 0700);
    EXPECT_FALSE(instance::check_private_folder(runtime / "planted", geteuid())) << "a symlink is not followed";
    EXPECT_FALSE(instance::check_private_folder(folder(), geteuid() + 1)) << "another owner is refused";
}

TEST_F(Claims, AnUnusableRuntimeFolderFallsBackToAPrivateTemporaryFolder) {
    chmod(runtime.c_str(), 0755);
    auto tmp = runtime / "tmp";
    fs::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    auto made = instance::folder_for(identifier);
    unsetenv("TMPDIR");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, tmp / (identifier + "-" + std::to_string(geteuid())));
    EXPECT_TRUE(instance::check_private_folder(*made, geteuid()));
}

// Without a private runtime folder the claim is under the shared temporary folder, where another
// local user may make the folder's name first. Such a name is passed over, the same way by every
// launch of this user, so that two launches still meet in one folder and only one of them runs.
TEST_F(Claims, ANameTakenInTheTemporaryFolderIsPassedOverAndLaunchesStillMeet) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
    chmod(runtime.c_str(), 0755);  // not private: the temporary folder is used
    auto tmp = runtime / "tmp";
    fs::create_directory(tmp);
    chmod(tmp.c_str(), 01777);
    setenv("TMPDIR", tmp.c_str(), 1);
    std::string name = identifier + "-" + std::to_string(geteuid());
    auto hostile = tmp / name;  // another user's, made first
    fs::create_directory(hostile);
    ASSERT_EQ(chown(hostile.c_str(), nobody, nobody), 0);
    chmod(hostile.c_str(), 0777);
    fs::create_directory(runtime / "elsewhere");
    chmod((runtime / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(runtime / "elsewhere", tmp / (name + "-1"));  // a symlink to a private folder
    fs::create_directory(tmp / (name + "-2"));
    chmod((tmp / (name + "-2")).c_str(), 0755);  // this user's, but open to others

    auto made = instance::folder_for(identifier);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, tmp / (name + "-3"));
    EXPECT_TRUE(instance::check_private_folder(*made, geteuid()));
    EXPECT_EQ(*instance::folder_for(identifier), *made) << "the same folder at every launch";

    InstanceClaim first;
    ASSERT_EQ(*first.claim(identifier, {"/", {"/usr/bin/app"}}, record()), InstanceRole::primary);
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::handed_over);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_TRUE(fs::is_empty(hostile)) << "nothing is made in another user's folder";
    first.release();

    // Every name taken: the claim fails with the first refusal, it never takes one of them.
    for (int suffix = 3; suffix <= instance::max_folder_suffix; ++suffix) {
        auto taken = tmp / (name + "-" + std::to_string(suffix));
        fs::remove_all(taken);
        fs::create_directory(taken);
        ASSERT_EQ(chown(taken.c_str(), nobody, nobody), 0);
    }
    auto none = instance::folder_for(identifier);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find(hostile.string() + " belongs to another user"), std::string::npos)
        << none.error().message;
    unsetenv("TMPDIR");
}

TEST_F(Claims, ASecondLaunchHandsOverAndTheFirstReceivesItOnItsLoop) {
    InstanceClaim first;
    ASSERT_EQ(*first.claim(identifier, {"/", {"/usr/bin/app"}}, record()), InstanceRole::primary);
    EXPECT_TRUE(fs::exists(socket_path()));

    EXPECT_EQ(second_launch({"/home/u", {"/usr/bin/app", "velko://x"}}), InstanceRole::handed_over);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].working_directory, "/home/u");
    EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"/usr/bin/app", "velko://x"}));

    // A launch whose arguments exceed the bound still brings the window forward.
    std::vector<std::string> many(instance::max_arguments + 10, "x");
    many[0] = "/usr/bin/app";
    EXPECT_EQ(second_launch({"/home/u", many}), InstanceRole::handed_over);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].arguments, std::vector<std::string>{"/usr/bin/app"});
}

TEST_F(Claims, AReleasedOrDeadClaimLetsTheNextLaunchRun) {
    {
        InstanceClaim first;
        ASSERT_EQ(*first.claim(identifier, {}, record()), InstanceRole::primary);
        first.release();
        EXPECT_FALSE(fs::exists(socket_path()));
    }
    // A process that died leaves its socket file behind; the kernel freed its lock.
    {
        int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    InstanceClaim next;
    ASSERT_EQ(*next.claim(identifier, {}, record()), InstanceRole::primary);
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::handed_over);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Claims, ALaunchRacingTheHolderWaitsForItsReceiverAndGivesUpAfterTheBound) {
    ASSERT_TRUE(instance::folder_for(identifier));
    int lock = open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

    // The holder listens a moment after taking the lock: the launch reaches it.
    std::thread late_receiver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 4);
        int c = accept(fd, nullptr, nullptr);
        char buffer[4096];
        (void)recv(c, buffer, sizeof buffer, 0);
        (void)send(c, "\x06", 1, MSG_NOSIGNAL);
        close(c);
        close(fd);
        unlink(socket_path().c_str());
    });
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::handed_over);
    late_receiver.join();

    // A holder that never listens: the launch runs on its own after the bound, not before.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::unclaimed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, instance::connect_bound);
    close(lock);
}

// A start that fails removes what its claim made; a launch that was waiting on its lock file
// finds the file gone once it gets the lock, starts over and holds a claim that later launches find.
TEST_F(Claims, AnAbandonedClaimLeavesNothingBehindAndAWaitingLaunchStartsOver) {
    instance::Held failing;
    ASSERT_EQ(*instance::take(identifier, {"/", {"/usr/bin/app"}}, failing), InstanceRole::primary);
    ASSERT_TRUE(fs::exists(socket_path()));

    std::optional<shell::Result<InstanceRole>> role;
    InstanceClaim waiting;
    std::thread launch([&] { role.emplace(waiting.claim(identifier, {"/", {"/usr/bin/app"}}, record())); });
    // The launch has the lock file open and is waiting for a hand-over nobody takes.
    ASSERT_TRUE(loop_until([&] {
        for (auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error) == folder() / "instance.lock" &&
                std::stoi(entry.path().filename()) != failing.lock_fd)
                return true;
        }
        return false;
    }));
    instance::abandon(failing);
    EXPECT_EQ(failing.lock_fd, -1);
    launch.join();
    ASSERT_TRUE(role && role->ok()) << (role && !role->ok() ? role->error().message : "");
    EXPECT_EQ(**role, InstanceRole::primary);
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::handed_over) << "later launches find it";
    EXPECT_EQ(received.size(), 1u);
    waiting.release();

    // Abandoned with nothing else in it, the folder goes too.
    instance::Held alone;
    ASSERT_EQ(*instance::take(identifier, {"/", {"/usr/bin/app"}}, alone), InstanceRole::primary);
    instance::abandon(alone);
    EXPECT_FALSE(fs::exists(folder()));
}

// shell::fatal, the end of every start that fails, abandons the claim it was given.
TEST_F(Claims, AFatalErrorAbandonsTheClaim) {
    pid_t child = fork();
    if (child == 0) {
        instance::Held held;
        if (!instance::take(identifier, {"/", {"/usr/bin/app"}}, held)) _exit(9);
        instance::abandon_on_fatal(&held);
        shell::fatal("cannot open the display");
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(fs::exists(folder())) << "nothing left behind";
}

// A holder that hangs (here: listens and never accepts, so connections queue in the backlog) or
// that closes without a word has not taken the hand-over: the launch is not told it was.
TEST_F(Claims, AHandOverThatIsNotAcknowledgedIsNoHandOver) {
    ASSERT_TRUE(instance::folder_for(identifier));
    int lock = open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    int hung = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(hung, 16), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::unclaimed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, instance::hand_over_bound) << "it waited for the holder";
    close(hung);
    unlink(socket_path().c_str());

    // A holder that reads and hangs up; once it lets go of the claim, the launch takes it.
    std::thread rude([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 16);
        for (int served = 0; served < 3; ++served) {
            pollfd incoming{fd, POLLIN, 0};
            if (poll(&incoming, 1, 3000) != 1) break;  // the launch stopped trying
            int c = accept(fd, nullptr, nullptr);
            char buffer[4096];
            (void)recv(c, buffer, sizeof buffer, 0);
            close(c);
        }
        unlink(socket_path().c_str());
        close(fd);
        close(lock);  // frees the claim
    });
    std::optional<shell::Result<InstanceRole>> role;
    InstanceClaim claim;
    std::thread launch([&] { role.emplace(claim.claim(identifier, {"/", {"/usr/bin/app"}}, [](HandOver) {})); });
    launch.join();
    rude.join();
    ASSERT_TRUE(role && role->ok());
    EXPECT_EQ(**role, InstanceRole::primary);
}

TEST_F(Claims, BadHandOversAreDroppedAndTheReceiverKeepsWorking) {
    InstanceClaim first;
    ASSERT_EQ(*first.claim(identifier, {}, record()), InstanceRole::primary);

    // A sender that says nothing does not hold up the others.
    int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(send_raw("not a hand-over at all"), false);
    EXPECT_EQ(send_raw("SIH1" + u32(3) + u32(0) + u32(0) + u32(2 << 20)), false);
    EXPECT_EQ(send_raw("SIH1" + u32(2) + u32(0) + u32(0) + "trailing"), false);
    // More than a mebibyte actually sent.
    EXPECT_EQ(send_raw(instance::encode({{"", {std::string(instance::max_message_bytes, 'a')}}, ""})), false);
    EXPECT_TRUE(received.empty());

    EXPECT_EQ(send_raw(instance::encode({{"/w", {"/usr/bin/app"}}, ""})), true);
    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::handed_over);
    EXPECT_EQ(received.size(), 2u);
    close(silent);
}

// Another user: the 0700 folder keeps them out, and where it is opened up, the receiver still
// refuses their connection by its peer credentials.
TEST_F(Claims, AnotherUsersLaunchIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    InstanceClaim first;
    ASSERT_EQ(*first.claim(identifier, {}, record()), InstanceRole::primary);
    auto message = instance::encode({{"/", {"/usr/bin/app"}}, ""});

    // As `nobody`: 0 acknowledged, 1 refused by the receiver, 2 could not connect.
    auto as_nobody = [&] {
        pid_t child = fork();
        if (child == 0) {
            if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(9);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, socket_path().c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
            (void)send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            char c;
            _exit(recv(fd, &c, 1, 0) == 1 ? 0 : 1);
        }
        int status = -1;
        loop_until([&] { return waitpid(child, &status, WNOHANG) == child; });
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    chmod(runtime.c_str(), 0711);
    EXPECT_EQ(as_nobody(), 2);
    chmod(folder().c_str(), 0711);
    chmod(socket_path().c_str(), 0777);
    EXPECT_EQ(as_nobody(), 1);
    EXPECT_TRUE(received.empty());
    chmod(folder().c_str(), 0700);
    chmod(runtime.c_str(), 0700);

    EXPECT_EQ(second_launch({"/", {"/usr/bin/app"}}), InstanceRole::handed_over);
    EXPECT_EQ(received.size(), 1u);
}

// The launcher takes the claim before the application is loaded and passes it on in the
// environment: the application takes over exactly what is held, and nothing else.
TEST_F(Claims, AClaimPassedOnIsAdoptedOnlyWhenItIsWhatItSays) {
    instance::Held held;
    ASSERT_EQ(*instance::take(identifier, {"/", {"/usr/bin/app"}}, held), InstanceRole::primary);
    auto adopted = instance::adopt(instance::describe(InstanceRole::primary, held));
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->role, InstanceRole::primary);
    EXPECT_EQ(adopted->held.app_identifier, identifier);
    EXPECT_EQ(adopted->held.lock_fd, held.lock_fd);
    EXPECT_EQ(adopted->held.listen_fd, held.listen_fd);
    EXPECT_EQ(adopted->held.socket_path, socket_path().string());

    auto unclaimed = instance::adopt(instance::describe(InstanceRole::unclaimed, held));
    ASSERT_TRUE(unclaimed);
    EXPECT_EQ(unclaimed->role, InstanceRole::unclaimed);
    EXPECT_EQ(unclaimed->held.app_identifier, identifier);

    int other_file = open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int same_file_unlocked = open((folder() / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
    auto with = [&](int lock_fd, int listen_fd) {
        instance::Held h = held;
        h.lock_fd = lock_fd;
        h.listen_fd = listen_fd;
        return instance::describe(InstanceRole::primary, h);
    };
    std::string counted = std::to_string(identifier.size()) + ":" + identifier;
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"unknown role", "secondary " + counted},
        {"identifier longer than the text", "unclaimed 99:" + identifier},
        {"text after an unclaimed identifier", "unclaimed " + counted + "x"},
        {"no folder", "primary 3 4 5 " + counted},
        {"no socket path", with(held.lock_fd, held.listen_fd).substr(0, with(held.lock_fd, held.listen_fd).size() -
                                                                           held.socket_path.size())},
        {"a descriptor missing", "primary 3 4 " + counted + "/x"},
        {"the folder's path names another folder", [&] {
             instance::Held h = held;
             h.folder = runtime.string();
             return instance::describe(InstanceRole::primary, h);
         }()},
        {"a negative descriptor", with(-1, held.listen_fd)},
        {"a closed descriptor", with(held.lock_fd, 999)},
        {"the lock is another file", with(other_file, held.listen_fd)},
        {"the lock file locked by another open file", with(same_file_unlocked, held.listen_fd)},
        {"the listener is no listening socket", with(held.lock_fd, other_file)},
    };
    for (const auto& c : cases) EXPECT_FALSE(instance::adopt(c.text)) << c.what;
    close(other_file);
    close(same_file_unlocked);

    instance::release(held);
    EXPECT_FALSE(fs::exists(socket_path())) << "released";
    instance::Held again;
    EXPECT_EQ(*instance::take(identifier, {"/", {"/usr/bin/app"}}, again), InstanceRole::primary);
    instance::release(again);
}

}  // namespace
