// Text between the shell (UTF-8) and Windows (UTF-16), and the system's error texts: for the
// Windows parts of the shell only (the OS services and the Windows backend).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace shell::os::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for an error code, without its closing full stop and line break.
std::string system_text(DWORD code);

}  // namespace shell::os::win32
