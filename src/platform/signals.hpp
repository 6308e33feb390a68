/// The signals a visit watches: every one that would end or stop the door is blocked for the
/// whole process and read as data; handlers only stand in where no signalfd can be had, and
/// give the terminal back on a crash.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>

/// A set of signals as the kernel keeps it: bit n - 1 stands for signal n.
using SignalSet = uint64_t;

/// How this process watches the signals that end a visit.
struct SignalWatch {
  SignalSet host_mask = 0;   // the signals the host had blocked when it started the door
  int fd = -1;               // reads the ending signals; -1: handlers catch them instead
  SignalSet ending_set = 0;  // the ending signals watched
  sigset_t wait_mask = {};   // with handlers: the mask inside waits, the ending signals let in
  bool ending = false;       // an ending signal has come: the visit ends as on a hang-up
};

/// Blocks the ending signals (and the quiet ones: SIGPIPE, SIGXFSZ, the stop signals) for the
/// rest of the process, whatever mask the host left, and watches the ending ones through a
/// signalfd, or through handlers where none can be had. Closes a signalfd `watch` had.
void watch_signals(SignalWatch& watch);

/// True when the host had an ending signal blocked as it started the door: it may be pending.
bool host_held_ending_signals(const SignalWatch& watch);

/// True once an ending signal has come; looks at the pending set (a system call).
bool ending_signal_came(SignalWatch& watch);

/// Waits for `ready` (its fd negative: for nothing but the signals) or `timeout_ms` (-1: no
/// limit), the ending signals watched. 1: ready, 0: timed out, -1: the visit is ending.
int poll_watching_signals(SignalWatch& watch, struct pollfd ready, int timeout_ms);

/// On a crash signal, runs `restore` (which must be async-signal-safe), then lets the door
/// die of that signal as it would have.
void restore_on_crash(void (*restore)());
