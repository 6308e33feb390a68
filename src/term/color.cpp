// SGR sequences: reset, then blink, bold, foreground and background as the code's bits say.
#include "term/color.hpp"

#include <cstring>

#include "host/drop_file.hpp"

char* color_sequence(ColorCode code, char (&buffer)[COLOR_BUFFER_BYTES]) {
  buffer[0] = '\0';
  // Black on black never gets a sequence: it leaves the terminal's colours as they are.
  if (drop_info.ansi_enabled == 0 || code == 0 || code == 0x80) return buffer;
  std::strcpy(buffer, "\x1b[0");
  unsigned value = code;
  if (value > 127) {
    std::strcat(buffer, ";5");
    value -= 128;
  }
  unsigned background = value >> 4;
  unsigned foreground = value - background * 16;
  if (foreground > 7) {
    std::strcat(buffer, ";1");
    foreground -= 8;
  }
  // Both colour numbers are 0 to 7 here: one digit each.
  char colors[] = {';', '3', static_cast<char>('0' + foreground), ';', '4',
                   static_cast<char>('0' + background), 'm', '\0'};
  std::strcat(buffer, colors);
  return buffer;
}
