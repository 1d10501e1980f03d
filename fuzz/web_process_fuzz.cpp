// The framing between the UI process and the web process: the verdict questions and the page
// calls the UI process reads from a web process (which runs page content), and the answers the
// web process reads back. Each stream is read as the channels read it, in chunks, from a
// ByteQueue; it must give the same messages whatever the cuts, each message must re-encode to
// exactly the bytes it was read from, and a length over its limit must stop the stream.
//
// Input layout: byte 0 picks the stream, byte 1 seeds the chunk sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/platform/gtk/web_process_protocol.h"

namespace {

namespace protocol = shell::platform::gtk::web_process;

void check(bool condition) {
    if (!condition) std::abort();
}

// The messages of a stream, each as its re-encoding, and how the stream ended.
struct Read {
    std::vector<std::string> messages;
    protocol::Parsed end = protocol::Parsed::incomplete;
    bool operator==(const Read&) const = default;
};

template <typename Message, typename Parse, typename Encode>
Read read_stream(std::string_view stream, unsigned seed, Parse parse, Encode encode) {
    Read read;
    protocol::ByteQueue queue;
    std::size_t at = 0;
    while (at < stream.size() || seed == 0) {
        std::size_t chunk = seed == 0 ? stream.size() : 1 + (seed * 2654435761u + at) % 97;
        chunk = std::min(chunk, stream.size() - at);
        queue.append(stream.substr(at, chunk));
        at += chunk;
        for (;;) {
            Message message;
            auto parsed = parse(queue.view(), message);
            if (parsed == protocol::Parsed::malformed) {
                read.end = parsed;
                return read;
            }
            if (parsed == protocol::Parsed::incomplete) break;
            check(message.size > 0 && message.size <= queue.size());
            auto encoded = encode(message);
            auto original = queue.view().substr(0, message.size);
            if constexpr (std::is_same_v<Message, protocol::Call>) {
                // The main-frame byte is read as "not zero", and written as 0 or 1.
                check(encoded.size() == original.size() && (encoded[16] != 0) == (original[16] != 0));
                encoded[16] = original[16];
            }
            check(encoded == original);
            read.messages.push_back(std::move(encoded));
            queue.consume(message.size);
        }
        if (seed == 0) break;
    }
    check(queue.size() == stream.size() - [&] {
        std::size_t used = 0;
        for (auto& m : read.messages) used += m.size();
        return used;
    }());
    return read;
}

template <typename Message, typename Parse, typename Encode>
void both_ways(std::string_view stream, unsigned seed, Parse parse, Encode encode) {
    auto whole = read_stream<Message>(stream, 0, parse, encode);
    auto chunked = read_stream<Message>(stream, seed | 1, parse, encode);
    check(whole == chunked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    unsigned seed = data[1];
    switch (data[0] % 3) {
        case 0:
            both_ways<protocol::Question>(stream, seed, protocol::parse_question, [](const protocol::Question& q) {
                check(q.url.size() <= protocol::kMaxUrlLength);
                return protocol::encode_question(q.serial, q.page_id, q.flags, q.url);
            });
            break;
        case 1:
            both_ways<protocol::Call>(stream, seed, protocol::parse_call, [](const protocol::Call& c) {
                check(c.address.size() <= protocol::kMaxUrlLength && c.body.size() <= protocol::kMaxCallLength);
                auto out = protocol::encode_call_header(c.call_id, c.page_id, c.main_frame, c.address.size(), c.body.size());
                out += c.address;
                out += c.body;
                return out;
            });
            break;
        default:
            both_ways<protocol::Answer>(stream, seed, protocol::parse_answer, [](const protocol::Answer& a) {
                check(a.json.size() <= protocol::kMaxAnswerLength);
                return protocol::encode_answer_header(a.call_id, a.json.size()) + std::string(a.json);
            });
            break;
    }
    return 0;
}
