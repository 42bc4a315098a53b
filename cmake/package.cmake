# What `cmake --install` puts where, and the packages CPack makes of it.
# On Linux: the programs in bin/, their manual pages (gzipped) in
# share/man/man1/, the README with what it links to (the licence, the
# picture), the package's copyright and changelog and the example files in
# share/doc/vorntal/, packed as a Debian package. On Windows: one folder of
# the two programs, a README.TXT for the Windows sysop, the licence, the
# sample configuration and the nightly-event batch file, packed as a zip.
include(GNUInstallDirs)
set(VORNTAL_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(VORNTAL_GENERATED ${PROJECT_BINARY_DIR}/packaging)

# Reads SOURCE, the text under @VORNTAL_LICENSE_TEXT@ too, and writes it as
# TARGET with LINE_END after every line; a change to SOURCE or the licence
# configures again.
function(vorntal_text_file source target line_end)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  # The licence's terms as a Debian copyright field: indented one space, a
  # blank line as " .".
  string(REGEX REPLACE "^.*\n\nPermission" "Permission" terms "${licence}")
  string(REGEX REPLACE "\n$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(VORNTAL_LICENSE_TEXT " ${terms}")
  file(READ ${source} text)
  string(REPLACE "@VORNTAL_LICENSE_TEXT@" "${VORNTAL_LICENSE_TEXT}" text "${text}")
  string(REPLACE "\n" "${line_end}" text "${text}")
  file(WRITE ${target} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${PROJECT_SOURCE_DIR}/LICENSE)
endfunction()

if(WIN32)
  # Plain ASCII with CR LF line ends, so that TYPE and any Notepad show them.
  vorntal_text_file(${VORNTAL_PACKAGING}/windows/README.TXT ${VORNTAL_GENERATED}/README.TXT "\r\n")
  vorntal_text_file(${PROJECT_SOURCE_DIR}/LICENSE ${VORNTAL_GENERATED}/LICENSE.TXT "\r\n")
  install(TARGETS vorntal vorntal-view RUNTIME DESTINATION .)
  install(FILES ${VORNTAL_GENERATED}/README.TXT ${VORNTAL_GENERATED}/LICENSE.TXT
          examples/VORNTAL.CFG examples/EVENT.BAT examples/NIGHTLY.BAT DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vorntal-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  vorntal_text_file(${VORNTAL_PACKAGING}/debian/copyright.in ${VORNTAL_GENERATED}/copyright "\n")
  # Manual pages and the changelog are installed gzipped, without a name or
  # a time stamp in the gzip header, so that a build gives the same bytes.
  set(gzipped)
  foreach(file ${PROJECT_SOURCE_DIR}/man/vorntal.1 ${PROJECT_SOURCE_DIR}/man/vorntal-view.1
               ${VORNTAL_PACKAGING}/debian/changelog)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${VORNTAL_GENERATED}/${name}.gz
                       COMMAND sh -c "gzip -9n < '${file}' > '${VORNTAL_GENERATED}/${name}.gz'"
                       DEPENDS ${file} VERBATIM)
    list(APPEND gzipped ${VORNTAL_GENERATED}/${name}.gz)
  endforeach()
  add_custom_target(vorntal-gzipped-docs ALL DEPENDS ${gzipped})
  install(TARGETS vorntal vorntal-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${VORNTAL_GENERATED}/vorntal.1.gz ${VORNTAL_GENERATED}/vorntal-view.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE ${VORNTAL_GENERATED}/copyright ${VORNTAL_GENERATED}/changelog.gz
          examples/VORNTAL.CFG examples/EVENT.BAT examples/DOWNLOAD.TXT
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The README's pictures, where its links lead.
  install(FILES examples/topdown.png examples/topusers.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The libraries the programs link (the C++ runtime, and whatever a
  # previewer build adds) become the package's dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_PACKAGE_NAME vorntal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The project has no public address yet: the reserved .invalid name says so.
set(CPACK_PACKAGE_CONTACT "VORNTAL developers <vorntal@vorntal.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download statistics screen for a BBS")
# The long description below the summary, one line of the control file each.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VORNTAL is run by a bulletin-board system (BBS) after its callers' file
transfers, usually from the nightly event. It reads the BBS's transfer log
and writes TOPDOWN, a coloured code-page-437 screen for the BBS to show its
callers: the number of downloads and uploads, their ratio, the average
download speed, the number of different files and a table of the most
downloaded files.
.
vorntal-view shows TOPDOWN in a terminal as callers see it, and makes a PNG
picture, a web page or an ANSI display file of it for publishing.")
set(CPACK_STRIP_FILES ON)
include(CPack)
