/// Telnet decoding, byte by byte: the caller's data bytes, and answers to option requests.
#pragma once

#include <cstdint>

/// Where the decoder stands in the stream's commands.
enum class TelnetPhase : uint8_t {
  data,                // plain data
  command,             // after IAC
  will,                // after IAC WILL: the option byte comes next
  wont,                // after IAC WONT
  do_option,           // after IAC DO
  dont,                // after IAC DONT
  subnegotiation,      // inside IAC SB ... IAC SE
  subnegotiation_iac,  // after an IAC inside a subnegotiation
};

/// What the door is to send the client for the last byte decoded: IAC, `verb`, `option`,
/// or nothing when `verb` is 0.
struct TelnetAnswer {
  unsigned char verb = 0;  // WILL, WONT or DONT
  unsigned char option = 0;
};

/// The decoder's state between two bytes of the stream, with the door's two options: it
/// offers to echo and to suppress go-ahead as it starts, so both begin on.
struct TelnetState {
  TelnetPhase phase = TelnetPhase::data;
  bool after_cr = false;          // the last data byte was a CR: a NUL or LF next belongs to it
  bool echo = true;               // the door echoes what the caller types (ECHO)
  bool suppress_go_ahead = true;  // the door sends no go-ahead (SGA)
  TelnetAnswer answer;            // the answer to the last byte, set by every telnet_decode
};

/// Feeds one byte of the stream; true when it gives the caller a data byte, in `data`.
/// Commands, negotiations and subnegotiations give none; IAC IAC gives FFh; CR NUL and
/// CR LF give the one CR that Enter stands for, even with commands between the two. The
/// byte that ends an option request may set `state.answer`: WILL x gets DONT x, DO x gets
/// WONT x but for ECHO and SGA, DONT turns ECHO or SGA off and gets WONT, DO turns it back
/// on and gets WILL; a request for the state an option is in gets nothing.
bool telnet_decode(TelnetState& state, unsigned char byte, unsigned char& data);

/// What the door says first on a raw socket, as every telnet server does at once, so that
/// the client goes into character mode: IAC WILL ECHO, IAC WILL SGA.
extern const char TELNET_OFFERS[6];

/// The bytes of an answer (IAC, its verb, its option) in `bytes`; their count, 0 for none.
int telnet_answer_bytes(const TelnetAnswer& answer, char bytes[3]);
