// Colour codes to SGR sequences, for codes the screen never shows (the screen's own colours
// are pinned byte for byte by the end-to-end screen tests).
#include "term/color.hpp"

#include <gtest/gtest.h>

TEST(ColorSequence, BuildsTheSequenceFromTheCodesBits) {
  struct Case {
    ColorCode code;
    const char* sequence;
  };
  const Case cases[] = {
      {1, "\x1b[0;31;40m"},
      {8, "\x1b[0;1;30;40m"},
      {112, "\x1b[0;30;47m"},
      {255, "\x1b[0;5;1;37;47m"},
      {0, ""},
      {128, ""},
      {129, "\x1b[0;5;31;40m"},
  };
  for (const Case& c : cases) {
    char buffer[COLOR_BUFFER_BYTES];
    EXPECT_STREQ(color_sequence(c.code, true, buffer), c.sequence) << int{c.code};
  }
}

TEST(ColorSequence, IsEmptyWithoutAnsi) {
  for (int code = 0; code < 256; ++code) {
    char buffer[COLOR_BUFFER_BYTES] = "junk";
    EXPECT_STREQ(color_sequence(static_cast<ColorCode>(code), false, buffer), "");
  }
}
