# Read by CPack once per generator: the .deb gets the Debian component (copyright file,
# changelog, lintian override) on top of the plain install; the .tar.gz is the plain install.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 zelvorin_build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${zelvorin_build_dir};${CPACK_PACKAGE_NAME};deb;/")
endif()

# Every time in the packages, unless the builder set one (see cmake/install.cmake).
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT "${CPACK_ZELVORIN_SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ZELVORIN_SOURCE_DATE_EPOCH}")
endif()
