// The UI end of the call channel, against a socket that stands for the web process: calls of the
// largest size arrive whole and cost memory in proportion to their size, answers go back whole,
// and a header announcing a body over the limit closes the channel before any of it is read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include <glib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/platform/gtk/page_call.h"
#include "shell/platform/gtk/web_process_protocol.h"

// Every allocation of this test program is counted while `counting` is on. (GCC takes the
// replacement operators' malloc and free for a mismatch with the built-in new.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<bool> counting = false;
std::atomic<std::size_t> allocated = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) allocated += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace protocol = shell::platform::gtk::web_process;
using shell::platform::CallSource;
using shell::platform::gtk::PageCallChannel;

bool loop_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Sink final : shell::platform::EventSink {
    std::optional<CallSource> source;
    std::string body;
    shell::platform::Reply reply;
    bool answer_at_once = false;  // answers each call with its own body, from a new thread
    std::atomic<std::size_t> calls = 0;
    bool on_close_requested(const std::string&) override { return false; }
    void on_moved(const std::string&, shell::platform::PhysicalPosition) override {}
    void on_resized(const std::string&, shell::platform::PhysicalSize) override {}
    void on_focus_changed(const std::string&, bool) override {}
    void on_destroyed(const std::string&) override {}
    shell::platform::NavigationVerdict on_navigation(const std::string&, const std::string&) override {
        return shell::platform::NavigationVerdict::allowed;
    }
    bool on_download_request(const std::string&, const std::string&) override { return true; }
    shell::platform::DownloadVerdict on_download_started(const std::string&, const shell::platform::DownloadStart&) override {
        return shell::platform::DownloadVerdict::accept;
    }
    void on_page_call(const CallSource& from, std::string call, shell::platform::Reply answer) override {
        ++calls;
        if (answer_at_once) {
            // As the bridge's workers do: the answer leaves from another thread than the main loop.
            std::thread([call = std::move(call), answer = std::move(answer)] { answer(call); }).detach();
            return;
        }
        source = from;
        body = std::move(call);
        reply = std::move(answer);
    }
    std::optional<shell::platform::LocalAsset> on_local_request(const std::string&) override { return {}; }
    void on_tray_event(const std::string&, const shell::platform::TrayEvent&) override {}
    void on_notification_action(std::uint64_t, const std::optional<std::string>&) override {}
    void on_notification_closed(std::uint64_t) override {}
    void on_load_failed(const std::string&, const shell::platform::LoadFailure&) override {}
    void on_network_available() override {}
};

std::string call_header(std::uint64_t id, std::uint64_t page, std::uint32_t address_length, std::uint32_t body_length) {
    std::string header(protocol::kCallHeaderSize, '\0');
    std::memcpy(header.data(), &id, 8);
    std::memcpy(header.data() + 8, &page, 8);
    header[16] = 0;
    std::memcpy(header.data() + 17, &address_length, 4);
    std::memcpy(header.data() + 21, &body_length, 4);
    return header;
}

struct PageCalls : testing::Test {
    int web = -1;  // the web process's end
    Sink sink;
    bool closed = false;
    std::shared_ptr<PageCallChannel> channel;

    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        web = ends[0];
        PageCallChannel::Peer peer;
        peer.sink = [this] { return &sink; };
        peer.window_of_page = [](std::uint64_t) { return std::optional<std::string>("main"); };
        peer.on_closed = [this](PageCallChannel*) { closed = true; };
        channel = PageCallChannel::open(ends[1], std::move(peer));
    }
    void TearDown() override {
        channel->close();
        sink.reply = nullptr;  // holds the channel
        channel.reset();
        close(web);
    }
};

TEST_F(PageCalls, TheLargestCallArrivesWholeAndItsAnswerGoesBack) {
    const std::string address = "https://admin.velko.app/admin";
    std::string body(protocol::kMaxCallLength, 'x');
    body.front() = '{';
    body.back() = '}';
    std::string frame = call_header(7, 3, std::uint32_t(address.size()), std::uint32_t(body.size())) + address + body;

    allocated = 0;
    counting = true;
    std::thread writer([&] { ASSERT_TRUE(protocol::send_all(web, frame.data(), frame.size())); });
    bool arrived = loop_until([&] { return sink.source.has_value(); });
    counting = false;
    writer.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(sink.source->document_url, address);
    EXPECT_EQ(sink.source->window_label, "main");
    EXPECT_FALSE(sink.source->main_frame);
    EXPECT_TRUE(sink.body == body);
    // Reading a call costs memory in proportion to its size, not to its size times the number of
    // reads it took (which copied every remainder again, gigabytes for this one).
    EXPECT_LT(allocated.load(), 8 * body.size()) << "bytes allocated while reading";

    // An answer larger than any socket buffer: sent as the socket drains, never waited for.
    std::string answer = "{\"value\":\"" + std::string(protocol::kMaxCallLength, 'y') + "\"}";
    std::string received;
    std::thread reader([&] {
        char buffer[1 << 16];
        while (received.size() < protocol::kAnswerHeaderSize + answer.size()) {
            ssize_t n = recv(web, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, std::size_t(n));
        }
    });
    sink.reply(answer);
    bool sent = loop_until([&] { return received.size() >= protocol::kAnswerHeaderSize + answer.size(); });
    reader.join();
    ASSERT_TRUE(sent);
    std::uint64_t id = 0;
    std::uint32_t length = 0;
    std::memcpy(&id, received.data(), 8);
    std::memcpy(&length, received.data() + 8, 4);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(length, answer.size());
    EXPECT_TRUE(received.compare(protocol::kAnswerHeaderSize, std::string::npos, answer) == 0);
    EXPECT_FALSE(closed);
}

TEST_F(PageCalls, AHeaderAnnouncingMoreThanTheLimitClosesTheChannelUnread) {
    std::string header = call_header(1, 1, 0, protocol::kMaxCallLength + 1);
    ASSERT_TRUE(protocol::send_all(web, header.data(), header.size()));
    EXPECT_TRUE(loop_until([&] { return closed; }, 5000)) << "the channel waited for the body";
    EXPECT_FALSE(sink.source);
}

// A long run of calls and answers, each through a fresh Reply on another thread: every call gets
// its own answer back, and in a build with LeakSanitizer nothing is left unreachable once the
// run is over (`make test-asan`).
TEST_F(PageCalls, AHundredThousandCallsLeaveNothingBehind) {
    constexpr std::size_t total = 100'000, batch = 250;
    sink.answer_at_once = true;
    const std::string address = "https://admin.velko.app/admin";
    protocol::ByteQueue answers;
    std::size_t answered = 0;
    for (std::size_t first = 0; first < total; first += batch) {
        std::string frames;
        for (std::size_t id = first; id < first + batch; ++id) {
            std::string body = R"({"cmd":"plugin:app|version","n":)" + std::to_string(id) + "}";
            frames += protocol::encode_call_header(id, 1, true, address.size(), body.size()) + address + body;
        }
        ASSERT_TRUE(protocol::send_all(web, frames.data(), frames.size()));
        bool done = loop_until([&] {
            while (answers.receive(web, 1 << 16) > 0) {
                protocol::Answer answer;
                while (protocol::parse_answer(answers.view(), answer) == protocol::Parsed::complete) {
                    EXPECT_NE(answer.json.find(":" + std::to_string(answer.call_id) + "}"), std::string_view::npos);
                    answers.consume(answer.size);
                    ++answered;
                }
            }
            return answered == first + batch;
        });
        ASSERT_TRUE(done) << answered << " answers of " << first + batch;
    }
    EXPECT_EQ(sink.calls, total);
    EXPECT_FALSE(closed);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (its report is above)";
#endif
}

}  // namespace
