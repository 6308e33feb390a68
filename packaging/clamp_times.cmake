# Run by CPack between staging the files and packing them (CPACK_PRE_BUILD_SCRIPTS): every
# file, directory and link staged gets SOURCE_DATE_EPOCH as its time where it is newer, so
# the archives carry the source's date and not the time of the build.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the package's times cannot be fixed")
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -newermt "@$ENV{SOURCE_DATE_EPOCH}"
                        -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                COMMAND_ERROR_IS_FATAL ANY)
