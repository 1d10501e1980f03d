/*
 * Checks and decodes the text of a page's call, and encodes what goes back to the page.
 * decode_call goes from cheap checks to costly ones, so size and nesting are settled before the
 * parser runs, and it compares the key again on the parsed document. Answers are plain JSON text,
 * while delivery_script encodes its payload twice: once as JSON, then as a string literal.
 */
#include "shell/bridge/message.h"

#include <cstdint>

namespace shell::bridge {

bool keys_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;  // the key's length is no secret
    // Differences are gathered with OR over the full length; volatile keeps the compiler from
    // turning the loop into an early exit.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool begins_with_key(std::string_view body, std::string_view expected_key) {
    // The last 1 is the closing quote: a 20-character key gives 8 + 20 + 1 = 29, with the quote at
    // index 28.
    std::size_t size = key_prefix.size() + expected_key.size() + 1;
    if (body.size() < size || !body.starts_with(key_prefix) || body[size - 1] != '"') return false;
    return keys_equal(body.substr(key_prefix.size(), expected_key.size()), expected_key);
}

namespace {

// Deeper documents are refused before parsing: everything downstream (copies, dumps, page
// scripts) may recurse over them.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so \" does not end the string and
            // brackets inside strings are not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The call's own object is level 1, so with a limit of 128 the 129th open level is
            // refused.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<CallMessage> decode_call(std::string_view body, std::string_view expected_key, std::size_t max_size) {
    if (!begins_with_key(body, expected_key)) return make_error(std::string(no_key_error));
    if (body.size() > max_size) return make_error(std::string(too_large_error));
    if (nested_deeper_than(body, max_message_depth)) return make_error("the call is nested too deeply");
    auto parsed = Json::parse(body);
    if (!parsed || !parsed->is_object()) return make_error("the call is not a JSON object");
    auto& message = *parsed;

    auto key = message.find("key");
    if (key == message.end() || !key->is_string() || !keys_equal(key->get_ref<const std::string&>(), expected_key))
        return make_error(std::string(no_key_error));  // the same key twice, the second one different

    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty())
        return make_error("the call names no command");

    // The command is moved out of the document here, so the error below must read call.command.
    CallMessage call{std::move(command->get_ref<std::string&>()), Json::object()};
    auto args = message.find("args");
    // A null "args" counts as absent and leaves the empty object in place.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) return make_error("the arguments of " + call.command + " are not an object");
        call.args = std::move(*args);
    }
    return call;
}

namespace {
std::string dump(const Json& value, bool ascii) {
    return value.dump(ascii);
}
}  // namespace

std::string encode_value(const Json& value) {
    std::string out = "{\"value\":";
    out += dump(value, false);
    out += '}';
    return out;
}

std::string encode_error(std::string_view message) {
    std::string out = "{\"error\":";
    out += dump(Json(std::string(message)), false);
    out += '}';
    return out;
}

std::string script_string_literal(std::string_view text) {
    auto quoted = dump(Json(std::string(text)), true);
    std::string out;
    out.reserve(quoted.size() + 16);
    for (char c : quoted) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

std::string delivery_script(std::uint32_t id, const Json& payload) {
    // The && guard makes the script do nothing, rather than throw, in a page where the function is
    // not defined.
    return "window.__desktop_deliver&&window.__desktop_deliver(" + std::to_string(id) + "," +
           script_string_literal(dump(payload, false)) + ")";
}

}  // namespace shell::bridge
