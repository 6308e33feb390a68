// The telnet decoder on arbitrary bytes from a stranger's socket. Every byte is checked as
// it is decoded: a data byte is only ever the byte fed, in plain data or as the second FFh of
// IAC IAC, never a command's byte nor the NUL or LF that belongs to a CR; an answer only ever
// ends an option request, names the option it answers, and never answers a WONT, a request
// for the state an option is already in, or a DONT for an option that is off, so no
// negotiation can loop. Then the stream is decoded again split in three, the state carried
// across as the door carries it from one read to the next: the same data and answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/telnet.hpp"

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace {

constexpr unsigned char kWILL = 251;
constexpr unsigned char kWONT = 252;
constexpr unsigned char kDONT = 254;
constexpr unsigned char kIAC = 255;
constexpr unsigned char kEcho = 1;
constexpr unsigned char kSuppressGoAhead = 3;

// Whether the door's side of `option` is on in `state`; the door has only its two.
bool door_has_on(const TelnetState& state, unsigned char option) {
  if (option == kEcho) return state.echo;
  if (option == kSuppressGoAhead) return state.suppress_go_ahead;
  return false;
}

// What one byte may give, given the state before it; traps on anything else.
void check_byte(const TelnetState& before, const TelnetState& after, unsigned char byte,
                bool gave_data, unsigned char data) {
  if (gave_data) {
    CHECK(data == byte);
    bool plain = before.phase == TelnetPhase::data && byte != kIAC;
    bool escaped_iac = before.phase == TelnetPhase::command && byte == kIAC;
    CHECK(plain || escaped_iac);
    CHECK(!(before.after_cr && (byte == '\0' || byte == '\n')));
  }

  const TelnetAnswer& answer = after.answer;
  if (answer.verb == 0) {
    // Only a request for what is already so goes unanswered (and WONT, always).
    if (before.phase == TelnetPhase::will) __builtin_trap();
    if (before.phase == TelnetPhase::do_option) CHECK(door_has_on(before, byte));
    if (before.phase == TelnetPhase::dont) CHECK(!door_has_on(before, byte));
    return;
  }
  CHECK(!gave_data);
  CHECK(answer.option == byte);
  switch (before.phase) {
    case TelnetPhase::will:
      CHECK(answer.verb == kDONT);
      break;
    case TelnetPhase::do_option:
      CHECK(!door_has_on(before, byte));
      CHECK(answer.verb == (byte == kEcho || byte == kSuppressGoAhead ? kWILL : kWONT));
      break;
    case TelnetPhase::dont:
      CHECK(door_has_on(before, byte));
      CHECK(answer.verb == kWONT && !door_has_on(after, byte));
      break;
    default:  // WONT, data, commands, subnegotiations: never answered
      __builtin_trap();
  }
  char bytes[3];
  CHECK(telnet_answer_bytes(answer, bytes) == 3);
  CHECK(static_cast<unsigned char>(bytes[0]) == kIAC);
  CHECK(static_cast<unsigned char>(bytes[1]) == answer.verb);
  CHECK(static_cast<unsigned char>(bytes[2]) == answer.option);
}

struct Decoded {
  std::string data;
  std::string answers;
};

// Decodes bytes [from, to) of the input, checking each, into `out`.
void decode(TelnetState& state, const uint8_t* input, size_t from, size_t to, Decoded& out) {
  for (size_t at = from; at < to; ++at) {
    TelnetState before = state;
    unsigned char data = 0;
    bool gave_data = telnet_decode(state, input[at], data);
    check_byte(before, state, input[at], gave_data, data);
    if (gave_data) out.data.push_back(static_cast<char>(data));
    char bytes[3];
    out.answers.append(bytes, static_cast<size_t>(telnet_answer_bytes(state.answer, bytes)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  TelnetState whole_state;
  Decoded whole;
  decode(whole_state, input, 0, size, whole);
  // Every answer ends a request of three bytes of its own.
  CHECK(whole.answers.size() <= size);
  CHECK(whole.answers.size() % 3 == 0);
  CHECK(whole.data.size() + whole.answers.size() / 3 * 3 <= size);

  // The same stream in three reads, split where its first two bytes say.
  size_t first = size == 0 ? 0 : input[0] % (size + 1);
  size_t second = size < 2 ? size : first + input[1] % (size - first + 1);
  TelnetState split_state;
  Decoded split;
  decode(split_state, input, 0, first, split);
  decode(split_state, input, first, second, split);
  decode(split_state, input, second, size, split);
  CHECK(split.data == whole.data);
  CHECK(split.answers == whole.answers);
  CHECK(split_state.phase == whole_state.phase && split_state.echo == whole_state.echo &&
        split_state.suppress_go_ahead == whole_state.suppress_go_ahead);
  return 0;
}
