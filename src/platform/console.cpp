// The console on Linux: fd 0 and fd 1 carry the caller, as a terminal or as pipes or a
// socket. Output is buffered and flushed before every wait, so a caller on a pipe sees
// each prompt before the door waits. Input is read a byte at a time, so whatever the
// caller types after the keys the door needs stays unread for the host.
#include "platform/console.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

int input_fd = 0;
int output_fd = 1;

bool terminal_modes_changed = false;
struct termios original_modes;  // as the host left the terminal; restored on every way out
struct termios raw_modes;       // for key reads: the whole visit but for word reads
struct termios line_modes;      // for word reads: the terminal's own line editing and echo

TextBuffer output_buffer;
bool output_dead = false;  // the caller's side of the output is gone: drop what is printed

// One byte is the most ever read ahead, and one scan code the most ever held back.
int lookahead = -1;        // a byte read from input but not used yet, or -1
int pending_key = -1;      // the scan code of an extended key, delivered after its 0, or -1
TextBuffer word_line;      // the line the last word came from

size_t word_position = 0;
bool input_gone = false;

volatile sig_atomic_t hangup_signal = 0;
sigset_t hangup_signals;
sigset_t waiting_signals;  // the signal mask while waiting for input: hang-ups let in

void (*hangup_handler)(void*) = nullptr;
void* hangup_context = nullptr;
void (*exit_handler)(int) = nullptr;

constexpr size_t kFlushAt = 4096;       // buffered output goes out at this size, or before a wait
constexpr size_t kMaxLineKept = 4096;  // longer typed lines are read through, not kept
constexpr int kEscapeWaitMs = 100;     // how long the rest of an escape sequence may take

void restore_terminal() {
  if (terminal_modes_changed) tcsetattr(input_fd, TCSANOW, &original_modes);
}

void on_hangup_signal(int signal_number) { hangup_signal = signal_number; }

void on_crash_signal(int signal_number) {
  // Only async-signal-safe calls here: give the terminal back, then die as we would have.
  restore_terminal();
  raise(signal_number);
}

void write_out(const char* bytes, size_t size) {
  while (size > 0 && !output_dead) {
    ssize_t written = write(output_fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR && !hangup_signal) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      struct pollfd ready = {output_fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && (errno != EINTR || hangup_signal)) output_dead = true;
    } else {
      // EPIPE, EIO after a hang-up, or a write stuck when a hang-up signal came.
      output_dead = true;
    }
  }
}

void flush_output() {
  write_out(output_buffer.bytes, output_buffer.size);
  output_buffer.size = 0;
}

enum class Wait { byte, timed_out, gone };

// Waits up to timeout_ms (-1: for ever) for one input byte. Hang-up signals are let in
// only while waiting, so one that arrives is seen here and nowhere else.
Wait wait_for_byte(unsigned char& byte, int timeout_ms) {
  if (lookahead >= 0) {
    byte = static_cast<unsigned char>(lookahead);
    lookahead = -1;
    return Wait::byte;
  }
  flush_output();
  while (!input_gone) {
    sigset_t outside;
    sigprocmask(SIG_BLOCK, &hangup_signals, &outside);
    if (hangup_signal) {
      sigprocmask(SIG_SETMASK, &outside, nullptr);
      input_gone = true;
      break;
    }
    struct pollfd ready = {input_fd, POLLIN, 0};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int polled = ppoll(&ready, 1, timeout_ms < 0 ? nullptr : &limit, &waiting_signals);
    int poll_error = errno;
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    if (polled < 0) {
      if (poll_error == EINTR) continue;
      input_gone = true;
      break;
    }
    if (polled == 0) return Wait::timed_out;
    ssize_t got = read(input_fd, &byte, 1);
    if (got == 1) return Wait::byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    input_gone = true;  // end of file, or a read error such as EIO after a hang-up
  }
  return Wait::gone;
}

[[noreturn]] void caller_gone() {
  if (hangup_handler) hangup_handler(hangup_context);
  console_exit(0);
}

unsigned char next_byte() {
  unsigned char byte;
  if (wait_for_byte(byte, -1) != Wait::byte) caller_gone();
  return byte;
}

// True when a byte follows within the escape wait; a gone input counts as none.
bool byte_follows(unsigned char& byte, int timeout_ms) {
  return wait_for_byte(byte, timeout_ms) == Wait::byte;
}

unsigned char scan_code_for_letter(unsigned char letter) {
  switch (letter) {
    case 'A': return 0x48;  // Up
    case 'B': return 0x50;  // Down
    case 'C': return 0x4D;  // Right
    case 'D': return 0x4B;  // Left
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    case 'P': return 0x3B;  // F1
    case 'Q': return 0x3C;  // F2
    case 'R': return 0x3D;  // F3
    case 'S': return 0x3E;  // F4
    default: return 0;
  }
}

unsigned char scan_code_for_number(unsigned number) {
  switch (number) {
    case 1: case 7: return 0x47;  // Home
    case 2: return 0x52;          // Ins
    case 3: return 0x53;          // Del
    case 4: case 8: return 0x4F;  // End
    case 5: return 0x49;          // PgUp
    case 6: return 0x51;          // PgDn
    case 11: case 12: case 13: case 14: case 15: return static_cast<unsigned char>(0x3B + number - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(0x40 + number - 17);
    case 23: return 0x85;  // F11
    case 24: return 0x86;  // F12
    default: return 0;
  }
}

// After ESC and its introducer ('[' or 'O'): reads the rest of the sequence and gives
// the scan code, 0 for a sequence this console does not know.
unsigned char read_escape_sequence(unsigned char introducer) {
  unsigned char byte;
  if (!byte_follows(byte, kEscapeWaitMs)) return 0;
  if (introducer == '[' && byte == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
    if (!byte_follows(byte, kEscapeWaitMs)) return 0;
    return byte >= 'A' && byte <= 'E' ? static_cast<unsigned char>(0x3B + byte - 'A') : 0;
  }
  unsigned first_number = 0;
  bool in_first_number = true;
  for (int length = 0; byte >= 0x20 && byte < 0x40; ++length) {  // parameters, intermediates
    if (length > 32) return 0;
    if (in_first_number && byte >= '0' && byte <= '9') {
      first_number = first_number * 10 + (byte - '0');
    } else {
      in_first_number = false;
    }
    if (!byte_follows(byte, kEscapeWaitMs)) return 0;
  }
  if (byte == '~') return scan_code_for_number(first_number);
  return scan_code_for_letter(byte);
}

// Reads one line for the word read: on a terminal with its own line editing when the
// caller has not typed ahead, otherwise byte by byte up to CR or LF.
void read_word_line() {
  word_line.size = 0;
  word_position = 0;
  struct pollfd ready = {input_fd, POLLIN, 0};
  if (terminal_modes_changed && lookahead < 0 && poll(&ready, 1, 0) == 0) {
    flush_output();
    tcsetattr(input_fd, TCSANOW, &line_modes);
    while (!input_gone) {
      unsigned char first;
      if (wait_for_byte(first, -1) != Wait::byte) break;
      // A terminal in line mode hands over a whole line at once: once its first byte
      // is in, the rest up to the line end is there too.
      text_fill(word_line, static_cast<char>(first), 1);
      if (first != '\n') {
        ssize_t got = read(input_fd, text_room(word_line, kMaxLineKept), kMaxLineKept);
        if (got > 0) word_line.size += static_cast<size_t>(got);
      }
      break;
    }
    tcsetattr(input_fd, TCSANOW, &raw_modes);
    if (word_line.size == 0) caller_gone();
    return;
  }
  for (;;) {
    unsigned char byte = next_byte();
    if (byte == '\n') return;
    if (byte == '\r') {
      unsigned char after;
      if (wait_for_byte(after, 0) == Wait::byte && after != '\n' && after != '\0')
        lookahead = after;
      return;
    }
    if (word_line.size < kMaxLineKept) text_fill(word_line, static_cast<char>(byte), 1);
  }
}

bool is_word_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void console_open(int in_fd, int out_fd) {
  input_fd = in_fd;
  output_fd = out_fd;
  // A visit's output fits the first block, flushed well before it would have to grow.
  static char first_output_block[2 * kFlushAt];
  if (output_buffer.bytes == nullptr) output_buffer = TextBuffer{first_output_block, 0, sizeof first_output_block};
  output_buffer.size = 0;
  output_dead = false;
  lookahead = -1;
  pending_key = -1;
  word_line.size = 0;
  word_position = 0;
  input_gone = false;
  hangup_signal = 0;
  hangup_handler = nullptr;

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);  // a dead output shows as EPIPE, never kills the door
  sigemptyset(&hangup_signals);
  struct sigaction hangup = {};
  hangup.sa_handler = on_hangup_signal;  // no SA_RESTART: a blocked write must give up
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    sigaddset(&hangup_signals, s);
    sigaction(s, &hangup, nullptr);
  }
  // Waits let them in, whatever the host left blocked.
  sigprocmask(SIG_BLOCK, nullptr, &waiting_signals);
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigdelset(&waiting_signals, s);

  if (terminal_modes_changed || tcgetattr(input_fd, &original_modes) != 0) return;
  raw_modes = original_modes;
  // Input: no CR-to-LF or LF-to-CR mapping, no dropped CR, no flow control, no
  // break-to-signal, no parity check, all eight bits.
  raw_modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | BRKINT | INPCK | ISTRIP);
  // Output: no post-processing; the text stream makes its own CR LF.
  raw_modes.c_oflag &= ~OPOST;
  // Local: no echo, no canonical lines, no extended input keys, no signal keys
  // (Ctrl-C arrives as 03h).
  raw_modes.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  // Each read returns as soon as one byte is there, with no timer.
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;

  // Word reads use the terminal's own editing and echo, but Ctrl-C is still no break
  // and Ctrl-D no end of input: only a real hang-up ends the visit.
  line_modes = original_modes;
  line_modes.c_lflag &= ~ISIG;
  line_modes.c_cc[VEOF] = _POSIX_VDISABLE;

  // TCSANOW, not TCSAFLUSH: keys the caller typed ahead must survive.
  if (tcsetattr(input_fd, TCSANOW, &raw_modes) != 0) return;
  terminal_modes_changed = true;
  struct sigaction crash = {};
  crash.sa_handler = on_crash_signal;
  crash.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &crash, nullptr);
}

void console_close() {
  flush_output();
  restore_terminal();
  terminal_modes_changed = false;
}

namespace {

// Widens every LF from `from`, the first one, on: the text from there is copied out past
// the room the widened text needs, then back run by run.
void widen_line_feeds_from(size_t from) {
  size_t end = output_buffer.size;
  size_t tail = end - from;
  char* bytes = text_room(output_buffer, 2 * tail) - end;  // the buffer may move
  char* aside = bytes + from + 2 * tail;
  memcpy(aside, bytes + from, tail);
  const char* text = aside;
  const char* text_end = aside + tail;
  char* to = bytes + from;
  for (;;) {
    const char* line_feed = static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(text_end - text)));
    if (line_feed == nullptr) line_feed = text_end;
    memcpy(to, text, static_cast<size_t>(line_feed - text));
    to += line_feed - text;
    if (line_feed == text_end) break;
    *to++ = '\r';
    *to++ = '\n';
    text = line_feed + 1;
  }
  output_buffer.size = static_cast<size_t>(to - bytes);
}

// Every LF printed from `start` on goes out as CR LF. Mostly the one LF is the last
// byte, widened where it stands.
inline void widen_line_feeds(size_t start) {
  char* bytes = output_buffer.bytes;
  size_t end = output_buffer.size;
  char* first = static_cast<char*>(memchr(bytes + start, '\n', end - start));
  if (first == nullptr) return;
  if (first != bytes + end - 1) return widen_line_feeds_from(static_cast<size_t>(first - bytes));
  *first = '\r';
  text_fill(output_buffer, '\n', 1);
}

// Inlined into both callers: it runs for every print.
PRINTF_LIKE(1, 0) __attribute__((always_inline)) inline void console_vprint(const char* format, va_list arguments) {
  size_t start = output_buffer.size;
  append_vformat(output_buffer, format, arguments);
  widen_line_feeds(start);
  if (output_buffer.size >= kFlushAt) flush_output();
}

}  // namespace

void console_print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console_vprint(format, arguments);
  va_end(arguments);
}

void console_echo(unsigned char key) {
  // Goes out after everything printed so far, but past the LF translation.
  text_fill(output_buffer, static_cast<char>(key), 1);
}

unsigned char console_read_key() {
  if (pending_key >= 0) {
    unsigned char key = static_cast<unsigned char>(pending_key);
    pending_key = -1;
    return key;
  }
  unsigned char key = next_byte();
  if (key != 0x1B) return key;
  unsigned char introducer;
  if (!byte_follows(introducer, kEscapeWaitMs)) return key;  // a lone ESC
  if (introducer != '[' && introducer != 'O') {
    lookahead = introducer;
    return key;
  }
  pending_key = read_escape_sequence(introducer);
  return 0;
}

std::string console_read_word() {
  for (;;) {
    while (word_position < word_line.size && is_word_space(word_line.bytes[word_position]))
      ++word_position;
    if (word_position < word_line.size) break;
    read_word_line();
  }
  size_t start = word_position;
  while (word_position < word_line.size && !is_word_space(word_line.bytes[word_position]))
    ++word_position;
  return std::string(word_line.bytes + start, word_position - start);
}

void console_on_hangup(void (*handler)(void*), void* context) {
  hangup_handler = handler;
  hangup_context = context;
}

void fatal(int status, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console_vprint(format, arguments);
  va_end(arguments);
  console_exit(status);
}

void console_exit(int status) {
  console_close();
  if (exit_handler) exit_handler(status);
  // Everything the visit must leave behind is written and the terminal is restored:
  // what is left (memory, the C library's own buffers, which the door never uses) goes
  // with the process, so it leaves at once.
  _exit(status);
}

void console_on_exit_for_tests(void (*handler)(int)) { exit_handler = handler; }
