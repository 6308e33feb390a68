// The console on Linux: fd 0 and fd 1 carry the caller, as a terminal, a telnet socket, or
// pipes and files. No read or write ever blocks: the door reads and writes through
// channels of its own that do not block, and its only waits are ppoll calls. The signals
// that end a visit are blocked from the start to the end of the process and read as data,
// through a signalfd watched beside the caller in every wait and through the pending set
// looked at between typed-ahead keys, so a hang-up from the host always wins over keys
// from the caller. Output is buffered and written at 4 KiB and before every wait, so the
// caller sees each prompt before the door waits and memory stays flat whatever the caller
// sends. Input is read a byte at a time, so whatever the caller types after the keys the
// door needs stays unread for the host.
#include "platform/console.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "common/convert.hpp"
#include "platform/clock.hpp"
#include "platform/telnet.hpp"

namespace {

constexpr size_t kFlushAt = 4096;       // buffered output goes out at this size, or before a wait
constexpr size_t kMaxLineKept = 4096;   // a typed line keeps this much; the rest is read through
constexpr int kEscapeWaitMs = 100;      // how long the rest of an escape sequence may take
constexpr int kBytesBetweenLooks = 16;  // typed-ahead bytes read before pending signals are seen

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kCtrlU = 0x15;

// ---- Signals ------------------------------------------------------------------------

// A set of signals as the kernel keeps it: bit n - 1 stands for signal n. The C library's
// own calls refuse signals 32 and 33, which it keeps for its threads; the door has none,
// so it blocks and reads them like the other real-time signals, through the raw calls.
using SignalSet = uint64_t;
constexpr SignalSet signal_bit(int signal_number) { return SignalSet{1} << (signal_number - 1); }
constexpr SignalSet kRealTimeSignals = ~SignalSet{0} << 31;  // 32 to 64

// Signals that end the visit as a hang-up does: every one whose default is to end the
// process quietly, as a host, a terminal or the system may send them.
constexpr SignalSet kEndingSignals =
    signal_bit(SIGHUP) | signal_bit(SIGTERM) | signal_bit(SIGINT) | signal_bit(SIGQUIT) |
    signal_bit(SIGALRM) | signal_bit(SIGUSR1) | signal_bit(SIGUSR2) | signal_bit(SIGXCPU) |
    signal_bit(SIGVTALRM) | signal_bit(SIGPROF) | signal_bit(SIGPWR) | signal_bit(SIGSTKFLT) |
    signal_bit(SIGIO) | kRealTimeSignals;
// Blocked too, and never acted on: a write to a dead line or past a file-size limit fails
// with EPIPE or EFBIG instead, and job control never stops the door (a read from a
// background process group fails with EIO, which ends the visit).
constexpr SignalSet kQuietSignals = signal_bit(SIGPIPE) | signal_bit(SIGXFSZ) |
                                    signal_bit(SIGTSTP) | signal_bit(SIGTTIN) | signal_bit(SIGTTOU);
// Signals of a fault in the door itself: the terminal is given back, then the door dies.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

SignalSet block_signals(SignalSet set) {
  SignalSet before = 0;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &set, &before, sizeof set);
  return before;
}

SignalSet pending_signals() {
  SignalSet set = 0;
  syscall(SYS_rt_sigpending, &set, sizeof set);
  return set;
}

int open_signal_fd(SignalSet set) {
  return static_cast<int>(syscall(SYS_signalfd4, -1, &set, sizeof set, SFD_NONBLOCK | SFD_CLOEXEC));
}

sigset_t as_sigset(SignalSet set) {
  sigset_t out;
  sigemptyset(&out);
  memcpy(&out, &set, sizeof set);
  return out;
}

// Set by the handlers that stand in where no signalfd can be had.
volatile sig_atomic_t handled_signal = 0;

void on_ending_signal(int signal_number) { handled_signal = signal_number; }

// ---- The caller's channels ----------------------------------------------------------

// One descriptor the door talks to the caller through.
struct Channel {
  int host_fd = -1;           // the descriptor the host gave
  int fd = -1;                // the one the door reads or writes: its own when it could make one
  bool socket = false;        // sent and received with MSG_DONTWAIT
  int flags_to_restore = -1;  // the host's file status flags, when the door had to change them
};

struct Console {
  bool opened = false;
  Channel in;
  Channel out;
  bool telnet = false;        // input is a socket: a telnet stream, and FFh goes out as IAC IAC
  bool interactive = false;   // a terminal or a socket: typed lines are echoed and edited here
  bool terminal_raw = false;  // original_modes must be put back
  struct termios original_modes = {};  // as the host left the terminal

  SignalSet host_mask = 0;  // the signals the host had blocked when it started the door
  int signal_fd = -1;       // reads the ending signals; -1: handlers catch them instead
  SignalSet ending_set = kEndingSignals;  // the signals that end the visit when pending
  sigset_t wait_mask = {};  // with handlers: the mask inside waits, the ending signals let in
  bool ending = false;      // an ending signal has come: the visit ends as on a hang-up
  int bytes_until_look = 0;

  int64_t (*clock)() = monotonic_ms;  // what the idle clock counts on
  int64_t idle_since_ms = 0;          // the last key the door took, or the start of the visit

  TextBuffer output;         // printed, not yet written
  TextBuffer formatted;      // one print's text before its LFs are widened
  bool output_dead = false;  // the caller's side of the output is gone: drop what is printed

  bool input_gone = false;
  int lookahead = -1;        // a byte read after ESC that belongs to the next key, or -1
  bool after_enter = false;  // a CR just ended a line: an LF or NUL right after it belongs to it
  TelnetState telnet_state;

  TextBuffer line;  // the typed line the last word came from
  size_t word_position = 0;
};

Console console;

// True once a signal that ends the visit has come; a system call.
bool ending_signal_pending() {
  if (handled_signal != 0 || (pending_signals() & console.ending_set) != 0) console.ending = true;
  return console.ending;
}

// One TCSETS, without the C library's read-backs: on these architectures its struct termios
// begins with the kernel's. Async-signal-safe.
int set_modes(int fd, const struct termios& modes) {
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
  return ioctl(fd, TCSETS, &modes);
#else
  return tcsetattr(fd, TCSANOW, &modes);
#endif
}

// Puts back what the door changed on the host's descriptors. Async-signal-safe.
void restore_host_state() {
  if (console.terminal_raw) set_modes(console.in.host_fd, console.original_modes);
  for (const Channel* channel : {&console.in, &console.out})
    if (channel->flags_to_restore >= 0) fcntl(channel->host_fd, F_SETFL, channel->flags_to_restore);
}

void on_crash_signal(int signal_number) {
  // Give the terminal back, then die as the door would have.
  restore_host_state();
  raise(signal_number);
}

// Where no signalfd can be had: the ending signals get handlers and are let in inside
// waits only. Signals 32 and 33 refuse handlers: they stay blocked and end nothing.
void catch_with_handlers() {
  struct sigaction end = {};
  end.sa_handler = on_ending_signal;  // no SA_RESTART: a wait must give up
  SignalSet caught = 0;
  for (int s = 1; s <= 64; ++s)
    if ((kEndingSignals & signal_bit(s)) != 0 && sigaction(s, &end, nullptr) == 0)
      caught |= signal_bit(s);
  console.wait_mask = as_sigset((console.host_mask | kEndingSignals | kQuietSignals) & ~caught);
  console.ending_set = caught;
}

// A descriptor for `host_fd` that never blocks. Pipes and terminals are opened anew
// through /proc, so that the flag is the door's alone and the host's descriptor is left
// as it is even if the door is killed; a socket takes MSG_DONTWAIT on each call; files
// never block. Only where none of this works is the host's own descriptor made
// non-blocking, and put back on every way out.
Channel open_channel(int host_fd, const struct stat* info, int access) {
  Channel channel;
  channel.host_fd = channel.fd = host_fd;
  if (info == nullptr) return channel;  // not open: every read or write fails at once
  if (S_ISSOCK(info->st_mode)) {
    channel.socket = true;
    return channel;
  }
  if (!S_ISFIFO(info->st_mode) && !S_ISCHR(info->st_mode)) return channel;
  char path_block[32];
  TextBuffer path{path_block, 0, sizeof path_block};
  append_format(path, "/proc/self/fd/%d", host_fd);
  text_fill(path, '\0', 1);
  int own = open(path.bytes, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    channel.fd = own;
    return channel;
  }
  int flags = fcntl(host_fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(host_fd, F_SETFL, flags | O_NONBLOCK) == 0)
    channel.flags_to_restore = flags;
  return channel;
}

// The descriptors a console opened before this one (tests open several in one process);
// at the end of the door they simply go with the process.
void close_descriptors() {
  for (int fd :
       {console.in.fd != console.in.host_fd ? console.in.fd : -1,
        console.out.fd != console.out.host_fd && console.out.fd != console.in.fd ? console.out.fd
                                                                                 : -1,
        console.signal_fd})
    if (fd >= 0) close(fd);
}

// Raw mode, flag group by flag group, from the modes the host left.
struct termios raw_modes_from(struct termios modes) {
  // Input: no CR-to-LF or LF-to-CR mapping, no dropped CR, no flow control (Ctrl-S and
  // Ctrl-Q are keys), no break-to-signal, no parity check or marking (FFh is one byte),
  // all eight bits.
  modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | BRKINT | INPCK | PARMRK | ISTRIP);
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

// Waits until `fd` is ready for `events` or `timeout_ms` (-1: no limit) has passed, with
// the ending signals watched; a negative `fd` waits for the signals alone. 1: ready,
// 0: timed out, -1: the visit is ending.
int wait_until_ready(int fd, short events, int timeout_ms) {
  bool watched = console.signal_fd >= 0;
  for (;;) {
    if (console.ending || handled_signal != 0) {
      console.ending = true;
      return -1;
    }
    struct pollfd ready[2] = {{fd, events, 0}, {console.signal_fd, POLLIN, 0}};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int polled = ppoll(ready, watched ? 2 : 1, timeout_ms < 0 ? nullptr : &limit,
                       watched ? nullptr : &console.wait_mask);
    if (polled > 0 && watched && ready[1].revents != 0) {
      console.ending = true;  // the host wins over whatever else is ready
      return -1;
    }
    if (polled > 0) return 1;
    if (polled == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// ---- Output -------------------------------------------------------------------------

ssize_t write_some(const char* bytes, size_t size) {
  if (console.out.socket) return send(console.out.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(console.out.fd, bytes, size);
}

void write_out(const char* bytes, size_t size) {
  int64_t stuck_since_ms = -1;  // when the output last stopped moving
  while (size > 0 && !console.output_dead) {
    ssize_t written = write_some(bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
      stuck_since_ms = -1;
      continue;
    }
    // Full: wait for room, but never past the idle limit, and not at all once the visit
    // is ending, when nothing may wait on the caller.
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      int64_t now = console.clock();
      if (stuck_since_ms < 0) stuck_since_ms = now;
      int limit = wait_limit_ms(now, stuck_since_ms, -1);
      if (limit > 0 && wait_until_ready(console.out.fd, POLLOUT, limit) >= 0) continue;
      if (limit == 0) console.input_gone = true;  // nobody has read for the idle limit
    }
    // EPIPE, EIO after a hang-up, or an output that stays full once the caller has gone.
    console.output_dead = true;
  }
}

void flush_output() {
  if (console.output.size == 0) return;
  write_out(console.output.bytes, console.output.size);
  console.output.size = 0;
}

// On a telnet connection FFh is IAC: a data byte FFh goes in as IAC IAC.
void append_doubling_iac(const char* bytes, size_t size) {
  while (size > 0) {
    const void* iac = memchr(bytes, '\xff', size);
    size_t run =
        iac == nullptr ? size : static_cast<size_t>(static_cast<const char*>(iac) - bytes) + 1;
    text_append(console.output, bytes, run);
    if (iac != nullptr) text_append(console.output, "\xff", 1);
    bytes += run;
    size -= run;
  }
}

// Appends the caller's text as it is, but for FFh on a telnet connection.
inline void append_data(const char* bytes, size_t size) {
  if (console.telnet)
    append_doubling_iac(bytes, size);
  else
    text_append(console.output, bytes, size);
}

// Queues bytes as they are; a full block goes out at once.
void queue_output(const char* bytes, size_t size) {
  append_data(bytes, size);
  if (console.output.size >= kFlushAt) flush_output();
}

// Queues the decoder's answer to a telnet request, if it gave one, with the output: it goes
// out with the next block or before the next wait.
void queue_answer(const TelnetAnswer& answer) {
  if (answer.verb == 0) return;
  const char command[] = {'\xff', static_cast<char>(answer.verb), static_cast<char>(answer.option)};
  text_append(console.output, command, sizeof command);
  if (console.output.size >= kFlushAt) flush_output();
}

// Queues `text` with every LF widened to CR LF.
void queue_widened(const char* text, size_t size) {
  const char* end = text + size;
  while (text < end) {
    const char* line_feed =
        static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
    if (line_feed == nullptr) {
      append_data(text, static_cast<size_t>(end - text));
      break;
    }
    append_data(text, static_cast<size_t>(line_feed - text));
    text_append(console.output, "\r\n", 2);
    text = line_feed + 1;
  }
  if (console.output.size >= kFlushAt) flush_output();
}

bool is_printable(int key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF); }

// ---- Input --------------------------------------------------------------------------

enum class Input { byte, timed_out, gone };

ssize_t read_some(unsigned char& byte) {
  if (console.in.socket) return recv(console.in.fd, &byte, 1, MSG_DONTWAIT);
  return read(console.in.fd, &byte, 1);
}

// One byte from the input as it comes, waiting up to timeout_ms (-1: for ever) but never
// past the idle limit, which ends the visit as a hang-up does.
Input read_raw(unsigned char& byte, int timeout_ms) {
  while (!console.input_gone && !console.ending) {
    // Typed-ahead bytes are read without a wait, so now and then the pending signals are
    // looked at: a hang-up must not wait behind a flood of keys.
    if (--console.bytes_until_look < 0) {
      console.bytes_until_look = kBytesBetweenLooks;
      if (ending_signal_pending()) break;
    }
    ssize_t got = read_some(byte);
    if (got == 1) return Input::byte;
    if (got == 0 || (errno != EAGAIN && errno != EINTR))
      break;  // end of input, EIO after a hang-up or from a background process group
    flush_output();
    int limit = wait_limit_ms(console.clock(), console.idle_since_ms, timeout_ms);
    if (limit == 0) break;  // no key for the idle limit: the caller has gone
    int ready = wait_until_ready(console.in.fd, POLLIN, limit);
    if (ready < 0) break;
    if (ready == 0 && limit == timeout_ms) return Input::timed_out;
    if (ready > 0) console.bytes_until_look = kBytesBetweenLooks;  // the wait saw no signal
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
    if (console.telnet) {
      bool data = telnet_decode(console.telnet_state, got, got);
      queue_answer(console.telnet_state.answer);
      if (!data) continue;
    }
    bool after_enter = console.after_enter;
    console.after_enter = false;
    if (after_enter && (got == '\n' || got == '\0')) continue;
    // A key, not a telnet command: the caller is there, however long the key waited
    // unread (behind a stalled write, say) before the door took it.
    console.idle_since_ms = console.clock();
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

// Queues the echo of a typed line, unless a telnet client has said it echoes itself
// (DONT ECHO).
void queue_echo(const char* bytes, size_t size) {
  if (!console.telnet || console.telnet_state.echo) queue_output(bytes, size);
}

// The caller types a line: printable bytes are kept and echoed, BS and DEL erase the last
// one, Ctrl-U the whole line, Enter ends it; every other key is ignored. False once the
// caller has gone.
bool edit_typed_line() {
  for (;;) {
    int key = console_read_key();
    if (key == CALLER_GONE) return false;
    if (key == '\r' || key == '\n') {
      queue_echo("\r\n", 2);
      console.after_enter = key == '\r' && !console.telnet;  // telnet has taken its own
      return true;
    }
    if ((key == kBackspace || key == kDelete) && console.line.size > 0) {
      --console.line.size;
      queue_echo("\b \b", 3);
    } else if (key == kCtrlU) {
      for (; console.line.size > 0; --console.line.size) queue_echo("\b \b", 3);
    } else if (is_printable(key) && console.line.size < kMaxLineKept) {
      text_fill(console.line, static_cast<char>(key), 1);
      queue_echo(console.line.bytes + console.line.size - 1, 1);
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

int wait_limit_ms(int64_t now_ms, int64_t idle_since_ms, int wanted_ms) {
  int64_t left = idle_since_ms + IDLE_LIMIT_MS - now_ms;
  if (left <= 0) return 0;
  if (wanted_ms >= 0 && wanted_ms < left) return wanted_ms;
  return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

void console_open(int input_fd, int output_fd) {
  // A visit's output fits the first blocks, so a visit's screen needs no heap.
  static char first_output_block[2 * kFlushAt];
  static char first_format_block[1024];
  static char line_block[kMaxLineKept];
  console_close();
  close_descriptors();
  console = Console{};
  console.output = TextBuffer{first_output_block, 0, sizeof first_output_block};
  console.formatted = TextBuffer{first_format_block, 0, sizeof first_format_block};
  console.line = TextBuffer{line_block, 0, sizeof line_block};
  handled_signal = 0;

  // Blocked for the rest of the process, whatever mask the host left: lifting the mask
  // before the end would let a pending SIGPIPE kill the door.
  console.host_mask = block_signals(kEndingSignals | kQuietSignals);
  console.signal_fd = open_signal_fd(kEndingSignals);
  if (console.signal_fd < 0) catch_with_handlers();
  // A hang-up the host held back while it started the door is seen before the first key.
  console.bytes_until_look = (console.host_mask & kEndingSignals) != 0 ? 0 : kBytesBetweenLooks;
  console.idle_since_ms = console.clock();
  console.opened = true;

  struct stat in_info, out_info;
  bool in_open = fstat(input_fd, &in_info) == 0;
  bool out_open = fstat(output_fd, &out_info) == 0;
  bool one_terminal = in_open && out_open && S_ISCHR(in_info.st_mode) &&
                      S_ISCHR(out_info.st_mode) && in_info.st_rdev == out_info.st_rdev;
  console.in =
      open_channel(input_fd, in_open ? &in_info : nullptr, one_terminal ? O_RDWR : O_RDONLY);
  if (one_terminal && console.in.fd != input_fd) {
    console.out = console.in;  // one descriptor of the door's own serves both ways
    console.out.host_fd = output_fd;
  } else {
    console.out = open_channel(output_fd, out_open ? &out_info : nullptr, O_WRONLY);
  }
  console.telnet = console.in.socket;
  if (console.telnet) {
    // A raw socket has no telnet server to put the client in character mode: the door
    // says it echoes and suppresses go-ahead, as every telnet server does at once. The
    // client's replies and requests are answered as they are decoded (telnet.cpp).
    static const char will_echo_will_sga[] = {'\xff', '\xfb', '\x01', '\xff', '\xfb', '\x03'};
    write_out(will_echo_will_sga, sizeof will_echo_will_sga);
  }
  bool terminal =
      in_open && S_ISCHR(in_info.st_mode) && tcgetattr(input_fd, &console.original_modes) == 0;
  console.interactive = terminal || console.telnet;
  if (terminal) {
    // Set at once, not after a flush: keys the caller typed ahead must survive.
    console.terminal_raw = set_modes(input_fd, raw_modes_from(console.original_modes)) == 0;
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
  restore_host_state();
  console.terminal_raw = false;
  console.in.flags_to_restore = console.out.flags_to_restore = -1;
  text_free(console.output);
  text_free(console.formatted);
  text_free(console.line);
  console.opened = false;
}

void console_vprint(const char* format, va_list arguments) {
  console.formatted.size = 0;
  append_vformat(console.formatted, format, arguments);
  queue_widened(console.formatted.bytes, console.formatted.size);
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
  queue_output(&byte, 1);
}

int console_read_key() {
  unsigned char byte;
  if (next_input(byte, -1) != Input::byte) return CALLER_GONE;
  if (byte != kEscape) return byte;
  skip_escape_sequence();
  return FUNCTION_KEY;
}

bool console_caller_gone() { return console.input_gone || ending_signal_pending(); }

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

bool console_pause(int ms) { return wait_until_ready(-1, 0, ms) == 0; }

void console_use_clock(int64_t (*now_ms)()) {
  console.clock = now_ms;
  console.idle_since_ms = now_ms();
}

void console_exit(int status) {
  console_close();
  // Everything the visit must leave behind is written and the terminal is restored:
  // what is left (memory, descriptors, the C library's own buffers, which the door never
  // uses) goes with the process, so it leaves at once.
  _exit(status);
}
