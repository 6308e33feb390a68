// Reading, splitting and parsing drop files.
#include "host/drop_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string lines(std::initializer_list<std::string> texts) {
  std::string bytes;
  for (const std::string& t : texts) bytes += t + "\r\n";
  return bytes;
}

DropInfo parse(const std::string& bytes) {
  DropInfo info;
  parse_drop_file(bytes, info);
  return info;
}

// A full file: line n holds `values[n]` where given, else a number.
std::string full_file(std::map<int, std::string> values, int count = 32) {
  std::string bytes;
  for (int n = 0; n < count; ++n)
    bytes += (values.count(n) ? values[n] : std::to_string(n)) + "\r\n";
  return bytes;
}

}  // namespace

TEST(SplitDropLines, EachCrEndsALineAndSkipsTheNextByte) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a"}},                    // a last line without CR LF is dropped
      {"a\nb\nc\n", {}},                    // LF alone ends nothing
      {"a\rxb\r\nc\r\n", {"a", "b", "c"}},  // a lone CR eats the next line's first byte
      {"\r\n\r\n", {"", ""}},
      {"\r", {""}},
      {std::string("a\0b\r\nc\r\n", 8), {"a", "c"}},
  };
  for (const Case& c : cases) {
    DropLines got = split_drop_lines(c.bytes);
    ASSERT_EQ(got.count, static_cast<int>(c.lines.size())) << c.bytes;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(got.text[i], c.lines[i]);
  }
}

TEST(SplitDropLines, KeepsToFiftySlots) {
  std::string bytes;
  for (int i = 0; i < 80; ++i) bytes += "x\r\n";
  EXPECT_EQ(split_drop_lines(bytes).count, 50);
}

TEST(SplitDropLines, AgreesWithTheRuleOnAnyBytes) {
  // The rule byte by byte: a line ends at each CR, whose next byte is skipped unexamined,
  // and holds what comes before a NUL in it. Inputs of every length, thick with CRs, LFs
  // and NULs, cover lines that straddle the sixteen-byte steps the splitter takes.
  std::mt19937 random(11);
  const char alphabet[] = {'\r', '\r', '\n', '\0', 'a', 'b', '7', ' '};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 1100, '\0');
    for (char& c : bytes) c = alphabet[random() % sizeof alphabet];
    std::vector<std::string> expected;
    size_t start = 0;
    for (size_t at = 0; at < bytes.size() && expected.size() < DropLines::kSlots; ++at) {
      if (bytes[at] != '\r') continue;
      std::string line = bytes.substr(start, at - start);
      expected.push_back(line.substr(0, line.find('\0')));
      start = ++at + 1;
    }
    DropLines got = split_drop_lines(bytes);
    ASSERT_EQ(got.count, static_cast<int>(expected.size())) << "round " << round;
    for (int n = 0; n < got.count; ++n)
      ASSERT_EQ(got.text[n], expected[n]) << "round " << round << " line " << n;
  }
}

TEST(ParseDropFile, ReadsTheFieldsTheDoorUses) {
  DropInfo info = parse(full_file({{0, "12abc"},
                                   {1, "Sam"},
                                   {8, "80"},
                                   {11, "1"},
                                   {13, "2"},
                                   {14, "0"},
                                   {15, " 3600.5"},
                                   {16, "C:\\BBS\\GFILES\\"},
                                   {17, "/bbs/data/"},
                                   {18, "SYSOP.LOG"},
                                   {23, "4294967295"},
                                   {29, "ABCDEFG"}}));
  EXPECT_EQ(info.user_number, 12);
  EXPECT_EQ(info.user_name, "Sam");
  EXPECT_EQ(info.screen_width, 80);
  EXPECT_EQ(info.flag_11, 1);
  EXPECT_EQ(info.ansi_enabled, 2);
  EXPECT_EQ(info.flag_14, 0);
  EXPECT_EQ(info.seconds_left, 3600.5);
  EXPECT_EQ(info.data_dir, "/bbs/data/");
  EXPECT_EQ(info.log_path, "C:\\BBS\\GFILES\\SYSOP.LOG");
  EXPECT_EQ(info.line_23_value, 4294967295u);
  EXPECT_EQ(info.line_29_text, "ABCD");
}

TEST(ParseDropFile, EdgeCases) {
  EXPECT_EQ(parse(full_file({{0, "-3"}})).user_number, 65533);
  EXPECT_EQ(parse(full_file({{0, "70000"}})).user_number, 70000 - 65536);
  EXPECT_EQ(parse(full_file({{15, "3600 seconds"}})).seconds_left, 3600);
  EXPECT_EQ(parse(full_file({{15, "none"}})).seconds_left, 0);
  EXPECT_EQ(parse(full_file({{16, "C:\\BBS\\GFILES"}, {18, "SYSOP.LOG"}})).log_path,
            "C:\\BBS\\GFILESSYSOP.LOG");
  EXPECT_EQ(parse(full_file({{1, std::string(40, 'n')}})).user_name, std::string(32, 'n'));
  // Paths are never cut, however long, even past what a drop file read from disk can hold.
  std::string long_dir = "/" + std::string(1500, 'd') + "/";
  DropInfo long_paths = parse(full_file({{16, long_dir}, {17, long_dir}, {18, "LOG"}}, 21));
  EXPECT_EQ(long_paths.data_dir, long_dir);
  EXPECT_EQ(long_paths.log_path, long_dir + "LOG");
}

TEST(ParseDropFile, LfOnlyFilesHaveNoLines) {
  DropInfo info = parse("7\nSam\nx\n");
  EXPECT_EQ(info.user_number, 0);
  EXPECT_EQ(info.user_name, "");
  EXPECT_EQ(info.log_path, "");
}

TEST(ParseDropFile, MissingLines) {
  DropInfo info;
  info.line_23_value = 99;    // lines 23 to 28 keep what they had when missing
  info.line_21_text = "old";  // texts read empty
  parse_drop_file(full_file({{16, "/logs/"}}, 17), info);
  EXPECT_EQ(info.log_path, "/logs/");  // 17 lines: line 16 alone
  EXPECT_EQ(info.data_dir, "");
  EXPECT_EQ(info.line_23_value, 99u);
  EXPECT_EQ(info.line_21_text, "");
  EXPECT_EQ(parse(full_file({}, 21)).line_20_value, 20);
}

TEST(ReadDropFile, OnlyTheFirst1024BytesCount) {
  // Line 1 counts when its CR is the 1024th byte of the file; one byte later the read has
  // cut it, so it is dropped and the user name reads empty. Line 2 is never reached.
  char path[] = "/tmp/zelvorin-drop-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t cr_at : {1023, 1024}) {
    std::string bytes =
        lines({"5"}) + "Sam" + std::string(cr_at - 6, ' ') + "\r\n" + lines({"Springfield"});
    ASSERT_EQ(bytes[cr_at], '\r');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    DropInfo info;
    ASSERT_TRUE(read_drop_file(path, info));
    EXPECT_EQ(info.user_number, 5);
    EXPECT_EQ(info.user_name, cr_at == 1023 ? "Sam" + std::string(29, ' ') : "") << cr_at;
    EXPECT_EQ(info.line_2_text, "");
  }
  std::remove(path);
}
