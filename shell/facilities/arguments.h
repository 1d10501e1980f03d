// Reading a page command's arguments: each reader names the argument and what it must be, for
// the error the page gets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/json.h"
#include "shell/base/result.h"

namespace shell::facilities::arguments {

using Json = shell::Json;

// The member `name`, or null when absent (or when `args` is no object).
inline const Json& member(const Json& args, std::string_view name) {
    static const Json null_value;
    if (!args.is_object()) return null_value;
    auto found = args.find(name);
    return found == args.end() ? null_value : *found;
}

inline Error wrong(std::string_view name, std::string_view what) {
    return make_error("argument `" + std::string(name) + "` must be " + std::string(what));
}

inline Result<std::string> text(const Json& args, std::string_view name) {
    const auto& value = member(args, name);
    if (!value.is_string()) return wrong(name, "a string");
    return value.get<std::string>();
}

// Absent or null: nullopt.
// A string that must be given: "missing argument `name`" when absent.
inline Result<std::string> required_text(const Json& args, std::string_view name) {
    if (!args.is_object() || !args.contains(name)) return make_error("missing argument `" + std::string(name) + "`");
    return text(args, name);
}

inline Result<std::optional<std::string>> optional_text(const Json& args, std::string_view name) {
    const auto& value = member(args, name);
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return wrong(name, "a string or null");
    return std::optional<std::string>(value.get<std::string>());
}

inline Result<bool> flag(const Json& args, std::string_view name) {
    const auto& value = member(args, name);
    if (!value.is_boolean()) return wrong(name, "a boolean");
    return value.get<bool>();
}

inline Result<std::optional<bool>> optional_flag(const Json& args, std::string_view name) {
    const auto& value = member(args, name);
    if (value.is_null()) return std::optional<bool>();
    if (!value.is_boolean()) return wrong(name, "a boolean");
    return std::optional<bool>(value.get<bool>());
}

// An integer from `low` to `high`.
inline Result<std::int64_t> integer(const Json& value, std::string_view name, std::int64_t low, std::int64_t high) {
    auto out_of_range = wrong(name, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(INT64_MAX) || std::int64_t(n) > high || std::int64_t(n) < low) return out_of_range;
        return std::int64_t(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < low || n > high) return out_of_range;
        return n;
    }
    if (value.is_number_float()) {  // 3.0 from a page is 3; 3.5 is not an integer
        double d = value.get<double>();
        if (d >= double(low) && d <= double(high) && double(std::int64_t(d)) == d) return std::int64_t(d);
    }
    return out_of_range;
}

// An array of integers from 0 to 255.
inline Result<std::vector<std::uint8_t>> bytes(const Json& value, std::string_view name) {
    if (!value.is_array()) return wrong(name, "an array of bytes");
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255)
            return wrong(name, "an array of bytes (integers from 0 to 255)");
        out.push_back(std::uint8_t(element.get<std::int64_t>()));
    }
    return out;
}

// The JSON type a member must have, for commands that check many members of an object at once.
enum class Kind { int32, text, boolean, object, list, text_list };

inline const char* describe(Kind kind) {
    switch (kind) {
        case Kind::int32: return "a signed 32-bit integer";
        case Kind::text: return "a string";
        case Kind::boolean: return "a boolean";
        case Kind::object: return "an object";
        case Kind::list: return "a list";
        case Kind::text_list: return "a list of strings";
    }
    return "";
}

inline bool has_kind(const Json& value, Kind kind) {
    switch (kind) {
        case Kind::int32:
            if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::uint64_t(INT32_MAX);
            if (value.is_number_integer())
                return value.get<std::int64_t>() >= INT32_MIN && value.get<std::int64_t>() <= INT32_MAX;
            return false;
        case Kind::text: return value.is_string();
        case Kind::boolean: return value.is_boolean();
        case Kind::object: return value.is_object();
        case Kind::list: return value.is_array();
        case Kind::text_list:
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
    }
    return false;
}

// One row of a table of members: its name and its type.
struct MemberRule {
    const char* name;
    Kind kind;
};

// Checks the members of `object` that `rules` names (null counts as absent) and, when `kept` is
// given, copies them there. `what` names the object in the error.
inline Status check_members(const Json& object, std::initializer_list<MemberRule> rules, const std::string& what,
                            Json* kept = nullptr) {
    for (const auto& rule : rules) {
        auto found = object.find(rule.name);
        if (found == object.end() || found->is_null()) continue;
        if (!has_kind(*found, rule.kind)) return make_error(what + ": `" + rule.name + "` must be " + describe(rule.kind));
        if (kept) (*kept)[rule.name] = *found;
    }
    return {};
}

// The members `names` must be present and not null.
inline Status require_members(const Json& object, std::initializer_list<const char*> names, const std::string& what) {
    for (const char* name : names)
        if (!object.contains(name) || object[name].is_null()) return make_error(what + ": missing `" + name + "`");
    return {};
}

}  // namespace shell::facilities::arguments
