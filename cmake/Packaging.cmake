# Install rules and the two Debian packages: the diagnostics tool (window and command line) for
# users, the ingest server for vendors. `cmake --install` into a staging folder and `cpack -G DEB`
# both read these rules.
include(GNUInstallDirs)

set(QUORVEL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the server's systemd unit is installed, relative to the install prefix's root")

# --- the diagnostics tool ---
install(TARGETS quorvel-diagnostics quorvel-diagnostics-cli
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT diagnostics)
install(FILES man/quorvel-diagnostics.1 man/quorvel-diagnostics-cli.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT diagnostics)
install(FILES app/resources/quorvel-diagnostics.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT diagnostics)
install(FILES app/resources/quorvel-diagnostics.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT diagnostics)

# --- the ingest server ---
install(TARGETS quorvel-ingest-server
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES man/quorvel-ingest-server.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES server/quorvel-ingest-server.service
        DESTINATION ${QUORVEL_SYSTEMD_UNIT_DIR} COMPONENT server)
install(FILES server/quorvel-ingest-server.env.example docs/operations.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/../quorvel-ingest-server COMPONENT server)

# Debian wants a copyright file and a changelog in each package's documentation folder.
foreach(package quorvel-diagnostics quorvel-ingest-server)
  if(package STREQUAL "quorvel-diagnostics")
    set(component diagnostics)
  else()
    set(component server)
  endif()
  set(changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/${package}/changelog.Debian")
  configure_file(packaging/changelog.Debian.in "${changelog}" @ONLY)
  add_custom_command(OUTPUT "${changelog}.gz"
                     COMMAND gzip -n -9 -c "${changelog}" > "${changelog}.gz"
                     DEPENDS "${changelog}" VERBATIM)
  add_custom_target(changelog-${component} ALL DEPENDS "${changelog}.gz")
  install(FILES packaging/copyright "${changelog}.gz"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel Support <support@quorvel.test>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL diagnostics server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_NAME quorvel-diagnostics)
set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_DEPENDS "zsh, xdg-utils")
set(CPACK_COMPONENT_DIAGNOSTICS_DESCRIPTION
    "Collects diagnostics of the Quorvel audio plug-in for support\n One press gathers the evidence Quorvel support needs (system facts, the plug-in's\n installation, host logs and their errors, crash reports, the installed plug-ins),\n writes it into a bundle headed by SUMMARY.md, zips it and uploads it for a ticket.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quorvel-ingest-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Receives Quorvel diagnostics archives and answers with a ticket\n The reference support server: accepts the diagnostics tool's HTTPS upload, keeps each\n zip archive with a JSON record under a readable ticket, and looks tickets up.")
include(CPack)
