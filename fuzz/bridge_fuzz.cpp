// The page bridge's input handling: the call decoder, the resolver over Velko's grant, and the
// encoding of what goes back to the page. Any input must give a value or an error, never a crash,
// and these properties must hold:
//   - a call that does not begin with the key, or is over the size limit, is refused with its
//     text; a decoded call carried the key and has an object as arguments;
//   - a call is allowed only from the main window and from the local origin or an HTTPS page
//     of velko.app's subdomains;
//   - a string literal for a page script is ASCII, has no '<', and reads back as the input.
//
// Input layout: the first byte picks the part to exercise; the rest is split at '\n' into fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/json.h"
#include "shell/base/utf8.h"

#include "shell/bridge/grant.h"
#include "shell/bridge/message.h"
#include "src/manifest/manifest.h"

namespace {

constexpr std::string_view key = "0123456789abcdefABCD";

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string_view> fields(std::string_view data, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        auto newline = data.find('\n');
        if (newline == std::string_view::npos) break;
        out.push_back(data.substr(0, newline));
        data.remove_prefix(newline + 1);
    }
    out.push_back(data);
    while (out.size() < count) out.emplace_back();
    return out;
}

void decode(std::string_view data) {
    // Half the time with the key in front, so that the decoder gets past the key check; and with
    // a size limit of the input's choosing, so that calls over it are met at fuzzing sizes.
    std::string body(data);
    if (!data.empty() && (data[0] & 1)) body = "{\"key\":\"" + std::string(key) + "\"," + body.substr(1);
    std::size_t limit = data.size() > 1 ? std::size_t(static_cast<unsigned char>(data[1])) * 8 : 0;
    bool keyed = shell::bridge::begins_with_key(body, key);
    auto call = limit == 0 ? shell::bridge::decode_call(body, key) : shell::bridge::decode_call(body, key, limit);
    if (!keyed) check(!call && call.error().message == shell::bridge::no_key_error);
    if (keyed && limit != 0 && body.size() > limit) check(!call && call.error().message == shell::bridge::too_large_error);
    if (!call) {
        check(!call.error().message.empty());
        (void)shell::bridge::encode_error(call.error().message);
        return;
    }
    check(keyed);
    check(call->args.is_object());
    check(!call->command.empty());
    auto parsed = shell::Json::parse(body);
    check(parsed.ok() && parsed->is_object() && (*parsed)["key"] == key);
    (void)shell::bridge::encode_value(call->args);
}

void resolve(std::string_view data) {
    static const auto grant = [] {
        auto built = shell::bridge::Grant::build({velko::page_capability()});
        check(built.ok());
        return std::move(*built);
    }();
    auto f = fields(data, 4);
    auto command = std::string(f[0]);
    auto window = f[1], webview = f[2];
    bool local = !f[3].empty() && f[3][0] == '@';
    auto url = shell::url::parse(local ? std::string_view("app://app.localhost/index.html") : f[3]);
    shell::bridge::Origin origin{local, url ? &*url : nullptr};
    // Also a granted name, so that matching runs past the table lookup.
    for (auto& name : {command, std::string("plugin:window|show")}) {
        auto resolution = grant.resolve(name, window, webview, origin);
        if (!resolution) continue;
        check(window == "main");
        check(grant.granted(name) == resolution->row);
        if (local) continue;
        check(url.ok() && url->scheme == "https" && !url->port);
        auto host = url->hostname();
        check(host.size() > 10 && host.ends_with(".velko.app"));
    }
}

void encode(std::string_view data) {
    auto literal = shell::bridge::script_string_literal(data);
    for (unsigned char c : literal) check(c < 0x80 && c != '<');
    auto back = shell::Json::parse(literal);
    check(back.ok() && back->is_string());
    // Text that is UTF-8 reads back unchanged.
    bool utf8 = true;
    for (std::size_t i = 0; i < data.size() && utf8;) shell::utf8::decode(data, i, utf8);
    if (utf8) check(back->get<std::string>() == data);
    auto script = shell::bridge::delivery_script(7, shell::Json::parse(data).value_or(shell::Json()));
    for (unsigned char c : script) check(c < 0x80 && c != '<');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    switch (bytes[0] % 3) {
        case 0: decode(data); break;
        case 1: resolve(data); break;
        default: encode(data); break;
    }
    return 0;
}
