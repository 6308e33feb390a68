# Run by `cmake --install` (and so by CPack): the manual pages and the README as installed.
# A manual page names the installed documents by their paths under the prefix the
# install goes to (--prefix, or the one configured), and goes out compressed with gzip -9n
# (no name or time stamp, so that two builds give the same bytes); the README's links are
# made to lead to the installed documents, which lie beside it. Needs ZELVORIN_SOURCE_DIR,
# ZELVORIN_WORK_DIR, ZELVORIN_GZIP (empty: none), ZELVORIN_PAGES (the pages in man/),
# ZELVORIN_MANDIR, ZELVORIN_DOCDIR, ZELVORIN_LIBEXECDIR and ZELVORIN_BINDIR (relative to
# the prefix). The pages' /usr/share/doc/zelvorin, /usr/libexec/zelvorin and
# /usr/bin/zelvorin become the prefix's.
set(work "${ZELVORIN_WORK_DIR}/installed")
file(MAKE_DIRECTORY "${work}")

# The source pages give the paths of an install into /usr; the .tar.gz, a tree to unpack
# anywhere (CPack stages it in a prefix of its own), keeps them.
string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")
foreach(name ${ZELVORIN_PAGES})
  file(READ "${ZELVORIN_SOURCE_DIR}/man/${name}" page)
  if(NOT prefix STREQUAL "" AND NOT prefix MATCHES "/_CPack_Packages/")
    foreach(place "share/doc/zelvorin:${ZELVORIN_DOCDIR}" "libexec/zelvorin:${ZELVORIN_LIBEXECDIR}/zelvorin"
                  "bin/zelvorin:${ZELVORIN_BINDIR}/zelvorin")
      string(REPLACE ":" ";" place "${place}")
      list(GET place 0 in_usr)
      list(GET place 1 installed)
      set(installed "${prefix}/${installed}")
      string(REPLACE "-" "\\-" installed "${installed}")
      string(REPLACE "/usr/${in_usr}" "${installed}" page "${page}")
    endforeach()
  endif()
  file(WRITE "${work}/${name}" "${page}")
  if(ZELVORIN_GZIP)
    file(REMOVE "${work}/${name}.gz")
    execute_process(COMMAND "${ZELVORIN_GZIP}" -9n "${work}/${name}" COMMAND_ERROR_IS_FATAL ANY)
    set(man_file "${work}/${name}.gz")
  else()
    set(man_file "${work}/${name}")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZELVORIN_MANDIR}/man1" TYPE FILE
       FILES "${man_file}")
endforeach()

# In the source tree the documents are under docs/; installed they stand beside the README.
file(READ "${ZELVORIN_SOURCE_DIR}/README.md" readme)
string(REPLACE "](docs/" "](" readme "${readme}")
file(WRITE "${work}/README.md" "${readme}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZELVORIN_DOCDIR}" TYPE FILE
     FILES "${work}/README.md")
