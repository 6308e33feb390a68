/// The caller's channels: descriptors of the door's own that never block, every wait watching
/// the signals and bounded by the idle limit, and the queue the caller's output waits in.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "common/format.hpp"
#include "platform/clock.hpp"
#include "platform/signals.hpp"

/// No key press for this long at a prompt, or output that nobody reads for this long,
/// ends the visit as a hang-up does: a host cannot take its node back while the door runs.
constexpr int64_t IDLE_LIMIT_MS = 5 * 60 * 1000;

/// How long a wait may last at `now_ms`: `wanted_ms` (-1: no limit of its own), but never
/// past the idle limit counted from `idle_since_ms`; 0 once that has passed.
int wait_limit_ms(int64_t now_ms, int64_t idle_since_ms, int wanted_ms);

/// Queued output goes out once it holds this many bytes, and before every wait.
constexpr size_t OUTPUT_FLUSH_BYTES = 4096;

/// Typed-ahead bytes read without a wait before the pending signals are looked at.
constexpr int BYTES_BETWEEN_LOOKS = 16;

/// One descriptor the door talks to the caller through.
struct Channel {
  int host_fd = -1;           // the descriptor the host gave
  int fd = -1;                // the one the door reads or writes: its own when it could make one
  bool socket = false;        // sent and received with MSG_DONTWAIT
  int flags_to_restore = -1;  // the host's file status flags, when the door had to change them
};

/// Both ways to the caller, the output not yet written, and the idle clock.
struct Channels {
  Channel in;
  Channel out;
  bool telnet = false;             // a telnet stream: a data byte FFh goes out as IAC IAC
  SignalWatch* signals = nullptr;  // watched in every wait
  TextBuffer output;               // queued, not yet written
  bool output_dead = false;        // the caller's side of the output is gone: drop what is queued
  bool input_gone = false;         // the input ended, or the caller was idle for the idle limit
  int bytes_until_look = 0;        // typed-ahead bytes to read before the signals are looked at
  int64_t (*clock)() = monotonic_ms;  // what the idle clock counts on
  int64_t idle_since_ms = 0;          // the last key the door took, or the start of the visit
};

/// A descriptor for `host_fd` (open when `info` is given) that never blocks: pipes and
/// terminals opened anew with `access`, sockets as they are (each call says MSG_DONTWAIT).
Channel open_channel(int host_fd, const struct stat* info, int access);

/// Closes the descriptors the door opened of its own (tests open several consoles in one
/// process); at the end of the door they simply go with the process.
void close_own_descriptors(const Channels& channels);

/// Gives the host's descriptors the flags the door had to change back. Async-signal-safe.
void restore_host_flags(const Channels& channels);

/// Waits until `fd` is ready for `events` or `timeout_ms` (-1: no limit) has passed; a
/// negative `fd` waits for the signals alone. 1: ready, 0: timed out, -1: the visit is ending.
int wait_until_ready(Channels& channels, int fd, short events, int timeout_ms);

/// Waits `ms` milliseconds for the signals alone, the queued output written first, as
/// before every wait: what the caller typed shows while the door waits. 0: the time passed,
/// -1: the visit is ending.
int pause_watching_signals(Channels& channels, int ms);

/// Writes the bytes now, waiting for room while the caller reads, up to the idle limit.
void write_out(Channels& channels, const char* bytes, size_t size);

/// Writes what is queued.
void flush_output(Channels& channels);

/// Queues the caller's bytes as they are (on telnet, FFh doubled); a full block goes out.
void queue_output(Channels& channels, const char* bytes, size_t size);

/// Queues the caller's text with every LF widened to CR LF.
void queue_widened(Channels& channels, const char* text, size_t size);

/// Queues telnet command bytes, which go out as they are.
void queue_command(Channels& channels, const char* bytes, size_t size);

/// What a read of the caller's input gave.
enum class Input { byte, timed_out, gone };

/// One byte of the input as it comes, waiting up to `timeout_ms` (-1: for ever) but never
/// past the idle limit; the queued output goes out before any wait, and the signals are
/// looked at every few typed-ahead bytes. Gone once the caller has gone, for good.
Input read_byte(Channels& channels, unsigned char& byte, int timeout_ms);

/// The caller is there: the idle clock starts again now.
void restart_idle_clock(Channels& channels);
