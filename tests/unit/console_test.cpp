// The console over scripted input and a memory file: key reads, escape sequences, and
// the text stream's LF to CR LF.
#include "platform/console.hpp"

#include <vector>

#include "scripted_console.hpp"

TEST(ConsoleKeys, EscapeSequencesArriveAsOneFunctionKey) {
  const int F = FUNCTION_KEY;
  struct Case {
    std::string typed;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"\x1b[D", {F}},
      {"\x1b[A", {F}},
      {"\x1bOB", {F}},
      {"\x1b[1;5C", {F}},
      {"\x1b[5~", {F}},
      {"\x1b[3~", {F}},
      {"\x1bOP", {F}},
      {"\x1b[21~", {F}},
      {"\x1b[24~", {F}},
      {"\x1b[[A", {F}},
      {"\x1b[99~", {F}},
      {"\x1b[Z", {F}},
      {"\x1b[" + std::string(100, ';') + "~", {F}},
      {"\x1bq", {F, 'q'}},
      {"\x1b", {F}},
      {"\x1b[\x03", {F, 3}},
      {"\x1bO\r", {F, '\r'}},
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
  const char* texts[] = {"plain",        "\n",       "end\n",     "\nstart",
                         "\n\nboth\n\n", "mid\ndle", big.c_str(), feeds.c_str()};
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
  EXPECT_EQ(console.screen(), expected);
}

TEST(ConsoleKeys, AGoneCallerIsSaidOnceAndForAll) {
  ScriptedConsole console("k");
  EXPECT_EQ(console_read_key(), 'k');
  EXPECT_EQ(console_read_key(), CALLER_GONE);
  EXPECT_EQ(console_read_key(), CALLER_GONE);
  std::string word = "unchanged";
  EXPECT_FALSE(console_read_word(word));
}

TEST(ConsoleWaits, NeverPastTheIdleLimit) {
  const int64_t start = 1000000;
  const int limit = static_cast<int>(IDLE_LIMIT_MS);
  struct Case {
    int64_t now;
    int wanted;
    int expected;
  };
  const Case cases[] = {
      {start, -1, limit},             // no limit of its own: the idle limit
      {start, 100, 100},              // a shorter wait stays as it is
      {start + limit - 50, 100, 50},  // cut to what is left
      {start + limit - 50, -1, 50},
      {start + limit, -1, 0},  // the limit has passed
      {start + limit, 100, 0},
      {start + limit + 5000, -1, 0},
      {start - 10, -1, limit + 10},  // a clock read before the start counts from it
  };
  for (const Case& c : cases)
    EXPECT_EQ(wait_limit_ms(c.now, start, c.wanted), c.expected)
        << c.now - start << " " << c.wanted;
}
