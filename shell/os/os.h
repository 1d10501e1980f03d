// The operating-system services the shell uses above the platform layer, as free functions.
// Each operating system has one file implementing them all: posix.cpp here; a Windows build
// compiles win32.cpp in its place. Only those files include the system's own headers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/base/result.h"

namespace shell::os {

// `count` bytes of the system's random generator; an error when it cannot give them.
Result<std::string> random_bytes(std::size_t count);

// Writes `bytes` to a new file beside `file`, flushes it to the disk and renames it over
// `file`, so that a crash at any point leaves either the old file or the new one. The new
// file is named "<file>." and six characters until the rename.
Status replace_file(const std::filesystem::path& file, std::string_view bytes);

// Why read_regular_file gave nothing: `message` is the system's text for open and read
// failures, empty otherwise.
struct ReadFailure {
    enum class Kind { cannot_open, not_regular, too_large, cannot_read };
    Kind kind;
    std::string message;
};

// The bytes of the regular file at `path`, when it holds at most `max_size` bytes. Opening
// does not block (a FIFO or a device at the path would hold the caller for good), and nothing
// is read but a regular file. A file that grows past `max_size` while it is read is too large.
std::variant<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_size);

// The user's folders. Errors read "the <what> folder is unknown" or "... is not set for this
// user", as the system lets it be known.
enum class Folder {
    home,
    config,
    data,
    cache,
    executables,
    fonts,
    runtime,
    temp,
    audio,
    desktop,
    documents,
    downloads,
    pictures,
    public_share,
    templates,
    videos,
};
Result<std::string> user_folder(Folder folder);

// Runs `task` on a new thread with a stack of `stack_size` bytes and waits for it to end. The
// error is the system's reason when the thread cannot be made.
Status run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& task);

// Milliseconds since the system started this process, as far as the system tells (within a
// clock tick on Linux); nothing where it does not.
std::optional<double> ms_since_process_start();

}  // namespace shell::os
