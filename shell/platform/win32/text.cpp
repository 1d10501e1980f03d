/*
 * Joins the caller's words with Windows' own text for an error code.
 */
#include "shell/platform/win32/text.h"

namespace shell::platform::win32 {

Error system_error(std::string_view what, DWORD code) {
    return Error{std::string(what) + ": " + os::win32::system_text(code)};
}

// The HRESULT's bits pass unchanged.
Error hresult_error(std::string_view what, HRESULT result) { return system_error(what, DWORD(result)); }

}  // namespace shell::platform::win32
