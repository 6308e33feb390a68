// The console on Linux: fd 0 and fd 1 carry the caller, as a terminal, a telnet socket, or
// pipes and files. The work is the four units below it: the signals (blocked for the whole
// visit and read as data, so a hang-up from the host always wins over keys from the
// caller), the terminal's modes (raw for the visit), the channels (descriptors that never
// block, the waits, the output queue and the idle clock) and the keys (telnet taken out,
// escape sequences, the typed line). This file holds their one state and puts them
// together: what the rest of the door calls.
#include "platform/console.hpp"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/channels.hpp"
#include "platform/signals.hpp"
#include "platform/terminal_modes.hpp"

namespace {

// Everything the console knows, in one value, reset at each console_open.
struct Console {
  bool opened = false;
  SignalWatch signals;
  Channels channels;
  KeyReader keys;
  TextBuffer formatted;                // one print's text before its LFs are widened
  bool terminal_raw = false;           // original_modes must be put back
  struct termios original_modes = {};  // as the host left the terminal
};

Console console;

// Puts back what the door changed on the host's descriptors. Async-signal-safe: the crash
// handlers run it too.
void restore_host_state() {
  if (console.terminal_raw) set_terminal_modes(console.channels.in.host_fd, console.original_modes);
  restore_host_flags(console.channels);
}

}  // namespace

void console_open(int input_fd, int output_fd) {
  // A visit's output fits the first blocks, so a visit's screen needs no heap.
  static char first_output_block[2 * OUTPUT_FLUSH_BYTES];
  static char first_format_block[1024];
  static char line_block[TYPED_LINE_MAX];
  console_close();
  close_own_descriptors(console.channels);
  // Blocked for the rest of the process, whatever mask the host left: lifting the mask
  // before the end would let a pending SIGPIPE kill the door.
  watch_signals(console.signals);
  SignalWatch signals = console.signals;
  console = Console{};
  console.signals = signals;

  Channels& channels = console.channels;
  channels.signals = &console.signals;
  channels.output = TextBuffer{first_output_block, 0, sizeof first_output_block};
  console.formatted = TextBuffer{first_format_block, 0, sizeof first_format_block};
  console.keys.line = TextBuffer{line_block, 0, sizeof line_block};
  // A hang-up the host held back while it started the door is seen before the first key.
  channels.bytes_until_look = host_held_ending_signals(console.signals) ? 0 : BYTES_BETWEEN_LOOKS;
  restart_idle_clock(channels);
  console.opened = true;

  struct stat in_info, out_info;
  bool in_open = fstat(input_fd, &in_info) == 0;
  bool out_open = fstat(output_fd, &out_info) == 0;
  bool one_terminal = in_open && out_open && S_ISCHR(in_info.st_mode) &&
                      S_ISCHR(out_info.st_mode) && in_info.st_rdev == out_info.st_rdev;
  channels.in =
      open_channel(input_fd, in_open ? &in_info : nullptr, one_terminal ? O_RDWR : O_RDONLY);
  if (one_terminal && channels.in.fd != input_fd) {
    channels.out = channels.in;  // one descriptor of the door's own serves both ways
    channels.out.host_fd = output_fd;
  } else {
    channels.out = open_channel(output_fd, out_open ? &out_info : nullptr, O_WRONLY);
  }
  channels.telnet = console.keys.telnet = channels.in.socket;
  // A raw socket has no telnet server to put the client in character mode: the door makes
  // the offers a telnet server makes at once (telnet.cpp answers the client's replies).
  if (channels.telnet) write_out(channels, TELNET_OFFERS, sizeof TELNET_OFFERS);
  bool terminal =
      in_open && S_ISCHR(in_info.st_mode) && read_terminal_modes(input_fd, console.original_modes);
  console.keys.interactive = terminal || channels.telnet;
  // Set at once, not after a flush: keys the caller typed ahead must survive.
  if (terminal)
    console.terminal_raw = set_terminal_modes(input_fd, raw_modes_from(console.original_modes));
  if (console.terminal_raw || channels.in.flags_to_restore >= 0 ||
      channels.out.flags_to_restore >= 0)
    restore_on_crash(restore_host_state);
}

void console_close() {
  if (!console.opened) return;
  flush_output(console.channels);
  restore_host_state();
  console.terminal_raw = false;
  console.channels.in.flags_to_restore = console.channels.out.flags_to_restore = -1;
  text_free(console.channels.output);
  text_free(console.formatted);
  text_free(console.keys.line);
  console.opened = false;
}

void console_vprint(const char* format, va_list arguments) {
  console.formatted.size = 0;
  append_vformat(console.formatted, format, arguments);
  queue_widened(console.channels, console.formatted.bytes, console.formatted.size);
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
  queue_output(console.channels, &byte, 1);
}

int console_read_key() { return read_key(console.keys, console.channels); }

bool console_caller_gone() {
  return console.channels.input_gone || ending_signal_came(console.signals);
}

bool console_read_word(std::string& word) {
  return read_word(console.keys, console.channels, word);
}

bool console_pause(int ms) { return pause_watching_signals(console.channels, ms) == 0; }

void console_use_clock(int64_t (*now_ms)()) {
  console.channels.clock = now_ms;
  restart_idle_clock(console.channels);
}

void console_exit(int status) {
  console_close();
  // Everything the visit must leave behind is written and the terminal is restored:
  // what is left (memory, descriptors, the C library's own buffers, which the door never
  // uses) goes with the process, so it leaves at once.
  _exit(status);
}
