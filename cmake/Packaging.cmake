# The Debian package: what `talvex` installs (the program, its launcher entry,
# icons, AppStream metadata, manual page, copyright and changelog) and CPack's
# DEB settings. scripts/package.sh makes the release package from a portable
# build; `cpack --config CPackConfig.cmake` in any built tree packages that
# build (the package_contents test does so).
#
# Everything here installs into the component "talvex"; the package holds that
# component only, so install rules of bundled libraries never leak into it.

# The copyright generator's own test needs only CMake.
if(NOT TALVEX_FUZZ)
  add_test(NAME copyright_notices
    COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DWORK_DIR=${CMAKE_BINARY_DIR}/copyright_notices_test"
            -P "${CMAKE_SOURCE_DIR}/tests/unit/packaging/copyright_test.cmake")
  set_tests_properties(copyright_notices PROPERTIES LABELS unit TIMEOUT 60)
endif()

if(NOT TARGET talvex OR TALVEX_SANITIZE OR TALVEX_FUZZ)
  return()
endif()

set(TALVEX_APP_ID "io.github.talvex.Talvex")
set(TALVEX_MAINTAINER "The Talvex developers <talvex@users.noreply.github.com>")
set(talvex_pkg_dir "${CMAKE_BINARY_DIR}/package")
set(talvex_pkg_src "${CMAKE_SOURCE_DIR}/packaging")
file(MAKE_DIRECTORY "${talvex_pkg_dir}")

# One application ID: the launcher entry, icon and AppStream ID here, and the
# autostart entry the program writes.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/ui/AutostartEntry.h" talvex_id_line REGEX "kApplicationID = \"")
if(NOT talvex_id_line MATCHES "\"${TALVEX_APP_ID}\"")
  message(FATAL_ERROR "Packaging: the autostart entry's ID (${talvex_id_line}) differs from ${TALVEX_APP_ID}; "
                      "the launcher, icon, AppStream data and autostart must share one ID.")
endif()

# Release notes (packaging/releases.txt) for the changelog and AppStream.
# Dates: YYYY-MM-DD to RFC 2822 (Debian changelog) and to a Unix time (the
# manual page's date), without relying on the build machine's locale.
function(talvex_days_from_civil y m d out)  # days since 1970-01-01
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  if(m GREATER 2)
    math(EXPR mp "${m} - 3")
  else()
    math(EXPR mp "${m} + 9")
  endif()
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()
function(talvex_parse_date iso out_rfc out_epoch)
  if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "packaging/releases.txt: '${iso}' is not a date YYYY-MM-DD")
  endif()
  set(y ${CMAKE_MATCH_1})
  math(EXPR m "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  talvex_days_from_civil(${y} ${m} ${d} days)
  math(EXPR dow "(${days} + 4) % 7")  # 1970-01-01 was a Thursday
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekdays ${dow} wd)
  math(EXPR mi "${m} - 1")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${mi} mon)
  set(${out_rfc} "${wd}, ${CMAKE_MATCH_3} ${mon} ${y} 00:00:00 +0000" PARENT_SCOPE)
  math(EXPR epoch "${days} * 86400")
  set(${out_epoch} ${epoch} PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${talvex_pkg_src}/releases.txt")
file(STRINGS "${talvex_pkg_src}/releases.txt" talvex_release_lines)
set(talvex_versions "")
foreach(line IN LISTS talvex_release_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  elseif(line MATCHES "^([0-9][^ ]*) ([0-9-]+)$")
    set(v "${CMAKE_MATCH_1}")
    list(APPEND talvex_versions "${v}")
    set(talvex_date_${v} "${CMAKE_MATCH_2}")
    set(talvex_notes_${v} "")
  elseif(line MATCHES "^  (.*)$" AND talvex_versions)
    list(GET talvex_versions -1 v)
    string(APPEND talvex_notes_${v} "${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "packaging/releases.txt: cannot read the line '${line}'")
  endif()
endforeach()
if(NOT PROJECT_VERSION IN_LIST talvex_versions)
  string(TIMESTAMP today "%Y-%m-%d" UTC)
  message(WARNING "packaging/releases.txt has no entry for ${PROJECT_VERSION}: the package lists it "
                  "dated ${today}. Add its release notes there.")
  list(INSERT talvex_versions 0 "${PROJECT_VERSION}")
  set(talvex_date_${PROJECT_VERSION} "${today}")
  set(talvex_notes_${PROJECT_VERSION} "Version ${PROJECT_VERSION}.\n")
endif()

set(talvex_changelog "")
set(TALVEX_APPSTREAM_RELEASES "")
foreach(v IN LISTS talvex_versions)
  talvex_parse_date("${talvex_date_${v}}" rfc epoch)
  if(v STREQUAL PROJECT_VERSION)
    set(talvex_release_epoch ${epoch})
  endif()
  string(REGEX REPLACE "\n$" "" notes "${talvex_notes_${v}}")
  string(REPLACE "\n" "\n    " entry "${notes}")
  string(APPEND talvex_changelog "talvex (${v}) unstable; urgency=medium\n\n  * ${entry}\n\n"
                                 " -- ${TALVEX_MAINTAINER}  ${rfc}\n\n")
  string(REPLACE "\n" " " para "${notes}")
  string(REPLACE "&" "&amp;" para "${para}")
  string(REPLACE "<" "&lt;" para "${para}")
  string(REPLACE ">" "&gt;" para "${para}")
  string(APPEND TALVEX_APPSTREAM_RELEASES
         "    <release version=\"${v}\" date=\"${talvex_date_${v}}\">\n"
         "      <description><p>${para}</p></description>\n"
         "    </release>\n")
endforeach()
string(REGEX REPLACE "\n+$" "\n" talvex_changelog "${talvex_changelog}")
string(REGEX REPLACE "\n$" "" TALVEX_APPSTREAM_RELEASES "${TALVEX_APPSTREAM_RELEASES}")
# Written as it is (no variable expansion in the notes), and touched only when
# it changes.
file(WRITE "${talvex_pkg_dir}/changelog.new" "${talvex_changelog}")
file(COPY_FILE "${talvex_pkg_dir}/changelog.new" "${talvex_pkg_dir}/changelog" ONLY_IF_DIFFERENT)
configure_file("${talvex_pkg_src}/${TALVEX_APP_ID}.metainfo.xml.in"
               "${talvex_pkg_dir}/${TALVEX_APP_ID}.metainfo.xml" @ONLY)
configure_file("${talvex_pkg_src}/copyright-header.txt" "${talvex_pkg_dir}/copyright-header.txt" @ONLY)

# Generated at build time: the manual page, the PNG icons, the copyright
# file and the compressed changelog.
find_program(TALVEX_HELP2MAN help2man)
find_program(TALVEX_RSVG_CONVERT rsvg-convert)
find_program(TALVEX_GZIP gzip)
if(NOT TALVEX_HELP2MAN OR NOT TALVEX_RSVG_CONVERT OR NOT TALVEX_GZIP)
  message(WARNING "Packaging needs help2man, rsvg-convert (librsvg2-bin) and gzip: "
                  "run scripts/install-deps.sh. The package cannot be built until then.")
endif()

set(talvex_pkg_outputs "")

# The manual page from --help. Every command, the usage included, creates a
# configuration, so help2man runs the program with a HOME of its own.
set(talvex_man "${talvex_pkg_dir}/talvex.1")
add_custom_command(OUTPUT "${talvex_man}.gz"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${talvex_pkg_dir}/man-home"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${talvex_pkg_dir}/man-home"
  COMMAND ${CMAKE_COMMAND} -E env "HOME=${talvex_pkg_dir}/man-home" "XDG_CONFIG_HOME=${talvex_pkg_dir}/man-home/.config"
          "SOURCE_DATE_EPOCH=${talvex_release_epoch}" LC_ALL=C.UTF-8
          "${TALVEX_HELP2MAN}" --no-info --no-discard-stderr --section=1
          "--include=${talvex_pkg_src}/talvex.h2m" "--output=${talvex_man}" "$<TARGET_FILE:talvex>"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${talvex_pkg_dir}/man-home"
  COMMAND ${CMAKE_COMMAND} "-DFILE=${talvex_man}" -P "${CMAKE_SOURCE_DIR}/cmake/ManPageUsage.cmake"
  COMMAND "${TALVEX_GZIP}" -9nf "${talvex_man}"
  DEPENDS talvex "${talvex_pkg_src}/talvex.h2m" "${CMAKE_SOURCE_DIR}/cmake/ManPageUsage.cmake"
  COMMENT "Manual page talvex.1 from --help"
  VERBATIM)
list(APPEND talvex_pkg_outputs "${talvex_man}.gz")

# Icons: the drawing as it is, and PNG renderings for the hicolor theme.
set(talvex_icon_svg "${CMAKE_SOURCE_DIR}/resources/icons/${TALVEX_APP_ID}.svg")
set(TALVEX_ICON_SIZES 16 22 24 32 48 64 128 256 512)
foreach(size IN LISTS TALVEX_ICON_SIZES)
  set(png "${talvex_pkg_dir}/icons/${size}x${size}/${TALVEX_APP_ID}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${talvex_pkg_dir}/icons/${size}x${size}"
    COMMAND "${TALVEX_RSVG_CONVERT}" --width=${size} --height=${size} --format=png
            "--output=${png}" "${talvex_icon_svg}"
    DEPENDS "${talvex_icon_svg}"
    VERBATIM)
  list(APPEND talvex_pkg_outputs "${png}")
  install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT talvex)
endforeach()

# Notices: Talvex's own, then every third-party part the program includes.
# Parts built in from elsewhere in the tree register theirs in the global
# property TALVEX_THIRD_PARTY_NOTICES as "name;path" pairs.
set_property(GLOBAL APPEND PROPERTY TALVEX_THIRD_PARTY_NOTICES
             "JSON for Modern C++ (nlohmann/json)" "${talvex_pkg_src}/notices/nlohmann-json.txt")
get_property(TALVEX_NOTICES GLOBAL PROPERTY TALVEX_THIRD_PARTY_NOTICES)
set(talvex_notice_files "")
set(index 0)
list(LENGTH TALVEX_NOTICES talvex_notice_count)
while(index LESS talvex_notice_count)
  math(EXPR next "${index} + 1")
  list(GET TALVEX_NOTICES ${next} path)
  list(APPEND talvex_notice_files "${path}")
  math(EXPR index "${index} + 2")
endwhile()
string(REPLACE ";" "|" talvex_notice_arg "${TALVEX_NOTICES}")
add_custom_command(OUTPUT "${talvex_pkg_dir}/copyright"
  COMMAND ${CMAKE_COMMAND} "-DHEADER=${talvex_pkg_dir}/copyright-header.txt" "-DNOTICES=${talvex_notice_arg}"
          "-DOUTPUT=${talvex_pkg_dir}/copyright" -P "${CMAKE_SOURCE_DIR}/cmake/GenerateCopyright.cmake"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/GenerateCopyright.cmake" "${talvex_pkg_dir}/copyright-header.txt"
          ${talvex_notice_files}
  COMMENT "Copyright file with ${talvex_notice_count} notice entries"
  VERBATIM)
list(APPEND talvex_pkg_outputs "${talvex_pkg_dir}/copyright")

add_custom_command(OUTPUT "${talvex_pkg_dir}/changelog.gz"
  COMMAND "${TALVEX_GZIP}" -9nkf "${talvex_pkg_dir}/changelog"
  DEPENDS "${talvex_pkg_dir}/changelog"
  VERBATIM)
list(APPEND talvex_pkg_outputs "${talvex_pkg_dir}/changelog.gz")

if(TALVEX_HELP2MAN AND TALVEX_RSVG_CONVERT AND TALVEX_GZIP)
  add_custom_target(talvex_package_files ALL DEPENDS ${talvex_pkg_outputs})
else()
  add_custom_target(talvex_package_files DEPENDS ${talvex_pkg_outputs})
endif()

# Install layout (relative to the prefix; the package uses /usr).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS talvex RUNTIME DESTINATION bin COMPONENT talvex)
# A stripped install (the package's) also drops the sections Debian's own
# packages drop: the compiler's comments and the plain note.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/talvex\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT talvex)
install(FILES "${talvex_pkg_src}/${TALVEX_APP_ID}.desktop" DESTINATION share/applications COMPONENT talvex)
install(FILES "${talvex_icon_svg}" DESTINATION share/icons/hicolor/scalable/apps COMPONENT talvex)
install(FILES "${talvex_pkg_dir}/${TALVEX_APP_ID}.metainfo.xml" DESTINATION share/metainfo COMPONENT talvex)
install(FILES "${talvex_man}.gz" DESTINATION share/man/man1 COMPONENT talvex)
install(FILES "${talvex_pkg_dir}/copyright" "${talvex_pkg_dir}/changelog.gz"
        DESTINATION share/doc/talvex COMPONENT talvex)

# CPack: one .deb of the component above, built from what is already built
# (installing does not rebuild the whole tree, tests included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvex)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Talvex developers")
set(CPACK_PACKAGE_CONTACT "${TALVEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "push-to-talk dictation for the Linux desktop")
# Lines under 80 columns; CPack indents them and marks the empty line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Hold a hotkey in any application, speak, and let go: Talvex records the\n"
    "microphone, turns the speech into text, cleans and formats it, and inserts\n"
    "it at the cursor of the application that had focus. A double press starts\n"
    "hands-free recording.\n"
    "\n"
    "Speech is recognised locally (PocketSphinx) or by a cloud service with your\n"
    "own API key, which is kept in the desktop keyring. Talvex keeps a history of\n"
    "recent dictations, transcribes audio and video files, and lives in the\n"
    "system tray of an X11 session.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};talvex;talvex;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TALVEX_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared libraries from dpkg-shlibdeps, plus what the program loads at run time
# where the tool cannot see it: Qt's X11 platform and SVG icon plugins, the
# accessibility bus, the speech model, xdg-open, and tar/bzip2 for model archives.
# libevdev reads the keyboard devices on Wayland (named too, so that it stays
# when the tool's view of the program changes).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, at-spi2-core, pocketsphinx-en-us, xdg-utils, tar (>= 1.30), bzip2, libevdev2")
# Parakeet's helper runs in a Python virtual environment; the API key lives in
# a Secret Service keyring.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "python3, python3-venv, gnome-keyring | keepassxc | kwalletmanager")
include(CPack)

# The package test: builds the package from this tree and checks it.
if(NOT TALVEX_UNIT_TESTS_ONLY)
  add_test(NAME package_contents
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/integration/packaging/package_test.sh"
            "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}" "${TALVEX_APP_ID}" "${talvex_notice_arg}")
  set_tests_properties(package_contents PROPERTIES LABELS integration TIMEOUT 300)
endif()
