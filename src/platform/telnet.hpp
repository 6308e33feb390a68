/// Telnet input decoding: the caller's data bytes out of a telnet stream, byte by byte.
#pragma once

#include <cstdint>

/// Where the decoder stands between two bytes of the stream.
enum class TelnetState : uint8_t {
  data,                // plain data
  after_cr,            // data, right after a CR: a NUL or LF here belongs to that CR
  command,             // after IAC
  option,              // after IAC WILL, WONT, DO or DONT: the option byte comes next
  subnegotiation,      // inside IAC SB ... IAC SE
  subnegotiation_iac,  // after an IAC inside a subnegotiation
};

/// Feeds one byte of the stream; true when it gives the caller a data byte, in `data`.
/// Commands, negotiations and subnegotiations give none; IAC IAC gives FFh; CR NUL and
/// CR LF give the one CR that Enter stands for.
bool telnet_decode(TelnetState& state, unsigned char byte, unsigned char& data);
