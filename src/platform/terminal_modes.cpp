// As linenoise does it: the host's modes taken once, changed group by group, put back on
// every way out. TCSANOW rather than TCSAFLUSH, so that keys the caller typed ahead survive.
#include "platform/terminal_modes.hpp"

#include <sys/ioctl.h>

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

bool read_terminal_modes(int fd, struct termios& modes) { return tcgetattr(fd, &modes) == 0; }

// One TCSETS, without the C library's read-backs: on these architectures its struct termios
// begins with the kernel's.
bool set_terminal_modes(int fd, const struct termios& modes) {
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
  return ioctl(fd, TCSETS, &modes) == 0;
#else
  return tcsetattr(fd, TCSANOW, &modes) == 0;
#endif
}
