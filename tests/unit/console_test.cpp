// The console over scripted input and a memory file: key reads, escape sequences, and
// the text stream's LF to CR LF.
#include "platform/console.hpp"

#include <vector>

#include "platform/channels.hpp"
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
  const int limit = 5 * 60 * 1000;  // the idle limit: five minutes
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

namespace {

// The idle clock, on a clock the test sets: what the console reads as now, and a key the
// caller types the moment the console next reads it, so that it finds the door waiting.
int64_t clock_now_ms = 0;
ScriptedConsole* typing_at_next_look = nullptr;

int64_t test_clock() {
  if (typing_at_next_look != nullptr) typing_at_next_look->type("!");
  typing_at_next_look = nullptr;
  return clock_now_ms;
}

}  // namespace

// Five minutes without a key end the visit, counted from the last key the door took,
// whenever that key was typed: keys typed ahead (behind a stalled write, say) count when
// they are read.
TEST(ConsoleWaits, TheIdleLimitCountsFromTheLastKeyTaken) {
  struct Look {
    int second;  // the caller types a key as the door looks at its clock then
    bool taken;  // and the door takes it; false: the visit has ended by then
  };
  struct Case {
    const char* name;
    std::vector<int> keys_read_at;  // keys typed ahead, read one at each of these seconds
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"no key: still there at 299 s", {}, {{299, true}}},
      {"no key: gone at 300 s", {}, {{300, false}}},
      {"a key at 200 s: still there at 310 s", {200}, {{310, true}}},
      {"a key at 200 s: still there at 499 s", {200}, {{499, true}}},
      {"a key at 200 s: gone at 500 s", {200}, {{500, false}}},
      {"keys typed ahead at 240 s, read from 241 s: there at 540 s",
       {241, 241, 241},
       {{540, true}}},
      {"keys typed ahead at 240 s, read from 241 s: gone at 541 s",
       {241, 241, 241},
       {{541, false}}},
      {"a key taken from a wait at 200 s restarts the clock as well",
       {},
       {{200, true}, {499, true}}},
      {"and ends the visit 300 s after it", {}, {{200, true}, {500, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole console("", true);
    clock_now_ms = 0;
    console_use_clock(test_clock);  // the visit starts at 0 s
    for (int second : c.keys_read_at) {
      clock_now_ms = second * 1000;
      console.type("k");
      EXPECT_EQ(console_read_key(), 'k');
    }
    for (const Look& look : c.looks) {
      clock_now_ms = look.second * 1000;
      typing_at_next_look = &console;
      EXPECT_EQ(console_read_key(), look.taken ? '!' : CALLER_GONE) << look.second << " s";
    }
    typing_at_next_look = nullptr;
  }
}
