// Signals as data. The mask is set with the raw rt_sigprocmask: the C library's own calls
// refuse signals 32 and 33, which it keeps for its threads; the door has none, so it blocks
// and reads them like the other real-time signals. The mask is never lifted, as a pending
// SIGPIPE would then kill the door. Handlers call only async-signal-safe functions.
#include "platform/signals.hpp"

#include <errno.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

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

// What a crash handler runs before the door dies.
void (*restore_before_crash)() = nullptr;

void on_crash_signal(int signal_number) {
  if (restore_before_crash != nullptr) restore_before_crash();
  raise(signal_number);
}

// Where no signalfd can be had: the ending signals get handlers and are let in inside
// waits only. Signals 32 and 33 refuse handlers: they stay blocked and end nothing.
void catch_with_handlers(SignalWatch& watch) {
  struct sigaction end = {};
  end.sa_handler = on_ending_signal;  // no SA_RESTART: a wait must give up
  SignalSet caught = 0;
  for (int s = 1; s <= 64; ++s)
    if ((kEndingSignals & signal_bit(s)) != 0 && sigaction(s, &end, nullptr) == 0)
      caught |= signal_bit(s);
  watch.wait_mask = as_sigset((watch.host_mask | kEndingSignals | kQuietSignals) & ~caught);
  watch.ending_set = caught;
}

}  // namespace

void watch_signals(SignalWatch& watch) {
  if (watch.fd >= 0) close(watch.fd);
  watch = SignalWatch{};
  handled_signal = 0;
  watch.host_mask = block_signals(kEndingSignals | kQuietSignals);
  watch.ending_set = kEndingSignals;
  watch.fd = open_signal_fd(kEndingSignals);
  if (watch.fd < 0) catch_with_handlers(watch);
}

bool host_held_ending_signals(const SignalWatch& watch) {
  return (watch.host_mask & kEndingSignals) != 0;
}

bool ending_signal_came(SignalWatch& watch) {
  if (handled_signal != 0 || (pending_signals() & watch.ending_set) != 0) watch.ending = true;
  return watch.ending;
}

int poll_watching_signals(SignalWatch& watch, struct pollfd ready, int timeout_ms) {
  bool watched = watch.fd >= 0;
  for (;;) {
    if (watch.ending || handled_signal != 0) {
      watch.ending = true;
      return -1;
    }
    struct pollfd fds[2] = {ready, {watch.fd, POLLIN, 0}};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int polled = ppoll(fds, watched ? 2 : 1, timeout_ms < 0 ? nullptr : &limit,
                       watched ? nullptr : &watch.wait_mask);
    if (polled > 0 && watched && fds[1].revents != 0) {
      watch.ending = true;  // the host wins over whatever else is ready
      return -1;
    }
    if (polled > 0) return 1;
    if (polled == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

void restore_on_crash(void (*restore)()) {
  restore_before_crash = restore;
  struct sigaction crash = {};
  crash.sa_handler = on_crash_signal;
  crash.sa_flags = SA_RESETHAND;
  for (int s : kCrashSignals) sigaction(s, &crash, nullptr);
}
