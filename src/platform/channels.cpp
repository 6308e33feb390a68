// No read or write on the caller's line ever blocks: the door reads and writes through
// descriptors of its own that do not block, and its only waits are ppoll calls that watch
// the signals beside the caller. Output is queued and written at 4 KiB and before every
// wait, so the caller sees each prompt before the door waits and memory stays flat whatever
// the caller sends. Input is read a byte at a time, so whatever the caller types after the
// keys the door needs stays unread for the host.
#include "platform/channels.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

namespace {

ssize_t write_some(const Channels& channels, const char* bytes, size_t size) {
  const Channel& out = channels.out;
  if (out.socket) return send(out.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(out.fd, bytes, size);
}

ssize_t read_some(const Channels& channels, unsigned char& byte) {
  const Channel& in = channels.in;
  if (in.socket) return recv(in.fd, &byte, 1, MSG_DONTWAIT);
  return read(in.fd, &byte, 1);
}

// On a telnet connection FFh is IAC: a data byte FFh goes in as IAC IAC.
void append_doubling_iac(TextBuffer& output, const char* bytes, size_t size) {
  while (size > 0) {
    const void* iac = memchr(bytes, '\xff', size);
    size_t run =
        iac == nullptr ? size : static_cast<size_t>(static_cast<const char*>(iac) - bytes) + 1;
    text_append(output, bytes, run);
    if (iac != nullptr) text_append(output, "\xff", 1);
    bytes += run;
    size -= run;
  }
}

// Appends the caller's text as it is, but for FFh on a telnet connection.
inline void append_data(Channels& channels, const char* bytes, size_t size) {
  if (channels.telnet)
    append_doubling_iac(channels.output, bytes, size);
  else
    text_append(channels.output, bytes, size);
}

void flush_when_full(Channels& channels) {
  if (channels.output.size >= OUTPUT_FLUSH_BYTES) flush_output(channels);
}

}  // namespace

int wait_limit_ms(int64_t now_ms, int64_t idle_since_ms, int wanted_ms) {
  int64_t left = idle_since_ms + IDLE_LIMIT_MS - now_ms;
  if (left <= 0) return 0;
  if (wanted_ms >= 0 && wanted_ms < left) return wanted_ms;
  return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

// Pipes and terminals are opened anew through /proc, so that the non-blocking flag is the
// door's alone and the host's descriptor is left as it is even if the door is killed; a
// socket takes MSG_DONTWAIT on each call; files never block. Only where none of this works
// is the host's own descriptor made non-blocking, and put back on every way out.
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

void close_own_descriptors(const Channels& channels) {
  const Channel& in = channels.in;
  const Channel& out = channels.out;
  if (in.fd >= 0 && in.fd != in.host_fd) close(in.fd);
  if (out.fd >= 0 && out.fd != out.host_fd && out.fd != in.fd) close(out.fd);
}

void restore_host_flags(const Channels& channels) {
  for (const Channel* channel : {&channels.in, &channels.out})
    if (channel->flags_to_restore >= 0) fcntl(channel->host_fd, F_SETFL, channel->flags_to_restore);
}

int wait_until_ready(Channels& channels, int fd, short events, int timeout_ms) {
  return poll_watching_signals(*channels.signals, {fd, events, 0}, timeout_ms);
}

int pause_watching_signals(Channels& channels, int ms) {
  flush_output(channels);
  return wait_until_ready(channels, -1, 0, ms);
}

void write_out(Channels& channels, const char* bytes, size_t size) {
  int64_t stuck_since_ms = -1;  // when the output last stopped moving
  while (size > 0 && !channels.output_dead) {
    ssize_t written = write_some(channels, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
      stuck_since_ms = -1;
      continue;
    }
    // Full: wait for room, but never past the idle limit, and not at all once the visit
    // is ending, when nothing may wait on the caller.
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      int64_t now = channels.clock();
      if (stuck_since_ms < 0) stuck_since_ms = now;
      int limit = wait_limit_ms(now, stuck_since_ms, -1);
      if (limit > 0 && wait_until_ready(channels, channels.out.fd, POLLOUT, limit) >= 0) continue;
      if (limit == 0) channels.input_gone = true;  // nobody has read for the idle limit
    }
    // EPIPE, EIO after a hang-up, or an output that stays full once the caller has gone.
    channels.output_dead = true;
  }
}

void flush_output(Channels& channels) {
  if (channels.output.size == 0) return;
  write_out(channels, channels.output.bytes, channels.output.size);
  channels.output.size = 0;
}

void queue_output(Channels& channels, const char* bytes, size_t size) {
  append_data(channels, bytes, size);
  flush_when_full(channels);
}

void queue_widened(Channels& channels, const char* text, size_t size) {
  const char* end = text + size;
  while (text < end) {
    const char* line_feed =
        static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
    if (line_feed == nullptr) {
      append_data(channels, text, static_cast<size_t>(end - text));
      break;
    }
    append_data(channels, text, static_cast<size_t>(line_feed - text));
    text_append(channels.output, "\r\n", 2);
    text = line_feed + 1;
  }
  flush_when_full(channels);
}

void queue_command(Channels& channels, const char* bytes, size_t size) {
  text_append(channels.output, bytes, size);
  flush_when_full(channels);
}

Input read_byte(Channels& channels, unsigned char& byte, int timeout_ms) {
  SignalWatch& signals = *channels.signals;
  while (!channels.input_gone && !signals.ending) {
    // Typed-ahead bytes are read without a wait, so now and then the pending signals are
    // looked at: a hang-up must not wait behind a flood of keys.
    if (--channels.bytes_until_look < 0) {
      channels.bytes_until_look = BYTES_BETWEEN_LOOKS;
      if (ending_signal_came(signals)) break;
    }
    ssize_t got = read_some(channels, byte);
    if (got == 1) return Input::byte;
    if (got == 0 || (errno != EAGAIN && errno != EINTR))
      break;  // end of input, EIO after a hang-up or from a background process group
    flush_output(channels);
    int limit = wait_limit_ms(channels.clock(), channels.idle_since_ms, timeout_ms);
    if (limit == 0) break;  // no key for the idle limit: the caller has gone
    int ready = wait_until_ready(channels, channels.in.fd, POLLIN, limit);
    if (ready < 0) break;
    if (ready == 0 && limit == timeout_ms) return Input::timed_out;
    if (ready > 0) channels.bytes_until_look = BYTES_BETWEEN_LOOKS;  // the wait saw no signal
  }
  channels.input_gone = true;
  return Input::gone;
}

void restart_idle_clock(Channels& channels) { channels.idle_since_ms = channels.clock(); }
