# Installation layout and packages.
#
#   cmake --install build --prefix /usr/local
#   cmake --build build --target package      (or: cpack --config build/CPackConfig.cmake)
#
# installs or packs bin/zelvorin and the sysop's bin/zelvorin-bank and
# bin/zelvorin-add-caller, their manual pages (compressed), the hosting recipes' login scripts,
# the telnet server's wrapper and their shared part under libexec/zelvorin, and under
# share/doc/zelvorin the README, the licence, the host guide with its picture and, under
# examples/, the sample host, the sshd settings and the systemd units. The .deb also
# carries what Debian asks of every
# package: the machine-readable copyright file, the changelog and the lintian overrides
# with their reasons.
include(GNUInstallDirs)

set(ZELVORIN_MAINTAINER "Zelvorin developers <zelvorin@example.org>"
    CACHE STRING "Maintainer named in the packages")

install(TARGETS zelvorin zelvorin-bank RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The toolchain's and the static C library's version notes are of no use in the installed
# file; a stripped install (the packages) keeps only what runs.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program zelvorin zelvorin-bank)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
        ${CMAKE_CURRENT_SOURCE_DIR}/docs/hosting.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/screen.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/sample-host DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The recipes' programs, owned by root like every installed program, so the BBS account
# that runs them cannot change them; the login scripts find their shared part beside them.
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/telnet-login.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/scripts/socket-login.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/scripts/telnet-server.sh
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zelvorin)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/zelvorin-users.sh
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zelvorin)
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/zelvorin-add-caller DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/examples/zelvorin-sshd.conf
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/zelvorin-telnet.socket
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/zelvorin-telnet@.service
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The manual page and the changelog go out compressed as Debian wants them: gzip -9, and -n
# so that no file name or time stamp makes two builds differ.
find_program(ZELVORIN_GZIP gzip)
mark_as_advanced(ZELVORIN_GZIP)
set(zelvorin_packaging ${CMAKE_CURRENT_BINARY_DIR}/packaging)
foreach(page zelvorin.1 zelvorin-bank.1 zelvorin-add-caller.1)
  if(ZELVORIN_GZIP)
    add_custom_command(OUTPUT ${zelvorin_packaging}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} ${zelvorin_packaging}/${page}
      COMMAND ${ZELVORIN_GZIP} -9nf ${zelvorin_packaging}/${page}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} VERBATIM)
    list(APPEND zelvorin_pages ${zelvorin_packaging}/${page}.gz)
  else()
    list(APPEND zelvorin_pages ${CMAKE_CURRENT_SOURCE_DIR}/man/${page})
  endif()
endforeach()
if(ZELVORIN_GZIP)
  add_custom_target(zelvorin_man ALL DEPENDS ${zelvorin_pages})
endif()
install(FILES ${zelvorin_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME zelvorin)
set(CPACK_PACKAGE_VENDOR "the Zelvorin developers")
set(CPACK_PACKAGE_CONTACT "${ZELVORIN_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${ZELVORIN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that lets callers bank online time")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Zelvorin is a door for bulletin-board systems on Linux. The host BBS\n"
    "starts it for one caller, who deposits minutes not needed today (they\n"
    "come off this visit) and withdraws them on a later call. At most 255\n"
    "minutes stand deposited. The balance is kept in the caller's record of\n"
    "the host's USER.LST, and every deposit and withdrawal is appended to\n"
    "the host's activity log.")
set(CPACK_PACKAGE_FILE_NAME "zelvorin-${ZELVORIN_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_VERSION ${ZELVORIN_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVORIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(ZELVORIN_DPKG dpkg)
mark_as_advanced(ZELVORIN_DPKG)
if(ZELVORIN_DPKG)
  execute_process(COMMAND ${ZELVORIN_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
if(ZELVORIN_STATIC)
  # One statically linked file: the package depends on nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  find_program(ZELVORIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  mark_as_advanced(ZELVORIN_DPKG_SHLIBDEPS)
  if(ZELVORIN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)  # libstdc++ and libgcc are linked in
  endif()
endif()

# Debian's own files, in the .deb only (the component is left out of plain installs and of
# the .tar.gz, see packaging/cpack.cmake).
if(CPACK_DEBIAN_PACKAGE_VERSION)
  set(ZELVORIN_DEB_VERSION ${CPACK_DEBIAN_PACKAGE_VERSION})
else()
  set(ZELVORIN_DEB_VERSION ${CPACK_PACKAGE_VERSION})
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${zelvorin_packaging}/changelog @ONLY)
if(ZELVORIN_GZIP)
  add_custom_command(OUTPUT ${zelvorin_packaging}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${zelvorin_packaging}/changelog ${zelvorin_packaging}/changelog.tmp
    COMMAND ${ZELVORIN_GZIP} -9nf ${zelvorin_packaging}/changelog.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${zelvorin_packaging}/changelog.tmp.gz ${zelvorin_packaging}/changelog.gz
    DEPENDS ${zelvorin_packaging}/changelog VERBATIM)
  add_custom_target(zelvorin_changelog ALL DEPENDS ${zelvorin_packaging}/changelog.gz)
  install(FILES ${zelvorin_packaging}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zelvorin
        COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack.cmake)

include(CPack)
