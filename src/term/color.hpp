/// ANSI colour sequences for `ColorCode`s, and the palette of colours a visit's screen uses.
#pragma once

#include <cstdint>

/// Bits 0-2 foreground, 3 bold, 4-6 background, 7 blink.
using ColorCode = uint8_t;

/// Room for the longest sequence and its terminator.
constexpr int COLOR_BUFFER_BYTES = 16;

/// Writes the SGR sequence for `code` into `buffer` and returns it; empty text when the
/// caller has no ANSI, and for black on black (codes 0 and 128).
char* color_sequence(ColorCode code, bool ansi, char (&buffer)[COLOR_BUFFER_BYTES]);

/// Every colour of the door's screen, named by what it colours: empty text throughout
/// when the caller has no ANSI.
struct Palette {
  char title[COLOR_BUFFER_BYTES];   // the banner's title line
  char notice[COLOR_BUFFER_BYTES];  // the banner's two notice lines
  char greeting[COLOR_BUFFER_BYTES];
  char balance[COLOR_BUFFER_BYTES];         // the balance lines and the withdrawal question
  char balance_figure[COLOR_BUFFER_BYTES];  // the minutes in them
  char time[COLOR_BUFFER_BYTES];            // the time lines and the deposit question
  char time_figure[COLOR_BUFFER_BYTES];     // the minutes in them
  char menu[COLOR_BUFFER_BYTES];            // the menu lines
  char menu_key[COLOR_BUFFER_BYTES];        // the key letter in each
  char prompt[COLOR_BUFFER_BYTES];          // the menu prompt
  char question[COLOR_BUFFER_BYTES];        // a yes/no question
  char farewell[COLOR_BUFFER_BYTES];
  char after_farewell[COLOR_BUFFER_BYTES];  // the terminal's usual white again
};

/// The palette for a caller with ANSI colour or without.
Palette make_palette(bool ansi);
