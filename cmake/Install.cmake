# Where each program and its companions land, by package: `diagnostics` is the user's tool (the
# window and the command-line front end), `server` is the vendor's ingest server.
include(GNUInstallDirs)

set(QUORVEL_DIAGNOSTICS_PACKAGE quorvel-diagnostics)
set(QUORVEL_SERVER_PACKAGE quorvel-ingest-server)

# Unit and sysusers files belong to systemd's own folders, which Debian 12 keeps in /lib.
set(QUORVEL_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the server's unit goes, relative to the prefix or absolute")
set(QUORVEL_SYSUSERS_DIR lib/sysusers.d CACHE STRING
    "Where the server's sysusers file goes, relative to the prefix or absolute")

# Manual pages ship compressed, reproducibly (no name or time stamp in the gzip header).
find_program(QUORVEL_GZIP gzip REQUIRED)
set(quorvel_man_pages quorvel-diagnostics quorvel-diagnostics-cli quorvel-ingest-server)
set(quorvel_packaged_dir ${PROJECT_BINARY_DIR}/packaged)
foreach(page IN LISTS quorvel_man_pages)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  set(compressed ${quorvel_packaged_dir}/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quorvel_packaged_dir}
    COMMAND ${QUORVEL_GZIP} -9nc ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  list(APPEND quorvel_compressed_pages ${compressed})
endforeach()

# The Debian changelog names the version it describes; a release that forgets to add an entry
# would ship a package whose changelog lies about it.
set(QUORVEL_PACKAGE_RELEASE 1)
set(quorvel_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${quorvel_changelog} quorvel_changelog_head LIMIT_COUNT 1)
if(NOT quorvel_changelog_head MATCHES "\\(${PROJECT_VERSION}-${QUORVEL_PACKAGE_RELEASE}\\)")
  message(FATAL_ERROR "packaging/changelog does not start with version "
                      "${PROJECT_VERSION}-${QUORVEL_PACKAGE_RELEASE}: ${quorvel_changelog_head}")
endif()
set(quorvel_changelog_gz ${quorvel_packaged_dir}/changelog.Debian.gz)
add_custom_command(OUTPUT ${quorvel_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${quorvel_packaged_dir}
  COMMAND ${QUORVEL_GZIP} -9nc ${quorvel_changelog} > ${quorvel_changelog_gz}
  DEPENDS ${quorvel_changelog} VERBATIM)
add_custom_target(quorvel_packaged_docs ALL DEPENDS ${quorvel_compressed_pages} ${quorvel_changelog_gz})

set(quorvel_man1 ${CMAKE_INSTALL_MANDIR}/man1)
set(quorvel_diagnostics_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUORVEL_DIAGNOSTICS_PACKAGE})
set(quorvel_server_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUORVEL_SERVER_PACKAGE})

install(TARGETS quorvel-diagnostics quorvel-diagnostics-cli
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT diagnostics)
install(FILES ${quorvel_packaged_dir}/quorvel-diagnostics.1.gz
              ${quorvel_packaged_dir}/quorvel-diagnostics-cli.1.gz
        DESTINATION ${quorvel_man1} COMPONENT diagnostics)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/quorvel-diagnostics.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT diagnostics)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/quorvel-diagnostics.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT diagnostics)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${quorvel_changelog_gz}
        DESTINATION ${quorvel_diagnostics_doc} COMPONENT diagnostics)

install(TARGETS quorvel-ingest-server
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${quorvel_packaged_dir}/quorvel-ingest-server.1.gz
        DESTINATION ${quorvel_man1} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/quorvel-ingest-server.service
        DESTINATION ${QUORVEL_SYSTEMD_UNIT_DIR} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/quorvel-ingest-server.sysusers
        DESTINATION ${QUORVEL_SYSUSERS_DIR} RENAME ${QUORVEL_SERVER_PACKAGE}.conf COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/quorvel-ingest-server.env.example
              ${PROJECT_SOURCE_DIR}/docs/operations.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${quorvel_changelog_gz}
        DESTINATION ${quorvel_server_doc} COMPONENT server)
