// The yes/no and number prompts, over a scripted console: keys from a pipe, output to a
// memory file.
#include "term/prompts.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/drop_file.hpp"
#include "platform/console.hpp"

namespace {

class ScriptedConsole {
 public:
  explicit ScriptedConsole(const std::string& input) {
    int keys[2];
    EXPECT_EQ(pipe(keys), 0);
    EXPECT_EQ(write(keys[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(keys[1]);
    input_ = keys[0];
    output_ = memfd_create("screen", 0);
    console_open(input_, output_);
  }
  ~ScriptedConsole() {
    console_close();
    close(input_);
    close(output_);
  }
  std::string screen() {
    console_close();  // flushes
    std::string text(static_cast<size_t>(lseek(output_, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(output_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return text;
  }

 private:
  int input_ = -1;
  int output_ = -1;
};

}  // namespace

TEST(AskYesNo, AnswersOnYNOrEnterAndAsksAgainOtherwise) {
  drop_info.ansi_enabled = 0;
  struct Case { std::string keys; bool answer; std::string screen; };
  const Case cases[] = {
      {"y", true, "Sure? Yes\r\r\n"},
      {"Y", true, "Sure? Yes\r\r\n"},
      {"n", false, "Sure? No\r\r\n"},
      {"N", false, "Sure? No\r\r\n"},
      {"\r", false, "Sure? No\r\r\n"},
      {"Q \x03y", true, "Sure? \r\r\nSure? \r\r\nSure? \r\r\nSure? Yes\r\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.keys);
    EXPECT_EQ(ask_yes_no("Sure? "), c.answer) << c.keys;
    EXPECT_EQ(console.screen(), c.screen) << c.keys;
  }
}

TEST(AskYesNo, PromptIsInColourTwo) {
  drop_info.ansi_enabled = 1;
  ScriptedConsole console("n");
  EXPECT_FALSE(ask_yes_no("Sure? "));
  EXPECT_EQ(console.screen(), "\x1b[0;32;40mSure? No\r\r\n");
  drop_info.ansi_enabled = 0;
}

TEST(ReadNumber, ReadsOneWord) {
  struct Case { std::string typed; uint16_t value; };
  const Case cases[] = {
      {"12\r", 12}, {"007\r", 7}, {"abc\r", 0}, {"5x\r", 5}, {"123\r", 123},
      {"1234\r", 1234},   // four digits stay four, to be refused, not read as 123
      {"12345\r", 1234}, {"-1\r", 65535}, {"\r\r\n  \t42\r\n", 42}, {"9\n", 9},
      {std::string(500, '7') + "\r", 7777},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(read_number(3), c.value) << c.typed;
  }
}

TEST(ReadNumber, TextAfterTheWordAnswersTheNextRead) {
  ScriptedConsole console("5 7\rY");
  EXPECT_EQ(read_number(3), 5);
  EXPECT_EQ(read_number(3), 7);
  EXPECT_EQ(console_read_key(), 'Y');  // the key after Enter is still there for a key read
}

TEST(ReadNumber, LineEndsLeaveTheFollowingKeys) {
  struct Case { std::string typed; unsigned char next_key; };
  const Case cases[] = {
      {"15\r\nY", 'Y'}, {std::string("15\r\0Y", 5), 'Y'}, {"15\rY", 'Y'}, {"15\nY", 'Y'},
      {"15\r\r", '\r'},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(read_number(3), 15);
    EXPECT_EQ(console_read_key(), c.next_key);
  }
}

TEST(ConsoleKeys, EscapeSequencesArriveAsOneFunctionKey) {
  const int F = FUNCTION_KEY;
  struct Case { std::string typed; std::vector<int> keys; };
  const Case cases[] = {
      {"\x1b[D", {F}}, {"\x1b[A", {F}}, {"\x1bOB", {F}}, {"\x1b[1;5C", {F}}, {"\x1b[5~", {F}},
      {"\x1b[3~", {F}}, {"\x1bOP", {F}}, {"\x1b[21~", {F}}, {"\x1b[24~", {F}}, {"\x1b[[A", {F}},
      {"\x1b[99~", {F}}, {"\x1b[Z", {F}}, {"\x1b[" + std::string(100, ';') + "~", {F}},
      {"\x1bq", {F, 'q'}}, {"\x1b", {F}}, {"\x1b[\x03", {F, 3}}, {"\x1bO\r", {F, '\r'}},
      {"\x1b\x1b[B", {F, F}},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed + "!");
    for (int key : c.keys) EXPECT_EQ(console_read_key(), key) << c.typed.substr(1);
    EXPECT_EQ(console_read_key(), '!') << c.typed.substr(1);
  }
}

TEST(ConsoleOutput, EveryPrintedLineFeedGoesOutAsCrLf) {
  // Line feeds first, last, doubled, in arguments, and in prints that outgrow the output
  // block or cross the flush size; an echoed key goes out as it is.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += i % 7 == 0 ? '\n' : static_cast<char>('a' + i % 26);
  std::string feeds = "x" + std::string(5000, '\n') + "y";  // each one doubles in place
  const char* texts[] = {"plain", "\n", "end\n", "\nstart", "\n\nboth\n\n", "mid\ndle", big.c_str(), feeds.c_str()};
  ScriptedConsole console("");
  std::string expected;
  auto widened = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  for (int round = 0; round < 6; ++round) {
    for (const char* text : texts) {
      console_print("%s|%d\r\n", text, round);
      expected += widened(std::string(text) + "|" + std::to_string(round) + "\r\n");
    }
    console_print("%s%s%s", big.c_str(), big.c_str(), big.c_str());
    expected += widened(big + big + big);
    console_echo_key('k');
    console_echo_key('\n');  // a control key echoes nothing
    expected += 'k';
  }
  EXPECT_TRUE(console.screen() == expected);
}
