# The WebView2 SDK, as restored by scripts/setup.d/webview2 into the cache
# folder (or given with VZ_WEBVIEW2_DIR). Defines VZ_WEBVIEW2_FOUND, the
# interface target vz_webview2 (headers, plus a shim for the header's
# "EventToken.h", which mingw spells eventtoken.h) and, at the end of the
# configuration, copies the x64 WebView2Loader.dll beside the program.
set(VZ_WEBVIEW2_VERSION "1.0.2903.40" CACHE STRING "WebView2 SDK version")
set(vz_wv2_cache "$ENV{VZ_CACHE_DIR}")
if(NOT vz_wv2_cache)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(vz_wv2_cache "$ENV{XDG_CACHE_HOME}/vazizivivize")
  else()
    set(vz_wv2_cache "$ENV{HOME}/.cache/vazizivivize")
  endif()
endif()
set(VZ_WEBVIEW2_DIR "${vz_wv2_cache}/webview2/${VZ_WEBVIEW2_VERSION}" CACHE PATH
    "Root of the restored Microsoft.Web.WebView2 package")

set(VZ_WEBVIEW2_FOUND OFF)
if(EXISTS "${VZ_WEBVIEW2_DIR}/build/native/include/WebView2.h"
   AND EXISTS "${VZ_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll")
  set(VZ_WEBVIEW2_FOUND ON)
  set(vz_wv2_shim "${PROJECT_SOURCE_DIR}/src/platform/windows/webview2_shim")
  if(NOT TARGET vz_webview2)
    add_library(vz_webview2 INTERFACE)
    target_include_directories(vz_webview2 SYSTEM INTERFACE
      "${VZ_WEBVIEW2_DIR}/build/native/include" "${vz_wv2_shim}")
  endif()
  set(VZ_WEBVIEW2_LOADER "${VZ_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll" CACHE INTERNAL "")

  # Once every target exists: WebView2Loader.dll goes beside the program.
  function(vz_webview2_ship_loader)
    if(TARGET vazizivivize)
      add_custom_target(vz_webview2_loader
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VZ_WEBVIEW2_LOADER}"
                "$<TARGET_FILE_DIR:vazizivivize>/WebView2Loader.dll"
        COMMENT "Copying WebView2Loader.dll beside the program")
      add_dependencies(vazizivivize vz_webview2_loader)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL vz_webview2_ship_loader)
endif()
