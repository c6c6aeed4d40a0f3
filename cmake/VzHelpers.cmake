# Shared build settings and small helpers for the project's CMake files.

add_library(vz_common INTERFACE)
target_include_directories(vz_common INTERFACE "${PROJECT_SOURCE_DIR}/src")
target_compile_features(vz_common INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(vz_common INTERFACE /W4 $<$<BOOL:${VZ_WERROR}>:/WX>)
else()
  target_compile_options(vz_common INTERFACE -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                                             -Wno-missing-field-initializers
                                             $<$<BOOL:${VZ_WERROR}>:-Werror>)
  # GCC 12 reports false overlaps in std::string's inlined concatenation at
  # -O2 and above (GCC bug 105651, fixed in GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND NOT CMAKE_CXX_FLAGS MATCHES "-Wno-restrict")
    target_compile_options(vz_common INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  endif()
endif()
if(VZ_SANITIZE)
  target_compile_options(vz_common INTERFACE -fsanitize=${VZ_SANITIZE} -fno-omit-frame-pointer -g)
  target_link_options(vz_common INTERFACE -fsanitize=${VZ_SANITIZE})
endif()
find_package(Threads REQUIRED)
target_link_libraries(vz_common INTERFACE Threads::Threads)

# vz_library(NAME <target> SOURCES <globs...> [DEPS <targets...>])
# A static library from the files matching the globs (relative to the
# calling folder); an interface library while no file matches yet.
function(vz_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  set(files)
  foreach(g IN LISTS A_SOURCES)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${g}")
    list(APPEND files ${found})
  endforeach()
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${x}")
  endforeach()
  # Every library may log (src/log), but the log itself.
  if(NOT A_NAME STREQUAL "vz_log")
    list(APPEND A_DEPS vz_log)
  endif()
  if(files)
    add_library(${A_NAME} STATIC ${files})
    target_link_libraries(${A_NAME} PUBLIC vz_common ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_link_libraries(${A_NAME} INTERFACE vz_common ${A_DEPS})
  endif()
endfunction()
