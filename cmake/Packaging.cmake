# Debian packages, one per install component: the user's tool and the vendor's server.
# `cpack` in the build folder writes both; scripts/check-packages checks them.
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel Diagnostics maintainers <packages@quorvel.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(QUORVEL_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian packages (optional)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-diagnostics)
set(CPACK_PACKAGE_VENDOR "Quorvel Diagnostics")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL diagnostics server)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORVEL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(QUORVEL_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVEL_PACKAGE_HOMEPAGE}")
endif()

set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_NAME ${QUORVEL_DIAGNOSTICS_PACKAGE})
set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_SECTION utils)
# What the libraries' dependencies do not name: the shell every collected command runs in, the
# window's display plug-ins (loaded at run time), and the mail composer the fallback opens.
set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_DEPENDS "zsh, qt6-qpa-plugins")
set(CPACK_DEBIAN_DIAGNOSTICS_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_COMPONENT_DIAGNOSTICS_DESCRIPTION
    "collects audio plug-in diagnostics and sends them to support
Quorvel Diagnostics gathers what support needs when the Quorvel audio
plug-in misbehaves: system facts, host logs, the Audio Unit validation,
crash reports, the audio system log and the list of installed plug-ins.
It writes them into a bundle headed by SUMMARY.md, zips it onto the
Desktop and uploads it over HTTPS for a support ticket, falling back to
an e-mail draft with the archive attached.
.
This package holds the window (quorvel-diagnostics) and the command-line
front end (quorvel-diagnostics-cli).")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ${QUORVEL_SERVER_PACKAGE})
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# The user of the unit is made by systemd-sysusers; the program itself runs without systemd.
# llvm-symbolizer (in llvm-14) is run as a child for symbolication, which is optional: without it
# every ticket is still received and served, and its crash reports wait, with a log line, until
# the program is there (docs/operations.md, "Install"). A Depends would force LLVM's 65 MB library
# onto a server whose vendor ships no dSYMs.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "systemd, llvm-14")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/ingest-server/postinst
    ${PROJECT_SOURCE_DIR}/packaging/ingest-server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/ingest-server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "receives Quorvel Diagnostics archives and answers with tickets
The reference support server for Quorvel Diagnostics: it accepts the
archives the tool uploads over HTTPS, keeps each one with a JSON record
under a readable ticket, and looks tickets up for support staff.
.
Its support desk, on a listener of its own, gives staff accounts web
pages to list, search and read tickets, hand them off and follow the
audit log. With the plug-in's dSYMs it symbolicates the crash reports
it receives through llvm-symbolizer (recommended, from llvm-14) and
groups them by bug across tickets and releases.
.
It holds slow and hostile clients on its own, accepts several tokens for
rotation, reloads its certificate and tokens on SIGHUP and removes old
tickets on request. The package installs a hardened systemd unit (not
enabled) and its system user; see
/usr/share/doc/quorvel-ingest-server/operations.md.")

include(CPack)
