# What `cmake --install` puts where on Linux, and the Debian package CPack builds from it.
#
#   <prefix>/lib/dovexlcmms17/   the program's folder: DovexLCMMS17 and the empty log (log.dbf, log.dbt); the
#                                program keeps its settings file and log beside itself there
#   <prefix>/bin/                DovexLCMMS17 (a link into the program's folder), dbfutility, lcm-query
#   <prefix>/share/applications/ dovexlcmms17.desktop, dbfutility.desktop
#   <prefix>/share/icons/hicolor/scalable/apps/  their icons
if(NOT UNIX OR APPLE)
  return()
endif()
include(GNUInstallDirs)

set(DOVEX_PROGRAM_DIR "${CMAKE_INSTALL_LIBDIR}/dovexlcmms17")
if(TARGET DovexLCMMS17)
  install(TARGETS DovexLCMMS17 RUNTIME DESTINATION "${DOVEX_PROGRAM_DIR}")
  install(FILES ${DOVEX_EMPTY_LOG_FILES} DESTINATION "${DOVEX_PROGRAM_DIR}")
  # A relative link, so it holds wherever the prefix is (the program follows it back to its own folder).
  file(RELATIVE_PATH link_target "/${CMAKE_INSTALL_BINDIR}" "/${DOVEX_PROGRAM_DIR}/DovexLCMMS17")
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${link_target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/DovexLCMMS17\" SYMBOLIC)")
  install(FILES dist/dovexlcmms17.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES dist/dovexlcmms17.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
endif()
if(TARGET dbfutility)
  install(TARGETS dbfutility RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES dist/dbfutility.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES dist/dbfutility.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
endif()
if(TARGET lcm-query)
  install(TARGETS lcm-query RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dovexlcmms17")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quorin support <support@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Laboratory query bridge for Medisoft practices, with a dBase table editor")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plug-in for a desktop is loaded at run time, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
