/// Telnet input decoding: the caller's data bytes out of a telnet stream, byte by byte.
#pragma once

#include <cstdint>

/// Where the decoder stands in the stream's commands.
enum class TelnetPhase : uint8_t {
  data,                // plain data
  command,             // after IAC
  option,              // after IAC WILL, WONT, DO or DONT: the option byte comes next
  subnegotiation,      // inside IAC SB ... IAC SE
  subnegotiation_iac,  // after an IAC inside a subnegotiation
};

/// The decoder's state between two bytes of the stream.
struct TelnetState {
  TelnetPhase phase = TelnetPhase::data;
  bool after_cr = false;  // the last data byte was a CR: a NUL or LF next belongs to it
};

/// Feeds one byte of the stream; true when it gives the caller a data byte, in `data`.
/// Commands, negotiations and subnegotiations give none; IAC IAC gives FFh; CR NUL and
/// CR LF give the one CR that Enter stands for, even with commands between the two.
bool telnet_decode(TelnetState& state, unsigned char byte, unsigned char& data);
