// Callers as real hosts bring them: on a pseudo-terminal as it comes, on one the host left
// raw, and on a socket that carries telnet. Typing fast or slow shows the same screen; a
// typed amount is echoed and edited by the door; telnet commands never reach a key read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "harness.hpp"

namespace {

const std::string kQuestion = "Deposit how much of your remaining 30.0 minutes of time? ";

// The screen from the first status line on: the greeting's clock may differ between visits.
std::string from_status_lines(const std::string& output) {
  size_t at = output.find("You currently have");
  return at == std::string::npos ? output : output.substr(at);
}

// Inserts `echo` after the first `after` found at or past `from`; returns where it ends.
size_t insert_after(std::string& text, const std::string& after, const std::string& echo,
                    size_t from = 0) {
  size_t at = text.find(after, from);
  if (at == std::string::npos) return std::string::npos;
  text.insert(at + after.size(), echo);
  return at + after.size() + echo.size();
}

struct Callers : HostTest {
  void SetUp() override { set_up_host(3, 10); }
  // The same visit on pipes, where nothing echoes the amount.
  RunResult piped(const std::string& keys) {
    HostDir twin;
    twin.write_drop({});
    twin.write_users(3, 10);
    return run_visit(twin, keys);
  }
};

const Connection kInteractive[] = {Connection::pty, Connection::raw_pty, Connection::socket};

// Enter as each line sends it: CR on a terminal, CR NUL in a telnet stream.
const std::string& enter(Connection connection) {
  static const std::string cr = "\r", cr_nul("\r\0", 2);
  return connection == Connection::socket ? cr_nul : cr;
}

// Key by key, the caller also thinks a while at the question before the amount: the door
// waits for it as long as it takes, on a pipe too, where nothing shows that it waits.
TEST_F(Callers, TypedAheadOrKeyByKeyTheScreenIsTheSame) {
  const std::string piped_screen = from_status_lines(piped("D15\rYQ").output);
  std::string echoed_screen = piped_screen;
  insert_after(echoed_screen, kQuestion, "15\r\n");
  for (Connection connection :
       {Connection::pipes, Connection::pty, Connection::raw_pty, Connection::socket}) {
    for (bool burst : {true, false}) {
      SCOPED_TRACE(std::string(connection_name(connection)) +
                   (burst ? ", in one burst" : ", key by key"));
      host.write_users(3, 10);
      Caller caller(connection, {host.path("DOOR.SYS")});
      ASSERT_TRUE(caller.wait_for(kPrompt));
      std::string keys = "D15" + enter(connection) + "Y";
      if (burst) {
        caller.type(keys);
      } else {
        for (char key : keys) {
          caller.type(std::string(1, key));
          ASSERT_TRUE(caller.wait_input_taken());
          if (key == 'D') {
            ASSERT_TRUE(caller.wait_for(kQuestion));
            usleep(500 * 1000);  // the caller thinks it over
          }
        }
      }
      ASSERT_TRUE(caller.wait_for("You currently have 25"));
      caller.type("Q");
      RunResult r = caller.finish();
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(from_status_lines(r.output),
                connection == Connection::pipes ? piped_screen : echoed_screen);
      EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 25);
    }
  }
}

// Keys typed at "Deposit how much ...?", what the caller sees of them, and the amount read.
struct Typing {
  const char* name;
  std::string keys;  // Enter is added
  std::string echo;  // up to the line end the door echoes for Enter
  int amount;
};
const Typing kTyping[] = {
    {"plain", "15", "15", 15},
    {"BS", "1\b2", "1\b \b2", 2},
    {"DEL",
     "12\x7f"
     "5",
     "12\b \b5", 15},
    {"Ctrl-U",
     "99\x15"
     "7",
     "99\b \b\b \b7", 7},
    {"erase on an empty line",
     "\b\x7f\x15"
     "3",
     "3", 3},
    {"erase more than typed", "4\b\b\b6", "4\b \b6", 6},
    {"Ctrl-C and Ctrl-D",
     "1\x03\x04"
     "2",
     "12", 12},
    {"tab and other controls",
     "\t\x01\x1a"
     "8",
     "8", 8},
    {"cursor and function keys",
     "1\x1b[A\x1bOP\x1b[6~\x1b[[A"
     "2",
     "12", 12},
    {"letters and digits", "5x", "5x", 5},
    {"a space ends the word", "3 9", "3 9", 3},
};

TEST_F(Callers, TheDoorEchoesAndEditsTheTypedAmount) {
  for (Connection connection : kInteractive) {
    for (const Typing& t : kTyping) {
      SCOPED_TRACE(std::string(connection_name(connection)) + ": " + t.name);
      Caller caller(connection, {host.path("DOOR.SYS")});
      ASSERT_TRUE(caller.wait_for(kPrompt));  // raw by now: a terminal's own editing is off
      caller.type("d" + t.keys + enter(connection));
      std::string question = "You wish to deposit " + std::to_string(t.amount) + " minutes? ";
      ASSERT_TRUE(caller.wait_for(question));
      caller.type("nq");
      RunResult r = caller.finish();
      EXPECT_NE(r.output.find(kQuestion + t.echo + "\r\n" + question + "No\r\r\n"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST_F(Callers, EnterOnAnEmptyLineWaitsForTheAmount) {
  for (Connection connection : kInteractive) {
    SCOPED_TRACE(connection_name(connection));
    Caller caller(connection, {host.path("DOOR.SYS")});
    ASSERT_TRUE(caller.wait_for(kPrompt));
    caller.type("d" + enter(connection) + enter(connection) + "  ");
    ASSERT_TRUE(caller.wait_input_taken());
    caller.type("5" + enter(connection));
    ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
    caller.type("yq");
    RunResult r = caller.finish();
    EXPECT_NE(r.output.find(kQuestion + "\r\n\r\n  5\r\nYou wish to deposit 5 minutes? Yes"),
              std::string::npos);
  }
}

// At the menu, a lone ESC (nothing after it within the wait), NUL and Ctrl-A echo
// nothing; cursor and function keys mean nothing; each brings the prompt once more.
TEST_F(Callers, KeysThatMeanNothingAtTheMenuAndTheQuestion) {
  for (Connection connection : kInteractive) {
    SCOPED_TRACE(connection_name(connection));
    host.write_users(3, 10);
    Caller caller(connection, {host.path("DOOR.SYS")});
    ASSERT_TRUE(caller.wait_for(kPrompt));
    caller.type("\x1b");
    ASSERT_TRUE(caller.wait_for(kPrompt + "\r\r\n" + kPrompt));  // after the escape wait
    caller.type(std::string("\0\x01", 2) + "\x1b[6~\x1b[21~\x1b[15~\x1b[A\x1b[B\x1b[C\x1b[D?");
    std::string again;  // ESC, NUL, Ctrl-A and seven sequences: each one prompt more
    for (int key = 0; key < 10; ++key) again += "\r\r\n" + kPrompt;
    ASSERT_TRUE(caller.wait_for("[W]ithdraw Time\r\r\n\r\r\n" + kPrompt + again + "?\r\r\n"));
    caller.type("d1" + enter(connection) + "\x1b[6~\x1b[21~\x1b\x1bOPy");
    ASSERT_TRUE(caller.wait_for("You currently have 11"));
    caller.type("q");
    RunResult r = caller.finish();
    std::string asked = "You wish to deposit 1 minutes? ";
    EXPECT_NE(r.output.find(asked + "\r\r\n" + asked + "\r\r\n" + asked + "\r\r\n" + asked +
                            "\r\r\n" + asked + "Yes\r\r\n"),
              std::string::npos);
    EXPECT_EQ(r.status, 0);
  }
}

// ---- Telnet ---------------------------------------------------------------------------

const std::string kIAC = "\xff";
std::string iac(std::initializer_list<unsigned char> bytes) {
  std::string out = kIAC;
  for (unsigned char b : bytes) out += static_cast<char>(b);
  return out;
}
constexpr unsigned char WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240, IS = 0;
constexpr unsigned char NOP = 241, TELOPT_ECHO = 1, TELOPT_SGA = 3;

// The door's output on a socket taken apart: the screen (IAC IAC back to FFh) and the telnet
// commands, in the order each went out. Where an answer falls among the screen's bytes
// depends on when the door read the request.
struct TelnetOutput {
  std::string screen;
  std::string commands;
};
TelnetOutput split_telnet(const std::string& output) {
  TelnetOutput out;
  for (size_t at = 0; at < output.size(); ++at) {
    if (output[at] != '\xff') {
      out.screen += output[at];
    } else if (output.compare(at, 2, "\xff\xff") == 0) {
      out.screen += output[at++];
    } else {
      out.commands += output.substr(at, 3);
      at += 2;
    }
  }
  return out;
}

const std::string kOffers = iac({WILL, TELOPT_ECHO}) + iac({WILL, TELOPT_SGA});

// What a telnet client sends as it connects, and a window-size report 81 (51h, 'Q') wide.
std::string client_negotiation() {
  return iac({DO, 3}) + iac({WILL, 24}) + iac({WILL, 31}) + iac({WILL, 32}) + iac({WILL, 33}) +
         iac({WILL, 34}) + iac({WILL, 39}) + iac({DO, 5}) + iac({WILL, 35}) +
         iac({SB, 31, 0, 81, 0, 24}) + kIAC + static_cast<char>(SE) + iac({SB, 24, IS}) + "XTERM" +
         kIAC + static_cast<char>(SE) + iac({241}) + iac({249}) + iac({246});  // NOP, GA, AYT
}
// The door's answers to it: each option the client offers refused, and the DO of one the
// door does not take; the DO SGA the door offered itself gets nothing.
std::string answers_to_client_negotiation() {
  return iac({DONT, 24}) + iac({DONT, 31}) + iac({DONT, 32}) + iac({DONT, 33}) + iac({DONT, 34}) +
         iac({DONT, 39}) + iac({WONT, 5}) + iac({DONT, 35});
}

TEST_F(Callers, TelnetSocketSplitAtEveryByteGivesThePlainVisit) {
  // A deposit with CR NUL, FFh typed at the menu (IAC IAC), a withdrawal with CR LF
  // answered No by Enter (CR NUL: one key, not two), then Q.
  const std::string keys = client_negotiation() + "D15" + std::string("\r\0", 2) + "Y" +
                           iac({255}) + "W3\r\n" + std::string("\r\0", 2) + iac({WILL, 1}) + "Q";
  HostDir twin;
  twin.write_drop({});
  twin.write_users(3, 10);
  RunResult plain = run_visit(twin, "D15\rY\xffW3\r\rQ");
  std::string expected = from_status_lines(plain.output);
  size_t at = insert_after(expected, kQuestion, "15\r\n");
  insert_after(expected, "Withdraw how of your deposited 25 minutes of time? ", "3\r\n", at);
  ASSERT_NE(expected.find("You wish to withdraw 3 minutes? No"), std::string::npos);
  const std::string commands = kOffers + answers_to_client_negotiation() + iac({DONT, 1});

  for (size_t split = 0; split < keys.size(); ++split) {
    SCOPED_TRACE("split at byte " + std::to_string(split));
    host.write_users(3, 10);
    host.write("logs/ACTIVITY.LOG", "");
    Caller caller(Connection::socket, {host.path("DOOR.SYS")});
    caller.type(keys.substr(0, split));
    ASSERT_TRUE(caller.wait_input_taken());
    caller.type(keys.substr(split));
    TelnetOutput out = split_telnet(caller.finish().output);
    ASSERT_EQ(from_status_lines(out.screen), expected);
    ASSERT_EQ(out.commands, commands);
    ASSERT_EQ(host.read("data/USER.LST"), twin.read("data/USER.LST"));
    ASSERT_EQ(host.read("logs/ACTIVITY.LOG"), twin.read("logs/ACTIVITY.LOG"));
  }
}

// A raw socket has no telnet server to put the client in character mode, so the door offers
// to echo and to suppress go-ahead, once, before the title block; a pipe or a pty gets none.
// The client's acceptance of the two offers gets nothing, and neither do its refusals of
// options that are off; its requests for options the door does not take get refusals.
TEST_F(Callers, OnASocketTheDoorFirstSaysItWillEchoAndSuppressGoAhead) {
  ASSERT_EQ(kOffers, "\xff\xfb\x01\xff\xfb\x03");
  const std::string accepted =
      iac({DO, TELOPT_ECHO}) + iac({DO, TELOPT_SGA}) + iac({DONT, 5}) + iac({WONT, 24});
  std::string plain = run_visit(host, "D15\rYQ").output;
  std::string title_block = plain.substr(0, plain.find("Good "));  // up to the clock
  std::string expected = from_status_lines(plain);
  insert_after(expected, kQuestion, "15\r\n");
  for (Connection connection : {Connection::pipes, Connection::pty, Connection::socket}) {
    SCOPED_TRACE(connection_name(connection));
    bool socket = connection == Connection::socket;
    host.write_users(3, 10);
    Caller caller(connection, {host.path("DOOR.SYS")});
    if (socket) caller.type(accepted);  // as a client answers at connect
    ASSERT_TRUE(caller.wait_for(kPrompt));
    // Requests between the keys: the client offers to report its window, and asks the door
    // to send its terminal type.
    std::string keys = "D";
    if (socket) keys += iac({WILL, 31});
    keys += "15" + enter(connection);
    if (socket) keys += iac({DO, 24});
    caller.type(keys + "YQ");
    RunResult r = caller.finish();
    TelnetOutput out = split_telnet(r.output);
    std::string opening = socket ? kOffers : "";
    EXPECT_EQ(r.output.substr(0, opening.size() + title_block.size()), opening + title_block);
    EXPECT_EQ(out.commands, socket ? kOffers + iac({DONT, 31}) + iac({WONT, 24}) : "");
    EXPECT_EQ(from_status_lines(out.screen),
              connection == Connection::pipes ? from_status_lines(plain) : expected);
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 25);
  }
}

// A client that says DONT ECHO echoes what its caller types itself: the door answers WONT
// ECHO once and echoes no typed amount from then on, nor its edits and its Enter (the menu
// key and Yes are the door's screen, not an echo, and stay). DONT SGA gets WONT SGA once; asked
// again, neither answers.
TEST_F(Callers, AfterDontEchoTheDoorNoLongerEchoesTheAmount) {
  const std::string refused = iac({DO, TELOPT_ECHO}) + iac({DO, TELOPT_SGA}) +
                              iac({DONT, TELOPT_ECHO}) + iac({DONT, TELOPT_SGA});
  std::string plain = from_status_lines(run_visit(host, "D15\rYQ").output);
  host.write_users(3, 10);
  Caller caller(Connection::socket, {host.path("DOOR.SYS")});
  caller.type(refused);
  // Read with the first key, so answered once the menu's prompt is out.
  ASSERT_TRUE(caller.wait_for(kPrompt + iac({WONT, TELOPT_ECHO}) + iac({WONT, TELOPT_SGA})));
  caller.type("D16\b" + iac({DONT, TELOPT_ECHO}) + "5" + enter(Connection::socket) +
              iac({DONT, TELOPT_SGA}) + "YQ");
  TelnetOutput out = split_telnet(caller.finish().output);
  EXPECT_EQ(out.commands, kOffers + iac({WONT, TELOPT_ECHO}) + iac({WONT, TELOPT_SGA}));
  EXPECT_EQ(from_status_lines(out.screen), plain);
  EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 25);
}

// A client that waits for the answer to a request before it goes on gets it while the door
// waits for a key, not with the door's next output. A burst of a thousand requests gets
// one refusal for each WILL or DO, nothing for a WONT or DONT, and leaves the screen as it
// was.
TEST_F(Callers, RequestsAreAnsweredBeforeTheDoorWaits) {
  Caller caller(Connection::socket, {host.path("DOOR.SYS")});
  ASSERT_TRUE(caller.wait_for(kPrompt));
  caller.type(iac({WILL, 24}));
  ASSERT_TRUE(caller.wait_for(kPrompt + iac({DONT, 24})));
  std::string burst, refusals;
  for (int request = 0; request < 1000; ++request) {
    unsigned char option = static_cast<unsigned char>(40 + request % 200);  // none the door's
    unsigned char verb = static_cast<unsigned char>(WILL + request % 4);
    burst += iac({verb, option});
    if (verb == WILL) refusals += iac({DONT, option});
    if (verb == DO) refusals += iac({WONT, option});
  }
  caller.type(burst);
  ASSERT_TRUE(caller.wait_for(refusals));
  caller.type("Q");
  TelnetOutput out = split_telnet(caller.finish().output);
  EXPECT_EQ(out.commands, kOffers + iac({DONT, 24}) + refusals);
  EXPECT_EQ(from_status_lines(out.screen), from_status_lines(run_visit(host, "Q").output));
}

// Enter from a client that sends telnet commands between its CR and the LF or NUL after it:
// one key, at the yes/no question (No, then the menu once) and ending an amount (the
// question once, then answered).
TEST_F(Callers, TelnetCommandsInsideAnEnterLeaveItOneKey) {
  struct Case {
    const char* name;
    std::string enter;
  };
  auto cr_then = [](const std::string& commands, char end) { return "\r" + commands + end; };
  const Case cases[] = {
      {"CR, NOP, LF", cr_then(iac({NOP}), '\n')},
      {"CR, NOP, NUL", cr_then(iac({NOP}), '\0')},
      {"CR, a negotiation, a subnegotiation and NOP, LF",
       cr_then(iac({DO, TELOPT_ECHO}) + iac({SB, 31, 0, 80, 0, 24}) + kIAC + static_cast<char>(SE) +
                   iac({NOP}),
               '\n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At the question: Enter answers No, and the menu's prompt comes once.
    host.write_users(3, 10);
    std::string answered_no = from_status_lines(piped("D5\r\rQ").output);
    insert_after(answered_no, kQuestion, "5\r\n");
    Caller at_question(Connection::socket, {host.path("DOOR.SYS")});
    at_question.type("D5" + enter(Connection::socket) + c.enter + 'Q');
    RunResult r = at_question.finish();
    EXPECT_EQ(from_status_lines(r.output), answered_no);
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 10);

    // Ending an amount: the question is asked once and Y answers it.
    std::string deposited = from_status_lines(piped("D5\rYQ").output);
    insert_after(deposited, kQuestion, "5\r\n");
    Caller in_amount(Connection::socket, {host.path("DOOR.SYS")});
    in_amount.type("D5" + c.enter + "YQ");
    r = in_amount.finish();
    EXPECT_EQ(from_status_lines(r.output), deposited);
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 15);
  }
}

TEST_F(Callers, TelnetOutputDoublesFFh) {
  host.write_drop({.user_name = "S\xff"
                                "m"});
  Caller caller(Connection::socket, {host.path("DOOR.SYS")});
  caller.type("Q");
  RunResult r = caller.finish();
  EXPECT_NE(r.output.find(", S\xff\xff"
                          "m, it's"),
            std::string::npos);
  EXPECT_EQ(run_visit(host, "Q").output.find(", S\xff\xff"), std::string::npos);  // pipes: as it is
}

}  // namespace
