# The Windows build: the shared code, the Win32 backend over the web view SDK (fetched from NuGet
# by scripts/fetch-webview2-sdk.sh and passed as WEBVIEW2_SDK), the application with its
# resources, the unit and backend tests run under Wine, and the NSIS installer (docs/windows.md).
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

# No Brotli decoder for Windows: the local origin's pages are embedded as they are.
set(VELKO_PLAIN_ASSETS ON)

include_directories(${PROJECT_SOURCE_DIR})
add_subdirectory(shell)
add_subdirectory(icons)
add_subdirectory(shell/platform/win32)
add_subdirectory(src)
add_subdirectory(packaging/windows)

# GoogleTest and GoogleMock, built from Debian's sources with the cross compiler.
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
add_subdirectory(tests/win32)
add_subdirectory(tests/unit)
