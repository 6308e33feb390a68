// A telnet stream (RFC 854) as a host hands it to the door: everything but the caller's
// data is taken out, a byte at a time. Option requests are answered as RFC 854 and RFC 1143
// ask: the door takes none of the client's options and refuses each one it is asked to turn
// on, but for the two it offered itself, which count as on from the start (so a DONT that
// refuses the offer gets a WONT, which the client takes as the state it already holds). A
// request for the state an option is already in gets no answer, so a refusal never meets a
// refusal back and no negotiation loops. Subnegotiations are read through, never answered.
#include "platform/telnet.hpp"

namespace {

constexpr unsigned char kSE = 240;  // end of subnegotiation
constexpr unsigned char kSB = 250;  // start of subnegotiation
constexpr unsigned char kWILL = 251;
constexpr unsigned char kWONT = 252;
constexpr unsigned char kDO = 253;
constexpr unsigned char kDONT = 254;
constexpr unsigned char kIAC = 255;  // interpret as command

constexpr unsigned char kEcho = 1;
constexpr unsigned char kSuppressGoAhead = 3;

// A data byte for the caller, unless it is the NUL or LF that ends a CR.
bool give_data(TelnetState& state, unsigned char byte, unsigned char& data) {
  bool after_cr = state.after_cr;
  state.after_cr = byte == '\r';
  if (after_cr && (byte == '\0' || byte == '\n')) return false;
  data = byte;
  return true;
}

// The door's own option of that number, or none.
bool* door_option(TelnetState& state, unsigned char option) {
  if (option == kEcho) return &state.echo;
  if (option == kSuppressGoAhead) return &state.suppress_go_ahead;
  return nullptr;
}

// The answer to a request of the client's that `option` be on or off on its side (WILL,
// WONT) or on the door's (DO, DONT).
void answer_request(TelnetState& state, TelnetPhase request, unsigned char option) {
  bool* on = door_option(state, option);
  switch (request) {
    case TelnetPhase::will:  // the door takes no option of the client's
      state.answer = {kDONT, option};
      break;
    case TelnetPhase::do_option:
      if (on == nullptr) {
        state.answer = {kWONT, option};
      } else if (!*on) {
        *on = true;
        state.answer = {kWILL, option};
      }
      break;
    case TelnetPhase::dont:
      if (on != nullptr && *on) {
        *on = false;
        state.answer = {kWONT, option};
      }
      break;
    default:  // WONT: none of the client's options is ever on
      break;
  }
}

}  // namespace

bool telnet_decode(TelnetState& state, unsigned char byte, unsigned char& data) {
  state.answer = {};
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
      if (byte == kWILL) state.phase = TelnetPhase::will;
      if (byte == kWONT) state.phase = TelnetPhase::wont;
      if (byte == kDO) state.phase = TelnetPhase::do_option;
      if (byte == kDONT) state.phase = TelnetPhase::dont;
      if (byte == kSB) state.phase = TelnetPhase::subnegotiation;
      return false;  // NOP, GA, AYT, IP and the rest carry no data
    case TelnetPhase::will:
    case TelnetPhase::wont:
    case TelnetPhase::do_option:
    case TelnetPhase::dont:
      answer_request(state, state.phase, byte);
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

const char TELNET_OFFERS[6] = {static_cast<char>(kIAC), static_cast<char>(kWILL), kEcho,
                               static_cast<char>(kIAC), static_cast<char>(kWILL), kSuppressGoAhead};

int telnet_answer_bytes(const TelnetAnswer& answer, char bytes[3]) {
  if (answer.verb == 0) return 0;
  bytes[0] = static_cast<char>(kIAC);
  bytes[1] = static_cast<char>(answer.verb);
  bytes[2] = static_cast<char>(answer.option);
  return 3;
}
