/// ANSI colour sequences for `ColorCode`s, or empty text when the caller has no ANSI.
#pragma once

#include <cstdint>

/// Bits 0-2 foreground, 3 bold, 4-6 background, 7 blink.
using ColorCode = uint8_t;

/// Room for the longest sequence and its terminator.
constexpr int COLOR_BUFFER_BYTES = 16;

/// Writes the SGR sequence for `code` into `buffer` and returns it.
char* color_sequence(ColorCode code, char (&buffer)[COLOR_BUFFER_BYTES]);
