# Installation layout and packages.
#
#   cmake --install build --prefix /usr/local
#   cmake --build build --target package      (or: cpack --config build/CPackConfig.cmake)
#
# installs or packs bin/zelvorin, its manual page, and under share/doc/zelvorin the README,
# the host guide and the sample host.
include(GNUInstallDirs)

install(TARGETS zelvorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/zelvorin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/hosting.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/sample-host DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(ZELVORIN_MAINTAINER "Zelvorin developers <zelvorin@example.org>"
    CACHE STRING "Maintainer named in the packages")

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

include(CPack)
