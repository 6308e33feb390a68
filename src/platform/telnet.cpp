// A telnet stream (RFC 854) as a host hands it to the door: the host owns the session's
// options, so everything but the caller's data is taken out and nothing is answered.
#include "platform/telnet.hpp"

namespace {

constexpr unsigned char kSE = 240;    // end of subnegotiation
constexpr unsigned char kSB = 250;    // start of subnegotiation
constexpr unsigned char kWILL = 251;  // WILL, WONT, DO, DONT: 251 to 254, each with an option
constexpr unsigned char kDONT = 254;
constexpr unsigned char kIAC = 255;  // interpret as command

}  // namespace

bool telnet_decode(TelnetState& state, unsigned char byte, unsigned char& data) {
  switch (state) {
    case TelnetState::data:
    case TelnetState::after_cr: {
      bool after_cr = state == TelnetState::after_cr;
      state = TelnetState::data;
      if (byte == kIAC) {
        state = TelnetState::command;
        return false;
      }
      if (after_cr && (byte == '\0' || byte == '\n')) return false;
      if (byte == '\r') state = TelnetState::after_cr;
      data = byte;
      return true;
    }
    case TelnetState::command:
      state = TelnetState::data;
      if (byte == kIAC) {  // an escaped FFh data byte
        data = byte;
        return true;
      }
      if (byte >= kWILL && byte <= kDONT) state = TelnetState::option;
      if (byte == kSB) state = TelnetState::subnegotiation;
      return false;  // NOP, GA, AYT, IP and the rest carry no data
    case TelnetState::option:
      state = TelnetState::data;
      return false;
    case TelnetState::subnegotiation:
      if (byte == kIAC) state = TelnetState::subnegotiation_iac;
      return false;
    case TelnetState::subnegotiation_iac:
      if (byte == kSE) {
        state = TelnetState::data;
      } else if (byte == kIAC) {  // FFh inside the subnegotiation's own data
        state = TelnetState::subnegotiation;
      } else {  // an unterminated subnegotiation: take this as the command it is
        state = TelnetState::command;
        return telnet_decode(state, byte, data);
      }
      return false;
  }
  return false;
}
