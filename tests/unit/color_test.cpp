// Colour codes to SGR sequences.
#include "term/color.hpp"

#include <gtest/gtest.h>

TEST(ColorSequence, MapsEachCodeToItsSequence) {
  struct Case {
    ColorCode code;
    const char* sequence;
  };
  const Case cases[] = {
      {2, "\x1b[0;32;40m"},
      {5, "\x1b[0;35;40m"},
      {7, "\x1b[0;37;40m"},
      {10, "\x1b[0;1;32;40m"},
      {11, "\x1b[0;1;33;40m"},
      {13, "\x1b[0;1;35;40m"},
      {14, "\x1b[0;1;36;40m"},
      {15, "\x1b[0;1;37;40m"},
      {137, "\x1b[0;5;1;31;40m"},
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

TEST(Palette, NamesTheScreensColours) {
  Palette on = make_palette(true);
  const std::pair<const char*, const char*> named[] = {
      {on.title, "\x1b[0;1;37;40m"},          {on.notice, "\x1b[0;1;36;40m"},
      {on.greeting, "\x1b[0;1;32;40m"},       {on.balance, "\x1b[0;35;40m"},
      {on.balance_figure, "\x1b[0;1;35;40m"}, {on.time, "\x1b[0;1;36;40m"},
      {on.time_figure, "\x1b[0;1;33;40m"},    {on.menu, "\x1b[0;32;40m"},
      {on.menu_key, "\x1b[0;1;37;40m"},       {on.prompt, "\x1b[0;1;35;40m"},
      {on.question, "\x1b[0;32;40m"},         {on.farewell, "\x1b[0;5;1;31;40m"},
      {on.after_farewell, "\x1b[0;37;40m"},
  };
  for (auto [text, sequence] : named) EXPECT_STREQ(text, sequence);
  Palette off = make_palette(false);
  EXPECT_STREQ(off.title, "");
  EXPECT_STREQ(off.after_farewell, "");
}
