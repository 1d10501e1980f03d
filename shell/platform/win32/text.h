// Text between the shell (UTF-8) and Windows (UTF-16), and the system's error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "shell/base/result.h"
#include "shell/os/win32_text.h"

namespace shell::platform::win32 {

using os::win32::narrow;
using os::win32::widen;
// "<what>: <the system's text for `code`>".
Error system_error(std::string_view what, DWORD code = GetLastError());
Error hresult_error(std::string_view what, HRESULT result);

}  // namespace shell::platform::win32
