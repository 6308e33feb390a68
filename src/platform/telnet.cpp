// A telnet stream (RFC 854) as a host hands it to the door: everything but the caller's
// data is taken out, and nothing the client says is answered.
#include "platform/telnet.hpp"

namespace {

constexpr unsigned char kSE = 240;    // end of subnegotiation
constexpr unsigned char kSB = 250;    // start of subnegotiation
constexpr unsigned char kWILL = 251;  // WILL, WONT, DO, DONT: 251 to 254, each with an option
constexpr unsigned char kDONT = 254;
constexpr unsigned char kIAC = 255;  // interpret as command

// A data byte for the caller, unless it is the NUL or LF that ends a CR.
bool give_data(TelnetState& state, unsigned char byte, unsigned char& data) {
  bool after_cr = state.after_cr;
  state.after_cr = byte == '\r';
  if (after_cr && (byte == '\0' || byte == '\n')) return false;
  data = byte;
  return true;
}

}  // namespace

bool telnet_decode(TelnetState& state, unsigned char byte, unsigned char& data) {
  switch (state.phase) {
    case TelnetPhase::data:
      if (byte == kIAC) {
        state.phase = TelnetPhase::command;
        return false;
      }
      return give_data(state, byte, data);
    case TelnetPhase::command:
      state.phase = TelnetPhase::data;
      if (byte == kIAC) return give_data(state, byte, data);  // an escaped FFh data byte
      if (byte >= kWILL && byte <= kDONT) state.phase = TelnetPhase::option;
      if (byte == kSB) state.phase = TelnetPhase::subnegotiation;
      return false;  // NOP, GA, AYT, IP and the rest carry no data
    case TelnetPhase::option:
      state.phase = TelnetPhase::data;
      return false;
    case TelnetPhase::subnegotiation:
      if (byte == kIAC) state.phase = TelnetPhase::subnegotiation_iac;
      return false;
    case TelnetPhase::subnegotiation_iac:
      if (byte == kSE) {
        state.phase = TelnetPhase::data;
      } else if (byte == kIAC) {  // FFh inside the subnegotiation's own data
        state.phase = TelnetPhase::subnegotiation;
      } else {  // an unterminated subnegotiation: take this as the command it is
        state.phase = TelnetPhase::command;
        return telnet_decode(state, byte, data);
      }
      return false;
  }
  return false;
}
