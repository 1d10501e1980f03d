// Runs the path operations of both flavours on requests read from stdin, for the differential test
// against Node's `path` (tests/path/differential.mjs). Paths can hold any character, so every field
// is length-prefixed: "<bytes>:<text>". A request is a count of fields, then the flavour ("posix" or
// "win32"), the operation, and its arguments; resolve's first argument is the working directory.
// Each answer is one field on stdout, "!" and the message for an error.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell/facilities/posix_path.h"
#include "shell/facilities/windows_path.h"

namespace {

// Reads one field by its length, so "3:a:b" yields "a:b" and colons, spaces or newlines in the
// text need no escaping. A missing length, a missing colon or fewer bytes than announced yields
// nullopt.
std::optional<std::string> read_field(std::istream& in) {
    std::size_t size = 0;
    if (!(in >> size) || in.get() != ':') return std::nullopt;
    std::string text(size, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return text;
}

// Flavour is a type whose static functions supply the operations. Failures come back as text
// starting with "!", so one bad request does not stop those after it.
template <typename Flavour>
std::string run(const std::string& operation, const std::vector<std::string>& args) {
    // A missing argument counts as an empty string, so basename works with or without a suffix.
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    if (operation == "normalize") return Flavour::normalize(arg(0));
    if (operation == "join") return Flavour::join(args);
    if (operation == "basename") return Flavour::basename(arg(0), arg(1));
    if (operation == "dirname") return Flavour::dirname(arg(0));
    if (operation == "extname") return Flavour::extname(arg(0));
    if (operation == "isAbsolute") return Flavour::is_absolute(arg(0)) ? "true" : "false";
    if (operation == "resolve") {
        std::string cwd = arg(0);
        // The first argument is left out because it is the working directory: "/home" and "a" give
        // that directory and the single part "a". With no arguments the offset is 0, as stepping
        // past the end would be undefined.
        std::vector<std::string> parts(args.begin() + (args.empty() ? 0 : 1), args.end());
        auto resolved = Flavour::resolve(parts, [&] { return shell::Result<std::string>(cwd); });
        return resolved ? *resolved : "!" + resolved.error().message;
    }
    return "!unknown operation " + operation;
}

// A namespace cannot be a template argument, so this type and Win32 wrap the two path libraries
// under the same names for run.
struct Posix {
    static std::string normalize(std::string_view p) { return shell::facilities::posix_path::normalize(p); }
    static std::string join(const std::vector<std::string>& p) { return shell::facilities::posix_path::join(p); }
    static std::string basename(std::string_view p, std::string_view e) { return shell::facilities::posix_path::basename(p, e); }
    static std::string dirname(std::string_view p) { return shell::facilities::posix_path::dirname(p); }
    static std::string extname(std::string_view p) { return shell::facilities::posix_path::extname(p); }
    static bool is_absolute(std::string_view p) { return shell::facilities::posix_path::is_absolute(p); }
    template <typename F>
    static shell::Result<std::string> resolve(const std::vector<std::string>& p, F cwd) {
        return shell::facilities::posix_path::resolve(p, cwd);
    }
};

struct Win32 {
    static std::string normalize(std::string_view p) { return shell::facilities::windows_path::normalize(p); }
    static std::string join(const std::vector<std::string>& p) { return shell::facilities::windows_path::join(p); }
    static std::string basename(std::string_view p, std::string_view e) { return shell::facilities::windows_path::basename(p, e); }
    static std::string dirname(std::string_view p) { return shell::facilities::windows_path::dirname(p); }
    static std::string extname(std::string_view p) { return shell::facilities::windows_path::extname(p); }
    static bool is_absolute(std::string_view p) { return shell::facilities::windows_path::is_absolute(p); }
    template <typename F>
    static shell::Result<std::string> resolve(const std::vector<std::string>& p, F cwd) {
        return shell::facilities::windows_path::resolve(p, cwd);
    }
};

}  // namespace

// Answers are collected and written only after the last request, so malformed input returns 2 with
// no output at all. The normal way out is the end of input where a count would stand.
int main() {
    std::ios::sync_with_stdio(false);
    std::string out;
    for (;;) {
        std::size_t count = 0;
        if (!(std::cin >> count)) break;
        // A request looks like "3;5:posix9:normalize4:a//b". At least two fields are needed, since
        // the flavour and the operation are read without a further check and the arguments start
        // at the third.
        if (std::cin.get() != ';' || count < 2) return 2;
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < count; ++i) {
            auto field = read_field(std::cin);
            if (!field) return 2;
            fields.push_back(std::move(*field));
        }
        std::vector<std::string> args(fields.begin() + 2, fields.end());
        // Only "win32" selects the Windows rules; any other flavour runs as posix.
        auto answer = fields[0] == "win32" ? run<Win32>(fields[1], args) : run<Posix>(fields[1], args);
        // The length counts bytes, and answers follow each other without a separator: "true" is
        // written as "4:true".
        out += std::to_string(answer.size()) + ":" + answer;
    }
    std::cout << out;
    return std::cout.good() ? 0 : 1;
}
