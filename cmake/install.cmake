# Installation layout and packages.
#
#   cmake --install build --prefix /usr/local
#   cmake --build build --target package      (or: cpack --config build/CPackConfig.cmake)
#
# installs or packs bin/zelvorin and the sysop's bin/zelvorin-bank and
# bin/zelvorin-add-caller, their manual pages (compressed, their paths those of the prefix),
# the hosting recipes' login scripts, the telnet server's wrapper and their shared part
# under libexec/zelvorin, and under share/doc/zelvorin the README, the licence, the host
# guide with its picture, the developers' two guides (which the README links) and, under
# examples/, the sample host, the sshd settings, the systemd units and the logrotate
# snippet. The .deb also carries what Debian asks of every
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
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/docs/hosting.md
        ${CMAKE_CURRENT_SOURCE_DIR}/docs/screen.png ${CMAKE_CURRENT_SOURCE_DIR}/docs/hacking.md
        ${CMAKE_CURRENT_SOURCE_DIR}/docs/testing.md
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
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/zelvorin.logrotate
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The manual page and the README are made as they are installed (cmake/installed_docs.cmake):
# the page's paths follow the prefix. The changelog goes out compressed as Debian wants it:
# gzip -9, and -n so that no file name or time stamp makes two builds differ.
find_program(ZELVORIN_GZIP gzip)
mark_as_advanced(ZELVORIN_GZIP)
set(zelvorin_packaging ${CMAKE_CURRENT_BINARY_DIR}/packaging)
install(CODE "
  set(ZELVORIN_SOURCE_DIR \"${CMAKE_CURRENT_SOURCE_DIR}\")
  set(ZELVORIN_WORK_DIR \"${zelvorin_packaging}\")
  set(ZELVORIN_GZIP \"${ZELVORIN_GZIP}\")
  set(ZELVORIN_PAGES zelvorin.1 zelvorin-bank.1 zelvorin-add-caller.1)
  set(ZELVORIN_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(ZELVORIN_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(ZELVORIN_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(ZELVORIN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/installed_docs.cmake\")")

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
if(zelvorin_link_mode MATCHES "^static")
  # One statically linked file: the package depends on nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  find_program(ZELVORIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  mark_as_advanced(ZELVORIN_DPKG_SHLIBDEPS)
  if(ZELVORIN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    if(zelvorin_link_mode STREQUAL "pie")
      set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)  # libstdc++ and libgcc are linked in
    else()
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
    endif()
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
  # Built with the door, so that the packages can be made after a build of the door alone.
  add_dependencies(zelvorin zelvorin_changelog)
  install(FILES ${zelvorin_packaging}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zelvorin
        COMPONENT deb EXCLUDE_FROM_ALL)
# Reproducible packages: every time in them (the files' and the archives' own) is
# SOURCE_DATE_EPOCH, which CPack honours. Unless the builder sets it, it is the date of the
# changelog's latest entry, which the source tarball carries too, so a build from the
# tarball gives the same packages as one from the repository; the last commit's date
# where the changelog's cannot be read.
set(ZELVORIN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(ZELVORIN_SOURCE_DATE_EPOCH STREQUAL "")
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in zelvorin_trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  ([A-Z][a-z][a-z], )" "\\1" zelvorin_changelog_date "${zelvorin_trailer}")
  execute_process(COMMAND date -u -d "${zelvorin_changelog_date}" +%s
                  OUTPUT_VARIABLE ZELVORIN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE zelvorin_date_status)
  if(NOT zelvorin_date_status EQUAL 0 OR NOT ZELVORIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    execute_process(COMMAND git -C ${CMAKE_CURRENT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE ZELVORIN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endif()
set(CPACK_ZELVORIN_SOURCE_DATE_EPOCH "${ZELVORIN_SOURCE_DATE_EPOCH}")  # read in packaging/cpack.cmake
# CPack's archives take the staged files' times: those are set to it before packing.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/clamp_times.cmake)

# The source tarball (cmake --build build --target package_source): the tracked tree, no
# build directories, no repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "zelvorin-${ZELVORIN_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/out/" "\\\\.swp$" "~$")

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack.cmake)

include(CPack)
