/// The terminal's modes: raw for the whole visit, made from the modes the host left, set
/// and put back in one call each.
#pragma once

#include <termios.h>

/// Raw mode, flag group by flag group, from the modes the host left: no translation, no
/// flow control, no echo or canonical lines, no signal keys, one byte per read.
struct termios raw_modes_from(struct termios modes);

/// Reads the modes of the terminal on `fd`; false when `fd` is no terminal.
bool read_terminal_modes(int fd, struct termios& modes);

/// Sets the modes at once, without waiting for output or dropping typed-ahead keys (one
/// TCSETS). Async-signal-safe, for the crash handlers.
bool set_terminal_modes(int fd, const struct termios& modes);
