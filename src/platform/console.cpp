// The console on Linux: fd 0 and fd 1 carry the caller, as a terminal, a telnet socket, or
// pipes and files. No read or write ever blocks: the door reads and writes through
// descriptors of its own that do not block, and its only waits are ppoll calls, the one
// place where the signals that end a visit are let in. Output is buffered and flushed
// before every wait, so the caller sees each prompt before the door waits. Input is read a
// byte at a time, so whatever the caller types after the keys the door needs stays unread
// for the host.
#include "platform/console.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "common/convert.hpp"
#include "platform/telnet.hpp"

namespace {

constexpr size_t kFlushAt = 4096;       // buffered output goes out at this size, or before a wait
constexpr size_t kMaxLineKept = 4096;   // a typed line keeps this much; the rest is read through
constexpr int kEscapeWaitMs = 100;      // how long the rest of an escape sequence may take
constexpr int kReadsBetweenWaits = 64;  // typed-ahead bytes read before a wait lets signals in

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kCtrlU = 0x15;

// Signals that end the visit as a hang-up does: every one whose default is to end the
// process quietly and that a host or the system may send a door.
constexpr int kEndingSignals[] = {SIGHUP,  SIGTERM,   SIGINT,  SIGQUIT, SIGALRM,   SIGUSR1, SIGUSR2,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};
// Signals of a fault in the door itself: the terminal is given back, then the door dies.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// One caller descriptor as the door uses it.
struct Line {
  int host_fd = -1;           // the descriptor the host gave
  int fd = -1;                // the one the door reads or writes: its own when it could make one
  bool socket = false;        // sent and received with MSG_DONTWAIT
  int flags_to_restore = -1;  // the host's file status flags, when the door had to change them
};

struct Console {
  bool opened = false;
  Line in;
  Line out;
  bool telnet = false;        // input is a socket: a telnet stream, and FFh goes out as IAC IAC
  bool interactive = false;   // a terminal or a socket: typed lines are echoed and edited here
  bool terminal_raw = false;  // original_modes must be put back
  struct termios original_modes = {};  // as the host left the terminal
  sigset_t host_mask = {};             // the signal mask as the host left it
  sigset_t wait_mask = {};             // the mask inside waits: the ending signals let in

  TextBuffer output;         // printed, not yet written
  TextBuffer formatted;      // one print's text before its LFs are widened
  bool output_dead = false;  // the caller's side of the output is gone: drop what is printed

  bool input_gone = false;
  int lookahead = -1;        // a byte read after ESC that belongs to the next key, or -1
  bool after_enter = false;  // a CR just ended a line: an LF or NUL right after it belongs to it
  TelnetState telnet_state;
  int reads_since_wait = 0;

  TextBuffer line;  // the line the last word came from
  size_t word_position = 0;
};

Console console;
volatile sig_atomic_t ending_signal = 0;  // set by the handler, acted on after the wait

// ---- Signals and the line's modes ----------------------------------------------------

void on_ending_signal(int signal_number) { ending_signal = signal_number; }

// Async-signal-safe: only tcsetattr and fcntl.
void restore_line() {
  if (console.terminal_raw) tcsetattr(console.in.host_fd, TCSANOW, &console.original_modes);
  for (const Line* line : {&console.in, &console.out})
    if (line->flags_to_restore >= 0) fcntl(line->host_fd, F_SETFL, line->flags_to_restore);
}

void on_crash_signal(int signal_number) {
  // Give the terminal back, then die as the door would have.
  restore_line();
  raise(signal_number);
}

// A descriptor for `host_fd` that never blocks. Pipes and terminals are opened anew
// through /proc, so that the flag is the door's alone and the host's descriptor is left
// as it is even if the door is killed; a socket takes MSG_DONTWAIT on each call; files
// never block. Only where none of this works is the host's own descriptor made
// non-blocking, and put back on every way out.
Line open_line(int host_fd, int access) {
  Line line;
  line.host_fd = line.fd = host_fd;
  struct stat info;
  if (fstat(host_fd, &info) != 0) return line;  // not open: every read or write fails at once
  if (S_ISSOCK(info.st_mode)) {
    line.socket = true;
    return line;
  }
  if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return line;
  char path_block[32];
  TextBuffer path{path_block, 0, sizeof path_block};
  append_format(path, "/proc/self/fd/%d", host_fd);
  text_fill(path, '\0', 1);
  int own = open(path.bytes, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    line.fd = own;
    return line;
  }
  int flags = fcntl(host_fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(host_fd, F_SETFL, flags | O_NONBLOCK) == 0)
    line.flags_to_restore = flags;
  return line;
}

void close_line(const Line& line) {
  if (line.fd != line.host_fd) close(line.fd);
}

// Raw mode, flag group by flag group, from the modes the host left.
struct termios raw_modes_from(struct termios modes) {
  // Input: no CR-to-LF or LF-to-CR mapping, no dropped CR, no flow control (Ctrl-S and
  // Ctrl-Q are keys), no break-to-signal, no parity check, all eight bits.
  modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | BRKINT | INPCK | ISTRIP);
  // Output: no post-processing; the text stream makes its own CR LF.
  modes.c_oflag &= ~OPOST;
  // Local: no echo and no canonical lines (the door echoes and edits typed lines itself),
  // no extended input keys, no signal keys (Ctrl-C arrives as 03h).
  modes.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  // Each read returns as soon as one byte is there, with no timer.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// ---- Waiting ------------------------------------------------------------------------

// Waits until `fd` is ready for `events` or `timeout_ms` (-1: no limit) has passed; the
// ending signals are let in for the wait. 1: ready, 0: timed out, -1: the visit is ending.
int wait_until_ready(int fd, short events, int timeout_ms) {
  for (;;) {
    if (ending_signal) return -1;
    struct pollfd ready = {fd, events, 0};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int polled = ppoll(&ready, 1, timeout_ms < 0 ? nullptr : &limit, &console.wait_mask);
    if (polled != -1) return polled > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// ---- Output -------------------------------------------------------------------------

ssize_t write_some(const char* bytes, size_t size) {
  if (console.out.socket) return send(console.out.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(console.out.fd, bytes, size);
}

void write_out(const char* bytes, size_t size) {
  while (size > 0 && !console.output_dead) {
    ssize_t written = write_some(bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    // Full: wait for room, unless the visit is ending, when nothing may wait on the caller.
    bool full = written < 0 && (errno == EAGAIN || errno == EINTR);
    if (full && wait_until_ready(console.out.fd, POLLOUT, -1) > 0) continue;
    // EPIPE, EIO after a hang-up, or an output that stays full once the caller has gone.
    console.output_dead = true;
  }
}

// On a telnet connection FFh is IAC: a data byte FFh goes out as IAC IAC.
void double_iac(TextBuffer& text) {
  size_t count = static_cast<size_t>(std::count(text.bytes, text.bytes + text.size, '\xff'));
  if (count == 0) return;
  text_room(text, count);
  for (size_t from = text.size, to = text.size + count; from > 0;) {
    char byte = text.bytes[--from];
    text.bytes[--to] = byte;
    if (byte == '\xff') text.bytes[--to] = byte;
  }
  text.size += count;
}

void flush_output() {
  if (console.output.size == 0) return;
  if (console.telnet) double_iac(console.output);
  write_out(console.output.bytes, console.output.size);
  console.output.size = 0;
}

// Appends `text` to the output with every LF widened to CR LF.
void append_widened(const char* text, size_t size) {
  const char* end = text + size;
  while (text < end) {
    const char* line_feed =
        static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
    if (line_feed == nullptr) {
      text_append(console.output, text, static_cast<size_t>(end - text));
      return;
    }
    text_append(console.output, text, static_cast<size_t>(line_feed - text));
    text_append(console.output, "\r\n", 2);
    text = line_feed + 1;
  }
}

void echo(const char* bytes, size_t size) { text_append(console.output, bytes, size); }

bool is_printable(int key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF); }

// ---- Input --------------------------------------------------------------------------

enum class Input { byte, timed_out, gone };

ssize_t read_some(unsigned char& byte) {
  if (console.in.socket) return recv(console.in.fd, &byte, 1, MSG_DONTWAIT);
  return read(console.in.fd, &byte, 1);
}

// One byte from the input as it comes, waiting up to timeout_ms (-1: for ever).
Input read_raw(unsigned char& byte, int timeout_ms) {
  while (!console.input_gone && !ending_signal) {
    // Typed-ahead bytes are read without a wait; every so often a wait that returns at
    // once lets a pending signal in all the same.
    if (console.reads_since_wait >= kReadsBetweenWaits) {
      console.reads_since_wait = 0;
      if (wait_until_ready(console.in.fd, POLLIN, 0) < 0) break;
    }
    ssize_t got = read_some(byte);
    if (got == 1) {
      ++console.reads_since_wait;
      return Input::byte;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR))
      break;  // end of input, or EIO after a hang-up
    flush_output();
    console.reads_since_wait = 0;
    int ready = wait_until_ready(console.in.fd, POLLIN, timeout_ms);
    if (ready == 0) return Input::timed_out;
    if (ready < 0) break;
  }
  console.input_gone = true;
  return Input::gone;
}

// The next byte the caller typed: on a socket with the telnet commands taken out, and
// without the LF or NUL that follows the CR that ended a line.
Input next_input(unsigned char& byte, int timeout_ms) {
  if (console.lookahead >= 0) {
    byte = static_cast<unsigned char>(console.lookahead);
    console.lookahead = -1;
    return Input::byte;
  }
  for (;;) {
    unsigned char got;
    Input result = read_raw(got, timeout_ms);
    if (result != Input::byte) return result;
    if (console.telnet && !telnet_decode(console.telnet_state, got, got)) continue;
    bool after_enter = console.after_enter;
    console.after_enter = false;
    if (after_enter && (got == '\n' || got == '\0')) continue;
    byte = got;
    return Input::byte;
  }
}

// True when a byte follows within the escape wait; a gone input counts as none.
bool byte_follows(unsigned char& byte) { return next_input(byte, kEscapeWaitMs) == Input::byte; }

// After ESC: takes the rest of a cursor or function key's sequence, whatever its length
// (ESC [ parameters final, ESC [ [ x, ESC O x). A byte that cannot continue the sequence
// is left for the next read.
void skip_escape_sequence() {
  unsigned char byte;
  if (!byte_follows(byte)) return;  // a lone ESC
  if (byte == '[') {
    if (!byte_follows(byte)) return;
    if (byte == '[' && !byte_follows(byte)) return;  // the Linux console's F1 to F5
    while (byte >= 0x20 && byte < 0x40)              // parameters and intermediates
      if (!byte_follows(byte)) return;
    if (byte >= 0x40 && byte < 0x7F) return;  // the final byte
  } else if (byte == 'O') {
    if (!byte_follows(byte)) return;
    if (byte >= 0x20 && byte < 0x7F) return;
  }
  console.lookahead = byte;
}

// The caller types a line: printable bytes are kept and echoed, BS and DEL erase the last
// one, Ctrl-U the whole line, Enter ends it; every other key is ignored. False once the
// caller has gone.
bool edit_typed_line() {
  for (;;) {
    int key = console_read_key();
    if (key == CALLER_GONE) return false;
    if (key == '\r' || key == '\n') {
      echo("\r\n", 2);
      console.after_enter = key == '\r' && !console.telnet;  // telnet has taken its own
      return true;
    }
    if ((key == kBackspace || key == kDelete) && console.line.size > 0) {
      --console.line.size;
      echo("\b \b", 3);
    } else if (key == kCtrlU) {
      for (; console.line.size > 0; --console.line.size) echo("\b \b", 3);
    } else if (is_printable(key) && console.line.size < kMaxLineKept) {
      text_fill(console.line, static_cast<char>(key), 1);
      echo(console.line.bytes + console.line.size - 1, 1);
    }
  }
}

// Bytes up to CR or LF, as they come and unseen: a pipe or a file. False once the caller
// has gone.
bool read_plain_line() {
  for (;;) {
    unsigned char byte;
    if (next_input(byte, -1) != Input::byte) return false;
    if (byte == '\r' || byte == '\n') {
      console.after_enter = byte == '\r';
      return true;
    }
    if (console.line.size < kMaxLineKept) text_fill(console.line, static_cast<char>(byte), 1);
  }
}

}  // namespace

void console_open(int input_fd, int output_fd) {
  // A visit's output fits the first blocks, so a visit's screen needs no heap.
  static char first_output_block[2 * kFlushAt];
  static char first_format_block[1024];
  static char line_block[kMaxLineKept];
  console_close();
  console = Console{};
  console.output = TextBuffer{first_output_block, 0, sizeof first_output_block};
  console.formatted = TextBuffer{first_format_block, 0, sizeof first_format_block};
  console.line = TextBuffer{line_block, 0, sizeof line_block};
  ending_signal = 0;

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);  // a dead output shows as EPIPE, never kills the door
  sigaction(SIGXFSZ, &ignore, nullptr);  // a file-size limit shows as EFBIG, never kills the door
  // The ending signals stay blocked but inside waits, whatever mask the host left.
  sigset_t ending;
  sigemptyset(&ending);
  struct sigaction end = {};
  end.sa_handler = on_ending_signal;  // no SA_RESTART: a wait must give up
  for (int s : kEndingSignals) {
    sigaddset(&ending, s);
    sigaction(s, &end, nullptr);
  }
  sigprocmask(SIG_BLOCK, &ending, &console.host_mask);
  console.wait_mask = console.host_mask;
  for (int s : kEndingSignals) sigdelset(&console.wait_mask, s);
  console.opened = true;

  console.in = open_line(input_fd, O_RDONLY);
  console.out = open_line(output_fd, O_WRONLY);
  console.telnet = console.in.socket;
  if (console.telnet) {
    // A raw socket has no telnet server to put the client in character mode: the door
    // says it echoes and suppresses go-ahead, as every telnet server does at once, and
    // drops the client's replies with the rest of the negotiation.
    static const char will_echo_will_sga[] = {'\xff', '\xfb', '\x01', '\xff', '\xfb', '\x03'};
    write_out(will_echo_will_sga, sizeof will_echo_will_sga);
  }
  bool terminal = tcgetattr(input_fd, &console.original_modes) == 0;
  console.interactive = terminal || console.telnet;
  if (terminal) {
    struct termios raw = raw_modes_from(console.original_modes);
    // TCSANOW, not TCSAFLUSH: keys the caller typed ahead must survive.
    console.terminal_raw = tcsetattr(input_fd, TCSANOW, &raw) == 0;
  }
  if (console.terminal_raw || console.in.flags_to_restore >= 0 ||
      console.out.flags_to_restore >= 0) {
    struct sigaction crash = {};
    crash.sa_handler = on_crash_signal;
    crash.sa_flags = SA_RESETHAND;
    for (int s : kCrashSignals) sigaction(s, &crash, nullptr);
  }
}

void console_close() {
  if (!console.opened) return;
  flush_output();
  restore_line();
  console.terminal_raw = false;
  console.in.flags_to_restore = console.out.flags_to_restore = -1;
  close_line(console.in);
  close_line(console.out);
  sigprocmask(SIG_SETMASK, &console.host_mask, nullptr);
  text_free(console.output);
  text_free(console.formatted);
  text_free(console.line);
  console.opened = false;
}

void console_vprint(const char* format, va_list arguments) {
  console.formatted.size = 0;
  append_vformat(console.formatted, format, arguments);
  append_widened(console.formatted.bytes, console.formatted.size);
  if (console.output.size >= kFlushAt) flush_output();
}

void console_print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console_vprint(format, arguments);
  va_end(arguments);
}

void console_echo_key(int key) {
  if (!is_printable(key)) return;
  char byte = static_cast<char>(key);
  echo(&byte, 1);
}

int console_read_key() {
  unsigned char byte;
  if (next_input(byte, -1) != Input::byte) return CALLER_GONE;
  if (byte != kEscape) return byte;
  skip_escape_sequence();
  return FUNCTION_KEY;
}

bool console_read_word(std::string& word) {
  TextBuffer& line = console.line;
  size_t& at = console.word_position;
  for (;;) {
    while (at < line.size && is_white_space(line.bytes[at])) ++at;
    if (at < line.size) break;
    line.size = at = 0;
    bool got_line = console.interactive ? edit_typed_line() : read_plain_line();
    if (!got_line) return false;
  }
  size_t start = at;
  while (at < line.size && !is_white_space(line.bytes[at])) ++at;
  word.assign(line.bytes + start, at - start);
  return true;
}

bool console_pause(int ms) {
  if (ending_signal) return false;
  struct timespec limit = {ms / 1000, (ms % 1000) * 1000000L};
  ppoll(nullptr, 0, &limit, &console.wait_mask);
  return !ending_signal;
}

void console_exit(int status) {
  console_close();
  // Everything the visit must leave behind is written and the terminal is restored:
  // what is left (memory, the C library's own buffers, which the door never uses) goes
  // with the process, so it leaves at once.
  _exit(status);
}
