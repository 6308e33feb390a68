// The telnet decoder as a table: stream bytes in, the caller's data bytes out.
#include "platform/telnet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string decoded(const std::string& stream) {
  TelnetState state;
  std::string data;
  for (char byte : stream) {
    unsigned char out;
    if (telnet_decode(state, static_cast<unsigned char>(byte), out)) data += static_cast<char>(out);
  }
  return data;
}

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe",
                  SB = "\xfa", SE = "\xf0", NOP = "\xf1", GA = "\xf9", AYT = "\xf6";
const std::string NUL(1, '\0'), ECHO_OPTION = "\x01", SGA_OPTION = "\x03";
// A window-size report: 80 columns, 24 lines.
const std::string NAWS = IAC + SB + "\x1f" + NUL + "P" + NUL + "\x18" + IAC + SE;

TEST(TelnetDecode, CommandsAreTakenOutAndEnterIsOneCr) {
  struct Case {
    const char* name;
    std::string stream, data;
  };
  const Case cases[] = {
      {"plain data", "D15", "D15"},
      {"IAC IAC is FFh", "a" + IAC + IAC + "b", "a" + IAC + "b"},
      {"negotiations",
       IAC + WILL + ECHO_OPTION + "a" + IAC + DO + SGA_OPTION + IAC + WONT + "\x18" + IAC + DONT +
           "\x05" + "b",
       "ab"},
      {"NOP, GA and AYT", "a" + IAC + NOP + IAC + GA + IAC + AYT + "b", "ab"},
      {"a window-size report", "a" + NAWS + "b", "ab"},
      {"FFh inside a subnegotiation", "a" + IAC + SB + "\x1f" + IAC + IAC + IAC + SE + "b", "ab"},
      {"an unterminated subnegotiation ends at the next command",
       IAC + SB + "\x18" + IAC + NOP + "a", "a"},
      {"CR NUL", "1\r" + NUL + "2", "1\r2"},
      {"CR LF", "1\r\n2", "1\r2"},
      {"CR, NOP, LF", "1\r" + IAC + NOP + "\n2", "1\r2"},
      {"CR, NOP, NUL", "1\r" + IAC + NOP + NUL + "2", "1\r2"},
      {"CR, a negotiation and a subnegotiation, LF", "1\r" + IAC + DO + ECHO_OPTION + NAWS + "\n2",
       "1\r2"},
      {"CR CR LF: two Enters", "\r\r\n", "\r\r"},
      {"an LF after data is data", "\r1\n", "\r1\n"},
      {"an LF after IAC IAC is data", "\r" + IAC + IAC + "\n", "\r\xff\n"},
      {"a lone LF", "\n", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.stream), c.data) << c.name;
}

}  // namespace
