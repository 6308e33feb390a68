/// Plain text on standard output, for the sysop's commands (--help, --version, --check).
#pragma once

#include <stdarg.h>

#include "common/format.hpp"

/// Prints to standard output as plain text: an LF stays an LF, for the sysop's shell. Output
/// nobody takes (a full disk, a closed pipe) is dropped and ends nothing.
void plain_print(const char* format, ...) PRINTF_LIKE(1, 2);
void plain_vprint(const char* format, va_list arguments) PRINTF_LIKE(1, 0);

/// Likewise, on standard error: a sysop's command's one line of what went wrong.
void plain_error(const char* format, ...) PRINTF_LIKE(1, 2);
