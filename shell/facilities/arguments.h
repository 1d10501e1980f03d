// Reading a page command's arguments: each reader names the argument and what it must be, for
// the error the page gets.
#pragma once

#include <cstdint>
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

}  // namespace shell::facilities::arguments
