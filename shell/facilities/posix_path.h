// POSIX path operations with the results of Node's `path.posix`, on text alone (the path facility's
// commands). Each runs in time linear in its input.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::facilities::posix_path {

std::string normalize(std::string_view path);
// The non-empty parts joined with '/', then normalised.
std::string join(const std::vector<std::string>& parts);
std::string basename(std::string_view path, std::string_view ext);
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// An absolute path: the parts from the last absolute one on, after `working_directory()` when
// none is absolute (it is asked only then), normalised, without a trailing '/'.
Result<std::string> resolve(const std::vector<std::string>& parts,
                            const std::function<Result<std::string>()>& working_directory);

}  // namespace shell::facilities::posix_path
