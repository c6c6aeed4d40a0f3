# Tests of the Windows build: GoogleTest compiled from Debian's sources with
# the cross compiler, and every test program run under Wine on a virtual X
# display with a Wine prefix of the build's own.

# GoogleTest from source (Debian's googletest package).
set(VZ_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross-build")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${VZ_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
foreach(t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

# The Wine environment: a prefix inside the build folder, no debug output,
# a virtual display of its own that Xvfb picks (tests/support/xvfb.sh, so the
# Linux tests' display, another build's and any other server are never
# used). Every command of a test runs under tests/support/with_display.sh,
# which takes the display from the file the fixture wrote.
set(VZ_WINE_PREFIX "${PROJECT_BINARY_DIR}/wineprefix")
set(VZ_WINE_SCRIPT "${PROJECT_SOURCE_DIR}/tests/windows/wine_env.sh")
set(VZ_WINE_RUN "${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh")
set(VZ_WITH_DISPLAY "${PROJECT_SOURCE_DIR}/tests/support/with_display.sh")
set(VZ_WINE_ENVIRONMENT
    "WINEPREFIX=${VZ_WINE_PREFIX}" "WINEDEBUG=-all"
    "VZ_DISPLAY_FILE=${VZ_WINE_PREFIX}.state/xvfb/display"
    "WINEDLLOVERRIDES=mscoree,mshtml=" "WINEARCH=win64")

if(NOT TEST wine_start)
  add_test(NAME wine_start COMMAND "${VZ_WINE_SCRIPT}" start)
  add_test(NAME wine_stop COMMAND "${VZ_WINE_SCRIPT}" stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 300
                       ENVIRONMENT "${VZ_WINE_ENVIRONMENT}")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine
                       ENVIRONMENT "${VZ_WINE_ENVIRONMENT}")
endif()

# vz_wine_setup(<test>): gives a test that runs a Windows program the Wine
# environment and the fixture that prepares it.
function(vz_wine_setup test)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${VZ_WINE_ENVIRONMENT}")
endfunction()

# vz_wine_test(<target> [PROPERTIES ...]): one CTest test per program (test
# discovery would start Wine once per listing and once per test).
function(vz_wine_test target)
  cmake_parse_arguments(A "" "" "PROPERTIES" ${ARGN})
  add_test(NAME ${target} COMMAND "${VZ_WITH_DISPLAY}" "${VZ_WINE_RUN}" "$<TARGET_FILE:${target}>")
  if(A_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${A_PROPERTIES})
  endif()
  vz_wine_setup(${target})
endfunction()
