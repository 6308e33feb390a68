/// printf-style formatting into a growing string: the conversions the door prints
/// (%d %i %u %c %s %f %%, with the - and 0 flags, a width and a precision) done here
/// directly, byte for byte as the C library does them; any other format goes to
/// vsnprintf whole. The door formats every screen through this, so it is kept cheap.
#pragma once

#include <stdarg.h>

#include <string>

#define PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))

/// Appends the formatted text to `out`.
void append_vformat(std::string& out, const char* format, va_list arguments) PRINTF_LIKE(2, 0);

/// Appends the formatted text to `out`; returns `out`.
std::string& append_format(std::string& out, const char* format, ...) PRINTF_LIKE(2, 3);
