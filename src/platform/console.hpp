/// The caller's console: the text stream out, the key echo, key reads and typed lines.
#pragma once

#include <string>

#include "common/format.hpp"

/// What console_read_key gives for a cursor or function key, or for a lone ESC: one key
/// press that is no byte, so it matches no menu key, no answer and no character.
constexpr int FUNCTION_KEY = 0x100;

/// Takes over the caller's console on these descriptors: a terminal is put in raw mode
/// for the whole visit, a socket is read as a telnet stream, and the signals that end a
/// visit are caught. Call once per visit, before anything is printed.
void console_open(int input_fd, int output_fd);

/// Flushes the text stream and gives the terminal, the descriptors and the signal mask
/// back as they were; console_exit runs it before the program ends.
void console_close();

/// Prints to the text stream, where every LF goes out as CR LF.
void console_print(const char* format, ...) PRINTF_LIKE(1, 2);

/// Echoes a key as it is, past the LF translation: printable bytes (20h-7Eh, 80h-FFh)
/// show, control bytes and function keys show nothing.
void console_echo_key(int key);

/// Waits for one key press: a byte, or FUNCTION_KEY. When the caller has gone, the
/// hang-up handler runs.
int console_read_key();

/// Reads the next white-space-delimited word, waiting for lines as needed; the rest of
/// the line stays for the next word read. On a terminal or a socket the caller types the
/// line with echo and editing (BS, DEL, Ctrl-U); elsewhere it is read unseen, up to CR or
/// LF. When the caller has gone, the hang-up handler runs.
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
