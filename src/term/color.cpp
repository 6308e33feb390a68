// SGR sequences: reset, then blink, bold, foreground and background as the code's bits say.
// The palette builds each of the screen's colours once per visit.
#include "term/color.hpp"

char* color_sequence(ColorCode code, bool ansi, char (&buffer)[COLOR_BUFFER_BYTES]) {
  char* at = buffer;
  // Black on black never gets a sequence: it leaves the terminal's colours as they are.
  if (ansi && code != 0 && code != 0x80) {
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

Palette make_palette(bool ansi) {
  Palette p;
  color_sequence(15, ansi, p.title);           // bold white
  color_sequence(14, ansi, p.notice);          // bold cyan
  color_sequence(10, ansi, p.greeting);        // bold green
  color_sequence(5, ansi, p.balance);          // magenta
  color_sequence(13, ansi, p.balance_figure);  // bold magenta
  color_sequence(14, ansi, p.time);            // bold cyan
  color_sequence(11, ansi, p.time_figure);     // bold yellow
  color_sequence(2, ansi, p.menu);             // green
  color_sequence(15, ansi, p.menu_key);        // bold white
  color_sequence(13, ansi, p.prompt);          // bold magenta
  color_sequence(2, ansi, p.question);         // green
  color_sequence(137, ansi, p.farewell);       // blinking bold red
  color_sequence(7, ansi, p.after_farewell);   // white
  return p;
}
