// The telnet decoder as a table of streams: the bytes a client sends in, the data bytes
// the caller typed out. Each stream is also fed in two parts, split at every byte, with
// another stream decoded in between.
#include "platform/telnet.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                        AYT = 246, NOP = 241, SE = 240;
constexpr unsigned char ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, IS = 0;

// Bytes of a stream, written out by value.
std::string bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

const std::string CR = "\r", LF = "\n", NUL(1, '\0'), FF = "\xff";

std::string decode(TelnetState& state, const std::string& stream) {
  std::string data;
  for (char byte : stream) {
    unsigned char out = 0;
    if (telnet_decode(state, static_cast<unsigned char>(byte), out)) data += static_cast<char>(out);
  }
  return data;
}

struct Stream {
  const char* name;
  std::string in;
  std::string data;
};

// Each stream ends in data, so a decoder left inside a command shows.
const Stream kStreams[] = {
    {"plain data", "D15", "D15"},
    {"WILL", bytes({IAC, WILL, NAWS}) + "x", "x"},
    {"WONT", bytes({IAC, WONT, TTYPE}) + "x", "x"},
    {"DO", bytes({IAC, DO, ECHO}) + "x", "x"},
    {"DONT", bytes({IAC, DONT, SGA}) + "x", "x"},
    {"the answers to WILL ECHO and WILL SGA",
     bytes({IAC, DO, ECHO, IAC, DONT, SGA, IAC, DONT, ECHO, IAC, DO, SGA}) + "x", "x"},
    {"an option byte that is a letter", bytes({IAC, DONT, 'D', IAC, WONT, 'W'}) + "x", "x"},
    {"an option byte of FFh", bytes({IAC, WILL, IAC}) + "x", "x"},
    {"IAC IAC is FFh", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 0xff, 'b'})},
    {"IAC IAC twice", bytes({IAC, IAC, IAC, IAC}), FF + FF},
    {"NOP, GA and AYT", bytes({IAC, NOP, IAC, GA, IAC, AYT}) + "x", "x"},
    {"a terminal type", bytes({IAC, SB, TTYPE, IS}) + "XTERM" + bytes({IAC, SE}) + "x", "x"},
    {"a window 80 by 24", bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + "x", "x"},
    // 68 is 'D': leaked, it would start a deposit.
    {"a window 255 wide", bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 68, IAC, SE}) + "x", "x"},
    {"a window 255 by 255", bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, IAC, IAC, IAC, SE}) + "x", "x"},
    {"SE without IAC inside a subnegotiation",
     bytes({IAC, SB, TTYPE, IS, SE}) + "D" + bytes({IAC, SE}) + "x", "x"},
    {"an unterminated subnegotiation, then a negotiation",
     bytes({IAC, SB, NAWS, 0, 80, IAC, DO, 'D'}) + "x", "x"},
    {"an unterminated subnegotiation, then NOP", bytes({IAC, SB, TTYPE, IS, 'D', IAC, NOP}) + "x",
     "x"},
    {"CR LF is one CR", CR + LF + "y", CR + "y"},
    {"CR NUL is one CR", CR + NUL + "y", CR + "y"},
    {"CR then a key", CR + "y", CR + "y"},
    {"CR CR LF", CR + CR + LF + "y", CR + CR + "y"},
    {"LF and NUL alone are keys", LF + NUL + "y", LF + NUL + "y"},
    {"CR, NOP, LF", CR + bytes({IAC, NOP}) + LF + "y", CR + "y"},
    {"CR, NOP, NUL", CR + bytes({IAC, NOP}) + NUL + "y", CR + "y"},
    {"CR, negotiations, LF", CR + bytes({IAC, DO, ECHO, IAC, WILL, NAWS}) + LF + "y", CR + "y"},
    {"CR, a window report, NUL", CR + bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + NUL + "y",
     CR + "y"},
    {"CR, then IAC IAC is FFh", CR + bytes({IAC, IAC}) + "y", CR + FF + "y"},
    {"CR, FFh, then LF is a key", CR + bytes({IAC, IAC}) + LF + "y", CR + FF + LF + "y"},
    {"CR LF LF", CR + LF + LF + "y", CR + LF + "y"},
    {"an LF after a key that follows CR is a key", CR + "1" + LF + "y", CR + "1" + LF + "y"},
};

TEST(TelnetDecode, EachStreamGivesTheCallersDataBytes) {
  for (const Stream& s : kStreams) {
    TelnetState state;
    EXPECT_EQ(decode(state, s.in), s.data) << s.name;
  }
}

// What the decoder needs between two reads is all in its state: fed in two parts, with
// another caller's stream (ending inside a CR and a subnegotiation) decoded in between,
// every stream gives the same data.
TEST(TelnetDecode, SplitAtEveryByteGivesTheSameData) {
  const std::string other = "q" + CR + bytes({IAC, SB, NAWS, 0});
  for (const Stream& s : kStreams) {
    for (size_t split = 0; split <= s.in.size(); ++split) {
      TelnetState state;
      std::string data = decode(state, s.in.substr(0, split));
      TelnetState other_state;
      decode(other_state, other);
      data += decode(state, s.in.substr(split));
      EXPECT_EQ(data, s.data) << s.name << ", split at byte " << split;
    }
  }
}

}  // namespace
