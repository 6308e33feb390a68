/// The caller's console: the text stream out, the raw key echo, key reads and word reads.
#pragma once

#include <string>

#include "common/format.hpp"

/// Takes over the caller's console on these descriptors: a terminal is put in raw mode
/// until exit, and hang-up signals are caught. Call once per visit, before anything is
/// printed; it starts with nothing buffered.
void console_open(int input_fd, int output_fd);

/// Flushes the text stream and gives a terminal back its original modes; console_exit
/// runs it before the program ends.
void console_close();

/// Prints to the text stream, where every LF goes out as CR LF.
void console_print(const char* format, ...) PRINTF_LIKE(1, 2);

/// Echoes one key byte as it is, without LF translation.
void console_echo(unsigned char key);

/// Waits for one key press and returns its byte. Cursor and function keys arrive as two
/// presses: 0, then the PC scan code. When the caller has gone, the hang-up handler runs.
unsigned char console_read_key();

/// Reads the next white-space-delimited word, waiting for lines as needed; the rest of
/// the line stays for the next word read. When the caller has gone, the hang-up handler runs.
std::string console_read_word();

/// Sets what ends the visit once the caller has gone; it must not return.
/// Without one, the program ends with status 0.
void console_on_hangup(void (*handler)(void* context), void* context);

/// Prints one line and ends the program with the given status.
[[noreturn]] void fatal(int status, const char* format, ...) PRINTF_LIKE(2, 3);

/// Ends the program: flushes the stream, restores the terminal, exits with `status`.
[[noreturn]] void console_exit(int status);

/// For tests that run visits in-process: `handler` is called instead of exit, and must
/// not return (it may throw). Null restores exit.
void console_on_exit_for_tests(void (*handler)(int status));
