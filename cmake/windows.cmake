# The Windows build: the Win32 backend over the web view SDK (fetched from NuGet by
# scripts/fetch-webview2-sdk.sh and passed as WEBVIEW2_SDK), the executable's resources, the
# backend's tests run under Wine, and the NSIS installer.
#
# The shared code (core, bridge, facilities, src/) still calls POSIX and links libraries that have
# no Windows build here, so the application itself is not built yet: see docs/windows.md.
set(WEBVIEW2_SDK "" CACHE PATH "The Microsoft.Web.WebView2 package folder (scripts/fetch-webview2-sdk.sh)")
if(NOT EXISTS "${WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "WEBVIEW2_SDK does not hold the web view SDK; `make windows` fetches it")
endif()
find_package(Threads REQUIRED)
find_program(MAGICK_CONVERT convert REQUIRED)
find_program(MAKENSIS makensis REQUIRED)
find_program(WINE wine REQUIRED)
find_program(SEVEN_ZIP 7z REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
enable_language(RC)

include_directories(${PROJECT_SOURCE_DIR})
add_subdirectory(icons)
add_subdirectory(shell/platform/win32)
add_subdirectory(packaging/windows)

enable_testing()
add_subdirectory(tests/win32)
