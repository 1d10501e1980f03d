// Windows path operations with the results of Node's `path.win32`, on text alone (the path
// facility's commands on Windows): '\' and '/' both separate, a root is a drive ("C:", "C:\"), a
// UNC share ("\\server\share\"), a device ("\\.\", "\\?\") or a lone separator, and results
// use '\'. Each runs in time linear in its input.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::facilities::windows_path {

// A relative result that Windows would read as a drive or a device ("C:x" after "..", "CON:",
// "AUX1") is given as ".\" and the path.
std::string normalize(std::string_view path);
// The non-empty parts joined with '\', then normalised; a first part starting with exactly two
// separators and a name keeps its UNC root, any other run of leading separators becomes one.
std::string join(const std::vector<std::string>& parts);
// The last component without trailing separators (a drive's "C:" is not part of it), without
// `ext` when it ends with it.
std::string basename(std::string_view path, std::string_view ext);
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
// "\x", "/x", "C:\x" and UNC paths; not "C:x", which is relative to the drive's current folder.
bool is_absolute(std::string_view path);
// An absolute path: the parts from the right until one is absolute and on the same drive as those
// after it, then `working_directory()` if needed (it is asked only then). A path relative to a
// drive other than the working directory's starts from that drive's root.
Result<std::string> resolve(const std::vector<std::string>& parts,
                            const std::function<Result<std::string>()>& working_directory);

}  // namespace shell::facilities::windows_path
