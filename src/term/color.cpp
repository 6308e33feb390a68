// SGR sequences: reset, then blink, bold, foreground and background as the code's bits say.
#include "term/color.hpp"

#include "host/drop_file.hpp"

char* color_sequence(ColorCode code, char (&buffer)[COLOR_BUFFER_BYTES]) {
  char* at = buffer;
  // Black on black never gets a sequence: it leaves the terminal's colours as they are.
  if (drop_info.ansi_enabled != 0 && code != 0 && code != 0x80) {
    unsigned value = code;
    *at++ = '\x1b';
    *at++ = '[';
    *at++ = '0';
    if (value > 127) {
      *at++ = ';';
      *at++ = '5';
      value -= 128;
    }
    unsigned background = value >> 4;
    unsigned foreground = value - background * 16;
    if (foreground > 7) {
      *at++ = ';';
      *at++ = '1';
      foreground -= 8;
    }
    // Both colour numbers are 0 to 7 here: one digit each.
    *at++ = ';';
    *at++ = '3';
    *at++ = static_cast<char>('0' + foreground);
    *at++ = ';';
    *at++ = '4';
    *at++ = static_cast<char>('0' + background);
    *at++ = 'm';
  }
  *at = '\0';
  return buffer;
}
