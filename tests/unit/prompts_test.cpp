// The yes/no and number prompts, over a scripted console.
#include "term/prompts.hpp"

#include "scripted_console.hpp"

namespace {

const Palette kPlain = make_palette(false);

}  // namespace

TEST(AskYesNo, AnswersOnYNOrEnterAndAsksAgainOtherwise) {
  struct Case {
    std::string keys;
    Answer answer;
    std::string screen;
  };
  const Case cases[] = {
      {"y", Answer::yes, "Sure? Yes\r\r\n"},
      {"Y", Answer::yes, "Sure? Yes\r\r\n"},
      {"n", Answer::no, "Sure? No\r\r\n"},
      {"N", Answer::no, "Sure? No\r\r\n"},
      {"\r", Answer::no, "Sure? No\r\r\n"},
      {"Q \x03\x1b[Ay", Answer::yes,
       "Sure? \r\r\nSure? \r\r\nSure? \r\r\nSure? \r\r\nSure? Yes\r\r\n"},
      {"x", Answer::caller_gone, "Sure? \r\r\nSure? "},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.keys);
    EXPECT_EQ(ask_yes_no(kPlain, "Sure? "), c.answer) << c.keys;
    EXPECT_EQ(console.screen(), c.screen) << c.keys;
  }
}

TEST(AskYesNo, PromptIsInTheQuestionColour) {
  ScriptedConsole console("n");
  EXPECT_EQ(ask_yes_no(make_palette(true), "Sure? "), Answer::no);
  EXPECT_EQ(console.screen(), "\x1b[0;32;40mSure? No\r\r\n");
}

TEST(ReadNumber, ReadsOneWord) {
  struct Case {
    std::string typed;
    uint16_t value;
  };
  const Case cases[] = {
      {"12\r", 12},
      {"007\r", 7},
      {"abc\r", 0},
      {"5x\r", 5},
      {"123\r", 123},
      {"1234\r", 1234},  // four digits stay four, to be refused, not read as 123
      {"12345\r", 1234},
      {"-1\r", 65535},
      {"\r\r\n  \t42\r\n", 42},
      {"9\n", 9},
      {std::string(500, '7') + "\r", 7777},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(read_number(3), std::optional<uint16_t>(c.value)) << c.typed;
  }
}

TEST(ReadNumber, TextAfterTheWordAnswersTheNextRead) {
  ScriptedConsole console("5 7\rY");
  EXPECT_EQ(read_number(3), std::optional<uint16_t>(5));
  EXPECT_EQ(read_number(3), std::optional<uint16_t>(7));
  EXPECT_EQ(console_read_key(), 'Y');       // the key after Enter is still there for a key read
  EXPECT_EQ(read_number(3), std::nullopt);  // then the input ends
}

TEST(ReadNumber, LineEndsLeaveTheFollowingKeys) {
  struct Case {
    std::string typed;
    unsigned char next_key;
  };
  const Case cases[] = {
      {"15\r\nY", 'Y'}, {std::string("15\r\0Y", 5), 'Y'}, {"15\rY", 'Y'}, {"15\nY", 'Y'},
      {"15\r\r", '\r'},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(read_number(3), std::optional<uint16_t>(15));
    EXPECT_EQ(console_read_key(), c.next_key);
  }
}
