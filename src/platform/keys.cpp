// Keys are read a byte at a time from the channel. On a socket the telnet decoder takes its
// commands out and its answers go into the output queue. A CR that ends a line takes the LF
// or NUL right after it along; ESC and what follows it in a cursor or function key's
// sequence are one key. The line editor works as linenoise's does, on a line the door
// echoes itself, so it behaves the same whatever modes the host left.
#include "platform/keys.hpp"

#include "common/convert.hpp"
#include "platform/channels.hpp"

namespace {

constexpr int kEscapeWaitMs = 100;  // how long the rest of an escape sequence may take

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kCtrlU = 0x15;

// The next byte the caller typed: on a socket with the telnet commands taken out, and
// without the LF or NUL that follows the CR that ended a line.
Input next_input(KeyReader& keys, Channels& channels, unsigned char& byte, int timeout_ms) {
  if (keys.lookahead >= 0) {
    byte = static_cast<unsigned char>(keys.lookahead);
    keys.lookahead = -1;
    return Input::byte;
  }
  for (;;) {
    unsigned char got;
    Input result = read_byte(channels, got, timeout_ms);
    if (result != Input::byte) return result;
    if (keys.telnet) {
      bool data = telnet_decode(keys.telnet_state, got, got);
      char answer[3];
      queue_command(channels, answer, telnet_answer_bytes(keys.telnet_state.answer, answer));
      if (!data) continue;
    }
    bool after_enter = keys.after_enter;
    keys.after_enter = false;
    if (after_enter && (got == '\n' || got == '\0')) continue;
    // A key, not a telnet command: the caller is there, however long the key waited
    // unread (behind a stalled write, say) before the door took it.
    restart_idle_clock(channels);
    byte = got;
    return Input::byte;
  }
}

// True when a byte follows within the escape wait; a gone input counts as none.
bool byte_follows(KeyReader& keys, Channels& channels, unsigned char& byte) {
  return next_input(keys, channels, byte, kEscapeWaitMs) == Input::byte;
}

// After ESC: takes the rest of a cursor or function key's sequence, whatever its length
// (ESC [ parameters final, ESC [ [ x, ESC O x). A byte that cannot continue the sequence
// is left for the next read.
void skip_escape_sequence(KeyReader& keys, Channels& channels) {
  unsigned char byte;
  if (!byte_follows(keys, channels, byte)) return;  // a lone ESC
  if (byte == '[') {
    if (!byte_follows(keys, channels, byte)) return;
    if (byte == '[' && !byte_follows(keys, channels, byte)) return;  // the Linux console's F1-F5
    while (byte >= 0x20 && byte < 0x40)                              // parameters and intermediates
      if (!byte_follows(keys, channels, byte)) return;
    if (byte >= 0x40 && byte < 0x7F) return;  // the final byte
  } else if (byte == 'O') {
    if (!byte_follows(keys, channels, byte)) return;
    if (byte >= 0x20 && byte < 0x7F) return;
  }
  keys.lookahead = byte;
}

// Queues the echo of a typed line, unless a telnet client has said it echoes itself
// (DONT ECHO).
void queue_echo(KeyReader& keys, Channels& channels, const char* bytes, size_t size) {
  if (!keys.telnet || keys.telnet_state.echo) queue_output(channels, bytes, size);
}

// The caller types a line: printable bytes are kept and echoed, BS and DEL erase the last
// one, Ctrl-U the whole line, Enter ends it; every other key is ignored. False once the
// caller has gone.
bool edit_typed_line(KeyReader& keys, Channels& channels) {
  TextBuffer& line = keys.line;
  for (;;) {
    int key = read_key(keys, channels);
    if (key == CALLER_GONE) return false;
    if (key == '\r' || key == '\n') {
      queue_echo(keys, channels, "\r\n", 2);
      keys.after_enter = key == '\r' && !keys.telnet;  // telnet has taken its own
      return true;
    }
    if ((key == kBackspace || key == kDelete) && line.size > 0) {
      --line.size;
      queue_echo(keys, channels, "\b \b", 3);
    } else if (key == kCtrlU) {
      for (; line.size > 0; --line.size) queue_echo(keys, channels, "\b \b", 3);
    } else if (is_printable(key) && line.size < TYPED_LINE_MAX) {
      text_fill(line, static_cast<char>(key), 1);
      queue_echo(keys, channels, line.bytes + line.size - 1, 1);
    }
  }
}

// Bytes up to CR or LF, as they come and unseen: a pipe or a file. False once the caller
// has gone.
bool read_plain_line(KeyReader& keys, Channels& channels) {
  for (;;) {
    unsigned char byte;
    if (next_input(keys, channels, byte, -1) != Input::byte) return false;
    if (byte == '\r' || byte == '\n') {
      keys.after_enter = byte == '\r';
      return true;
    }
    if (keys.line.size < TYPED_LINE_MAX) text_fill(keys.line, static_cast<char>(byte), 1);
  }
}

}  // namespace

bool is_printable(int key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF); }

int read_key(KeyReader& keys, Channels& channels) {
  unsigned char byte;
  if (next_input(keys, channels, byte, -1) != Input::byte) return CALLER_GONE;
  if (byte != kEscape) return byte;
  skip_escape_sequence(keys, channels);
  return FUNCTION_KEY;
}

bool read_word(KeyReader& keys, Channels& channels, std::string& word) {
  TextBuffer& line = keys.line;
  size_t& at = keys.word_position;
  for (;;) {
    while (at < line.size && is_white_space(line.bytes[at])) ++at;
    if (at < line.size) break;
    line.size = at = 0;
    bool got_line =
        keys.interactive ? edit_typed_line(keys, channels) : read_plain_line(keys, channels);
    if (!got_line) return false;
  }
  size_t start = at;
  while (at < line.size && !is_white_space(line.bytes[at])) ++at;
  word.assign(line.bytes + start, at - start);
  return true;
}
