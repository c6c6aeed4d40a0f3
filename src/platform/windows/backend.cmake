# The Windows backends (included by src/platform/CMakeLists.txt).
#   vz_platform_native: input, clock, system, single instance, Run key,
#                       WinHTTP, browser launch, the native window and form
#   vz_platform_gui:    the window shell: WebView2 when its SDK was restored
#                       by scripts/setup, else a stand-in that says so
set(vz_win_dir "${CMAKE_CURRENT_LIST_DIR}")

vz_library(NAME vz_platform_native SOURCES windows/*.cpp EXCLUDE "windows/gui_[^/]*$")
target_link_libraries(vz_platform_native PUBLIC vz_thread
  user32 gdi32 advapi32 shell32 shlwapi ole32 comctl32 winhttp winmm dwmapi)

include(VzWebView2)

if(VZ_BUILD_GUI AND EXISTS "${vz_win_dir}/gui_window.cpp")
  if(VZ_WEBVIEW2_FOUND)
    add_library(vz_platform_gui STATIC "${vz_win_dir}/gui_window.cpp" "${vz_win_dir}/gui_webview2_shell.cpp")
    target_link_libraries(vz_platform_gui PUBLIC vz_platform_native vz_window vz_page vz_thread vz_common vz_webview2)
  else()
    message(STATUS "WebView2 SDK not found: the program is built with its stand-in shell")
    add_library(vz_platform_gui STATIC "${vz_win_dir}/gui_window.cpp" "${vz_win_dir}/gui_standin_shell.cpp")
    target_link_libraries(vz_platform_gui PUBLIC vz_platform_native vz_window vz_thread vz_common)
  endif()
  # The version resource, for the program only.
  target_sources(vz_platform_gui INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,vazizivivize>:${vz_win_dir}/vazizivivize.rc>")
endif()
