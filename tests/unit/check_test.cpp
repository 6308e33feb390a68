// How the check sees a drop file's lines: the reader's split, and where line ends go wrong.
#include "door/check.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(DropFileShape, FindsTheFaultsOfLineEndsAsTheReaderMeetsThem) {
  std::string forty_lines;
  for (int n = 0; n < 40; ++n) forty_lines += n == 35 ? "x\ry" : "x\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    DropFileShape shape;  // lines, lone CR line, bare LF line, has LF, text after the last line
  };
  const Case cases[] = {
      {"CR LF lines", "a\r\nb\r\n", {2, -1, -1, true, false}},
      {"LF alone", "a\nb\n", {0, -1, -1, true, true}},
      {"no line end", "ab", {0, -1, -1, false, true}},
      {"a lone CR", "a\rxb\r\n", {2, 0, -1, true, false}},
      {"one line in LF", "a\r\nb\nc\r\n", {2, -1, 1, true, false}},
      {"a last line without CR LF", "a\r\nb", {1, -1, -1, true, true}},
      // The second CR is skipped as the first one's LF, and the LF then starts line 1.
      {"CR CR LF", "a\r\r\nb\r\n", {2, 0, 1, true, false}},
      // The LF may lie past the 1024 bytes read.
      {"a CR at the very end", "a\r", {1, -1, -1, false, false}},
      {"faults past line 31 are not looked at", forty_lines, {40, -1, -1, true, false}},
  };
  for (const Case& c : cases) {
    DropFileShape got = drop_file_shape(c.bytes);
    EXPECT_EQ(got.lines, c.shape.lines) << c.name;
    EXPECT_EQ(got.lone_cr_line, c.shape.lone_cr_line) << c.name;
    EXPECT_EQ(got.bare_lf_line, c.shape.bare_lf_line) << c.name;
    EXPECT_EQ(got.has_lf, c.shape.has_lf) << c.name;
    EXPECT_EQ(got.text_after_last_line, c.shape.text_after_last_line) << c.name;
  }
}
