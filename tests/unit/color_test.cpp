// Colour codes to SGR sequences.
#include "term/color.hpp"

#include <gtest/gtest.h>

#include "host/drop_file.hpp"

TEST(ColorSequence, MapsEachCodeToItsSequence) {
  struct Case { ColorCode code; const char* sequence; };
  const Case cases[] = {
      {2, "\x1b[0;32;40m"},   {5, "\x1b[0;35;40m"},   {7, "\x1b[0;37;40m"},
      {10, "\x1b[0;1;32;40m"}, {11, "\x1b[0;1;33;40m"}, {13, "\x1b[0;1;35;40m"},
      {14, "\x1b[0;1;36;40m"}, {15, "\x1b[0;1;37;40m"}, {137, "\x1b[0;5;1;31;40m"},
      {1, "\x1b[0;31;40m"},   {8, "\x1b[0;1;30;40m"},  {112, "\x1b[0;30;47m"},
      {255, "\x1b[0;5;1;37;47m"}, {0, ""}, {128, ""}, {129, "\x1b[0;5;31;40m"},
  };
  for (uint16_t on : {1, 2, 65535}) {
    drop_info.ansi_enabled = on;
    for (const Case& c : cases) {
      char buffer[COLOR_BUFFER_BYTES];
      EXPECT_STREQ(color_sequence(c.code, buffer), c.sequence) << int{c.code};
    }
  }
}

TEST(ColorSequence, IsEmptyWithoutAnsi) {
  drop_info.ansi_enabled = 0;
  for (int code = 0; code < 256; ++code) {
    char buffer[COLOR_BUFFER_BYTES] = "junk";
    EXPECT_STREQ(color_sequence(static_cast<ColorCode>(code), buffer), "");
  }
}
