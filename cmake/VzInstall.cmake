# What ships with the program: the page beside it in the build folder, the
# install rules, the icon (rendered from packaging/vazizivivize.svg), the
# Windows version resource's numbers and application manifest, and the
# packages scripts/package makes (CPack for the .deb and the Windows zip, NSIS
# for the Windows installer, the update manifest updates.json).
#
# Where the program finds its page (src/app/app.h, find_base_dir): the folder
# of the executable, then <exe>/../share/vazizivivize. So on Linux the page is
# installed to share/vazizivivize/ui, on Windows beside the executable.
include(GNUInstallDirs)

set(VZ_DOWNLOAD_URL "" CACHE STRING "Download page named by the update manifest (updates.json)")

if(PROJECT_VERSION_MINOR STREQUAL "")
  set(VZ_VERSION_MINOR 0)
else()
  set(VZ_VERSION_MINOR ${PROJECT_VERSION_MINOR})
endif()
if(PROJECT_VERSION_PATCH STREQUAL "")
  set(VZ_VERSION_PATCH 0)
else()
  set(VZ_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
set(VZ_VERSION_4 "${PROJECT_VERSION_MAJOR}.${VZ_VERSION_MINOR}.${VZ_VERSION_PATCH}.0")

# This version's date in CHANGELOG.md ("## [1.0.0] - 2026-12-17").
string(REPLACE "." "\\." vz_version_regex "${PROJECT_VERSION}")
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" vz_release_heading
     REGEX "^## \\[${vz_version_regex}\\] - [0-9]+-[0-9]+-[0-9]+")
if(vz_release_heading MATCHES "([0-9]+-[0-9]+-[0-9]+)")
  set(VZ_RELEASE_DATE "${CMAKE_MATCH_1}")
else()
  message(WARNING "CHANGELOG.md has no dated section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
  string(TIMESTAMP VZ_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

set(vz_generated "${PROJECT_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${vz_generated}")

if(WIN32)
  set(vz_bin_dir ".")
  set(vz_data_dir ".")
else()
  set(vz_bin_dir "${CMAKE_INSTALL_BINDIR}")
  set(vz_data_dir "${CMAKE_INSTALL_DATADIR}/vazizivivize")
  if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
    message(WARNING "The program looks for its page in <prefix>/share/vazizivivize beside "
                    "<prefix>/bin: keep CMAKE_INSTALL_BINDIR=bin and CMAKE_INSTALL_DATADIR=share")
  endif()
endif()

# --- The icon: PNGs of several sizes, and the Windows .ico made of them.
find_program(VZ_RSVG_CONVERT rsvg-convert)
find_program(VZ_ICOTOOL icotool)
set(vz_icon_svg "${PROJECT_SOURCE_DIR}/packaging/vazizivivize.svg")
set(vz_icon_sizes 16 24 32 48 64 128 256)
set(vz_icon_pngs)
set(VZ_HAVE_ICON OFF)
if(VZ_RSVG_CONVERT)
  foreach(size IN LISTS vz_icon_sizes)
    set(png "${PROJECT_BINARY_DIR}/icons/${size}/vazizivivize.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/icons/${size}"
      COMMAND "${VZ_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${vz_icon_svg}"
      DEPENDS "${vz_icon_svg}"
      COMMENT "Rendering the ${size} px icon"
      VERBATIM)
    list(APPEND vz_icon_pngs "${png}")
  endforeach()
  set(vz_icon_outputs ${vz_icon_pngs})
  if(WIN32)
    if(VZ_ICOTOOL)
      # The large size stays PNG inside the .ico, as Windows expects.
      set(vz_small_pngs ${vz_icon_pngs})
      list(FILTER vz_small_pngs EXCLUDE REGEX "/256/")
      set(vz_ico "${vz_generated}/vazizivivize.ico")
      add_custom_command(OUTPUT "${vz_ico}"
        COMMAND "${VZ_ICOTOOL}" -c -o "${vz_ico}" ${vz_small_pngs}
                -r "${PROJECT_BINARY_DIR}/icons/256/vazizivivize.png"
        DEPENDS ${vz_icon_pngs}
        COMMENT "Making the Windows icon"
        VERBATIM)
      list(APPEND vz_icon_outputs "${vz_ico}")
      set(VZ_HAVE_ICON ON)
    else()
      message(STATUS "icotool not found (Debian package icoutils): the Windows program has no icon")
    endif()
  endif()
  add_custom_target(vz_icons ALL DEPENDS ${vz_icon_outputs})
else()
  message(STATUS "rsvg-convert not found (Debian package librsvg2-bin): only the scalable icon "
                 "is installed, and the Windows program has no icon")
endif()

if(TARGET vazizivivize)
  # --- The page beside the program in the build folder, kept up to date.
  file(GLOB_RECURSE vz_page_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui/*")
  set(vz_page_stamp "${PROJECT_BINARY_DIR}/page.stamp")
  add_custom_command(OUTPUT "${vz_page_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "$<TARGET_FILE_DIR:vazizivivize>/ui"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${PROJECT_SOURCE_DIR}/ui"
            "$<TARGET_FILE_DIR:vazizivivize>/ui"
    COMMAND "${CMAKE_COMMAND}" -E touch "${vz_page_stamp}"
    DEPENDS ${vz_page_files}
    COMMENT "Copying the page beside the program"
    VERBATIM)
  add_custom_target(vz_ui_files ALL DEPENDS "${vz_page_stamp}")
  add_dependencies(vazizivivize vz_ui_files)
  if(TARGET vz_icons)
    add_dependencies(vazizivivize vz_icons)  # installed with it
  endif()

  # --- Windows: the version resource's numbers, the application manifest
  # and the icon, found by vazizivivize.rc in the generated folder.
  if(WIN32)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/vz_version_rc.h.in"
                   "${vz_generated}/vz_version_rc.h" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/vazizivivize.exe.manifest.in"
                   "${vz_generated}/vazizivivize.exe.manifest" @ONLY)
    target_include_directories(vazizivivize PRIVATE "${vz_generated}")
    set(vz_rc_depends "${vz_generated}/vz_version_rc.h" "${vz_generated}/vazizivivize.exe.manifest")
    if(VZ_HAVE_ICON)
      list(APPEND vz_rc_depends "${vz_ico}")
    endif()
    set_source_files_properties("${PROJECT_SOURCE_DIR}/src/platform/windows/vazizivivize.rc"
      TARGET_DIRECTORY vazizivivize PROPERTIES OBJECT_DEPENDS "${vz_rc_depends}")
  endif()

  # --- Install rules.
  install(TARGETS vazizivivize RUNTIME DESTINATION "${vz_bin_dir}")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/ui" DESTINATION "${vz_data_dir}")
  if(TARGET vazizivivize-console)
    # Beside the program, which it registers for launch at sign-in.
    install(TARGETS vazizivivize-console RUNTIME DESTINATION "${vz_bin_dir}")
  endif()
  if(WIN32)
    if(VZ_WEBVIEW2_LOADER AND EXISTS "${VZ_WEBVIEW2_LOADER}")
      install(FILES "${VZ_WEBVIEW2_LOADER}" DESTINATION "${vz_bin_dir}")
    endif()
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in"
                   "${vz_generated}/README.txt" @ONLY NEWLINE_STYLE WIN32)
    install(FILES "${vz_generated}/README.txt" DESTINATION "${vz_bin_dir}")
  else()
    set(vz_app_id "com.orvelapps.VazizIvivize")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/${vz_app_id}.metainfo.xml.in"
                   "${vz_generated}/${vz_app_id}.metainfo.xml" @ONLY)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/${vz_app_id}.desktop"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${vz_generated}/${vz_app_id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
    install(FILES "${vz_icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
    foreach(size IN LISTS vz_icon_sizes)
      if(VZ_RSVG_CONVERT)
        install(FILES "${PROJECT_BINARY_DIR}/icons/${size}/vazizivivize.png"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
      endif()
    endforeach()

    # The package's documents, where Debian keeps them: the copyright file
    # (machine-readable form) and the changelog, compressed without a time
    # stamp so the same sources give the same file.
    string(SUBSTRING "${VZ_RELEASE_DATE}" 0 4 VZ_RELEASE_YEAR)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in" "${vz_generated}/copyright" @ONLY)
    find_program(VZ_GZIP gzip REQUIRED)
    set(vz_changelog_gz "${vz_generated}/changelog.gz")
    add_custom_command(OUTPUT "${vz_changelog_gz}"
      COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" sh "${VZ_GZIP}"
              "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${vz_changelog_gz}"
      DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
      COMMENT "Compressing the changelog"
      VERBATIM)
    add_custom_target(vz_changelog ALL DEPENDS "${vz_changelog_gz}")
    install(FILES "${vz_generated}/copyright" "${vz_changelog_gz}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vazizivivize")
  endif()
endif()

# --- The update manifest of this version (scripts/package publishes it).
if(TARGET vazizivivize-manifest)
  add_custom_target(vz_update_manifest
    COMMAND vazizivivize-manifest --version "${PROJECT_VERSION}" --url "${VZ_DOWNLOAD_URL}"
            --changelog "${PROJECT_SOURCE_DIR}/CHANGELOG.md" --output "${PROJECT_BINARY_DIR}/updates.json"
    COMMENT "Writing updates.json"
    VERBATIM)
endif()

# --- Packages.
set(CPACK_PACKAGE_NAME "VazizIvivize")
set(CPACK_PACKAGE_VENDOR "Orvel Apps")
set(CPACK_PACKAGE_CONTACT "Orvel Apps <apps@orvelapps.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configurable auto-clicker")
set(CPACK_PACKAGE_DESCRIPTION
    "Repeats a mouse click or a key press at the interval you choose, system-wide, switched on\n"
    "and off with a key or a combination of two. An X11 session is needed.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "VazizIvivize-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

  # The NSIS installer of the same files (scripts/package).
  find_program(VZ_MAKENSIS makensis)
  if(VZ_MAKENSIS)
    set(VZ_STAGE_DIR "${PROJECT_BINARY_DIR}/installer-stage")
    set(VZ_INSTALLER_FILE "${PROJECT_BINARY_DIR}/VazizIvivize-${PROJECT_VERSION}-setup.exe")
    set(VZ_INSTALLER_ICON "")
    if(VZ_HAVE_ICON)
      set(VZ_INSTALLER_ICON "${vz_ico}")
    endif()
    # The uninstaller removes exactly what the install rules put there.
    set(VZ_UNINSTALL_COMMANDS "  RMDir /r \"$INSTDIR\\ui\"")
    foreach(f vazizivivize.exe vazizivivize-console.exe WebView2Loader.dll README.txt)
      string(APPEND VZ_UNINSTALL_COMMANDS "\n  Delete \"$INSTDIR\\${f}\"")
    endforeach()
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi.in"
                   "${PROJECT_BINARY_DIR}/installer.nsi" @ONLY)
    add_custom_target(vz_installer
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${VZ_STAGE_DIR}"
      COMMAND "${CMAKE_COMMAND}" --install "${PROJECT_BINARY_DIR}" --prefix "${VZ_STAGE_DIR}" --strip
      COMMAND "${VZ_MAKENSIS}" -V2 -NOCD "${PROJECT_BINARY_DIR}/installer.nsi"
      WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
      COMMENT "Making the Windows installer"
      VERBATIM)
    if(TARGET vazizivivize)
      add_dependencies(vz_installer vazizivivize)
    endif()
    if(TARGET vazizivivize-console)
      add_dependencies(vz_installer vazizivivize-console)
    endif()
  endif()
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_PACKAGE_NAME "vazizivivize")
  find_program(VZ_DPKG dpkg)
  set(vz_deb_arch "amd64")
  if(VZ_DPKG)
    execute_process(COMMAND "${VZ_DPKG}" --print-architecture OUTPUT_VARIABLE vz_deb_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${vz_deb_arch}")
  set(CPACK_DEBIAN_FILE_NAME "vazizivivize_${PROJECT_VERSION}_${vz_deb_arch}.deb")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # Library packages found by dpkg-shlibdeps from what the programs link
  # (WebKitGTK 4.1, GTK 3, libXtst, libcurl, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(VZ_DOWNLOAD_URL)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VZ_DOWNLOAD_URL}")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
include(CPack)
