# What `cmake --install` puts where, and the packages CPack makes of it.
# On Linux: the programs in bin/, their manual pages in share/man/man1/, the
# README with what it links to (the licence, the picture) and the example
# files in share/doc/vorntal/, packed as a Debian package. On Windows: one
# folder of the two programs, the README, the licence, the sample
# configuration and the nightly-event batch file, packed as a zip.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS vorntal vorntal-view RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION . RENAME README.TXT)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.TXT)
  install(FILES examples/VORNTAL.CFG examples/EVENT.BAT DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vorntal-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS vorntal vorntal-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/vorntal.1 man/vorntal-view.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE examples/VORNTAL.CFG examples/EVENT.BAT examples/DOWNLOAD.TXT
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The README's picture, where its link leads.
  install(FILES examples/topdown.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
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
set(CPACK_PACKAGE_CONTACT "VORNTAL maintainers <maintainers@users.noreply.c-seed-8f80c30b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download statistics screen for a BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "VORNTAL reads a BBS's transfer log and writes TOPDOWN, a coloured screen of download statistics for the BBS to show its callers; vorntal-view previews it.")
set(CPACK_STRIP_FILES ON)
include(CPack)
