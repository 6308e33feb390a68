// The telnet decoder as a table of streams: the bytes a client sends in, the data bytes
// the caller typed and the answers the door sends back out. Each stream is also fed in two
// parts, split at every byte, with another stream decoded in between.
#include "platform/telnet.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                        AYT = 246, NOP = 241, SE = 240;
constexpr unsigned char ECHO = 1, SGA = 3, STATUS = 5, TTYPE = 24, NAWS = 31, NEW_ENVIRON = 39,
                        IS = 0;

// Bytes of a stream, written out by value.
std::string bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

const std::string CR = "\r", LF = "\n", NUL(1, '\0'), FF = "\xff";

// What a stream gives: the caller's data bytes, and the door's answers as they go out.
struct Decoded {
  std::string data;
  std::string answers;
};

Decoded decode(TelnetState& state, const std::string& stream) {
  Decoded out;
  for (char byte : stream) {
    unsigned char data = 0;
    if (telnet_decode(state, static_cast<unsigned char>(byte), data))
      out.data += static_cast<char>(data);
    if (state.answer.verb != 0) out.answers += bytes({IAC, state.answer.verb, state.answer.option});
  }
  return out;
}

struct Stream {
  const char* name;
  std::string in;
  std::string data;
  std::string answers = "";
  bool echo = true;  // the door still echoes at the end
};

// Each stream ends in data, so a decoder left inside a command shows.
const Stream kStreams[] = {
    {"plain data", "D15", "D15"},
    {"NOP, GA and AYT", bytes({IAC, NOP, IAC, GA, IAC, AYT}) + "x", "x"},
    {"IAC IAC is FFh", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 0xff, 'b'})},
    {"IAC IAC twice", bytes({IAC, IAC, IAC, IAC}), FF + FF},

    // The client's options: the door takes none, so each WILL is refused, each time, and a
    // WONT, which can only say what already holds, gets nothing.
    {"WILL", bytes({IAC, WILL, NAWS}) + "x", "x", bytes({IAC, DONT, NAWS})},
    {"WILL twice", bytes({IAC, WILL, TTYPE, IAC, WILL, TTYPE}) + "x", "x",
     bytes({IAC, DONT, TTYPE, IAC, DONT, TTYPE})},
    {"WILL ECHO from the client", bytes({IAC, WILL, ECHO}) + "x", "x", bytes({IAC, DONT, ECHO})},
    {"WONT", bytes({IAC, WONT, TTYPE}) + "x", "x"},
    {"the refusal of a refusal", bytes({IAC, WILL, NAWS, IAC, WONT, NAWS}) + "x", "x",
     bytes({IAC, DONT, NAWS})},
    // The door's options: DO is refused but for ECHO and SGA, which the door offered and
    // which are on, so their DO gets nothing; DONT gets nothing for an option that is off.
    {"DO", bytes({IAC, DO, STATUS}) + "x", "x", bytes({IAC, WONT, STATUS})},
    {"DO twice", bytes({IAC, DO, STATUS, IAC, DO, STATUS}) + "x", "x",
     bytes({IAC, WONT, STATUS, IAC, WONT, STATUS})},
    {"the client takes both offers", bytes({IAC, DO, ECHO, IAC, DO, SGA}) + "x", "x"},
    {"DONT for an option that is off", bytes({IAC, DONT, STATUS, IAC, DONT, NAWS}) + "x", "x"},
    {"DONT SGA, once answered", bytes({IAC, DONT, SGA, IAC, DONT, SGA}) + "x", "x",
     bytes({IAC, WONT, SGA})},
    {"DONT ECHO, once answered: the door echoes no more",
     bytes({IAC, DO, ECHO, IAC, DONT, ECHO, IAC, DONT, ECHO}) + "x", "x", bytes({IAC, WONT, ECHO}),
     false},
    {"DONT ECHO, then DO ECHO: the door echoes again",
     bytes({IAC, DONT, ECHO, IAC, DO, ECHO, IAC, DO, ECHO}) + "x", "x",
     bytes({IAC, WONT, ECHO, IAC, WILL, ECHO})},
    {"DONT SGA leaves the echo on", bytes({IAC, DONT, SGA}) + "x", "x", bytes({IAC, WONT, SGA})},
    {"what a client asks at connect",
     bytes({IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, WILL, NEW_ENVIRON, IAC, DO,
            STATUS}) +
         "x",
     "x", bytes({IAC, DONT, TTYPE, IAC, DONT, NAWS, IAC, DONT, NEW_ENVIRON, IAC, WONT, STATUS})},
    {"an option byte that is a letter", bytes({IAC, DONT, 'D', IAC, WONT, 'W'}) + "x", "x"},
    {"an option byte of FFh", bytes({IAC, WILL, IAC}) + "x", "x", bytes({IAC, DONT, IAC})},

    // Subnegotiations are read through and never answered, whatever bytes they hold.
    {"a terminal type", bytes({IAC, SB, TTYPE, IS}) + "XTERM" + bytes({IAC, SE}) + "x", "x"},
    {"a window 80 by 24", bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + "x", "x"},
    // 68 is 'D': leaked, it would start a deposit.
    {"a window 255 wide", bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 68, IAC, SE}) + "x", "x"},
    {"a window 255 by 255", bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, IAC, IAC, IAC, SE}) + "x", "x"},
    {"request bytes inside a subnegotiation",
     bytes({IAC, SB, NEW_ENVIRON, WILL, ECHO, DO, STATUS, DONT, ECHO, IAC, IAC, WILL, 1, IAC, SE}) +
         "x",
     "x"},
    {"SE without IAC inside a subnegotiation",
     bytes({IAC, SB, TTYPE, IS, SE}) + "D" + bytes({IAC, SE}) + "x", "x"},
    // A command in place of IAC SE ends the subnegotiation and is taken as what it is.
    {"an unterminated subnegotiation, then a negotiation",
     bytes({IAC, SB, NAWS, 0, 80, IAC, DO, 'D'}) + "x", "x", bytes({IAC, WONT, 'D'})},
    {"an unterminated subnegotiation, then NOP", bytes({IAC, SB, TTYPE, IS, 'D', IAC, NOP}) + "x",
     "x"},

    {"CR LF is one CR", CR + LF + "y", CR + "y"},
    {"CR NUL is one CR", CR + NUL + "y", CR + "y"},
    {"CR then a key", CR + "y", CR + "y"},
    {"CR CR LF", CR + CR + LF + "y", CR + CR + "y"},
    {"LF and NUL alone are keys", LF + NUL + "y", LF + NUL + "y"},
    {"CR, NOP, LF", CR + bytes({IAC, NOP}) + LF + "y", CR + "y"},
    {"CR, NOP, NUL", CR + bytes({IAC, NOP}) + NUL + "y", CR + "y"},
    {"CR, negotiations, LF", CR + bytes({IAC, DO, ECHO, IAC, WILL, NAWS}) + LF + "y", CR + "y",
     bytes({IAC, DONT, NAWS})},
    {"CR, a window report, NUL", CR + bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + NUL + "y",
     CR + "y"},
    {"CR, then IAC IAC is FFh", CR + bytes({IAC, IAC}) + "y", CR + FF + "y"},
    {"CR, FFh, then LF is a key", CR + bytes({IAC, IAC}) + LF + "y", CR + FF + LF + "y"},
    {"CR LF LF", CR + LF + LF + "y", CR + LF + "y"},
    {"an LF after a key that follows CR is a key", CR + "1" + LF + "y", CR + "1" + LF + "y"},
};

TEST(TelnetDecode, EachStreamGivesTheCallersDataAndTheDoorsAnswers) {
  for (const Stream& s : kStreams) {
    TelnetState state;
    Decoded got = decode(state, s.in);
    EXPECT_EQ(got.data, s.data) << s.name;
    EXPECT_EQ(got.answers, s.answers) << s.name;
    EXPECT_EQ(state.echo, s.echo) << s.name;
  }
}

// What the decoder needs between two reads is all in its state: fed in two parts, with
// another caller's stream (ending inside a CR and a request, its echo turned off) decoded in
// between, every stream gives the same data and the same answers.
TEST(TelnetDecode, SplitAtEveryByteGivesTheSameDataAndAnswers) {
  const std::string other = "q" + CR + bytes({IAC, DONT, ECHO, IAC, DONT, SGA, IAC, WILL});
  for (const Stream& s : kStreams) {
    for (size_t split = 0; split <= s.in.size(); ++split) {
      TelnetState state;
      Decoded got = decode(state, s.in.substr(0, split));
      TelnetState other_state;
      decode(other_state, other);
      Decoded rest = decode(state, s.in.substr(split));
      EXPECT_EQ(got.data + rest.data, s.data) << s.name << ", split at byte " << split;
      EXPECT_EQ(got.answers + rest.answers, s.answers) << s.name << ", split at byte " << split;
      EXPECT_EQ(state.echo, s.echo) << s.name << ", split at byte " << split;
    }
  }
}

// A client that floods the door with 1,000 requests in one burst, WILL, DO, WONT and DONT
// for one option after another: each WILL and each refused DO gets its one refusal, a WONT
// never anything, a DONT only when it turns the door's ECHO or SGA off. So the answers can
// never outgrow the requests, and two sides that both refuse never answer each other.
TEST(TelnetDecode, AThousandRequestsInOneBurstGetBoundedAnswers) {
  std::string burst, expected;
  for (int round = 0; round < 250; ++round) {
    unsigned char option = static_cast<unsigned char>(round);
    burst += bytes({IAC, WILL, option, IAC, DO, option, IAC, WONT, option, IAC, DONT, option});
    expected += bytes({IAC, DONT, option});
    expected += bytes({IAC, WONT, option});  // refusing DO x, or answering DONT ECHO or SGA
  }
  TelnetState state;
  Decoded got = decode(state, burst + "x");
  EXPECT_EQ(got.data, "x");
  EXPECT_EQ(got.answers, expected);
  EXPECT_LE(got.answers.size(), burst.size() / 2);
  EXPECT_FALSE(state.echo);
  EXPECT_FALSE(state.suppress_go_ahead);

  // 1,000 refusals more, WONT and DONT, the door's options now off: not one is answered.
  std::string refusals;
  for (int round = 0; round < 500; ++round) {
    unsigned char option = static_cast<unsigned char>(round);
    refusals += bytes({IAC, WONT, option, IAC, DONT, option});
  }
  EXPECT_EQ(decode(state, refusals + "x").answers, "");
}

}  // namespace
