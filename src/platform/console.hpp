/// The caller's console: the text stream out, the key echo, key reads and typed lines.
#pragma once

#include <stdarg.h>

#include <cstdint>
#include <string>

#include "common/format.hpp"
#include "platform/keys.hpp"  // FUNCTION_KEY, CALLER_GONE

/// Takes over the caller's console on these descriptors: a terminal is put in raw mode
/// for the whole visit, a socket is read as a telnet stream (the door says WILL ECHO and
/// WILL SGA first, and answers the client's option requests with its output), and the
/// signals that end a visit are blocked for the rest of the process and watched. Call once
/// per visit, before anything is printed.
void console_open(int input_fd, int output_fd);

/// Flushes the text stream and gives the terminal its modes and the host's descriptors
/// their flags back; console_exit runs it before the program ends.
void console_close();

/// Prints to the text stream, where every LF goes out as CR LF.
void console_print(const char* format, ...) PRINTF_LIKE(1, 2);
void console_vprint(const char* format, va_list arguments) PRINTF_LIKE(1, 0);

/// Echoes a key as it is, past the LF translation: printable bytes (20h-7Eh, 80h-FFh)
/// show, control bytes and function keys show nothing.
void console_echo_key(int key);

/// Waits for one key press: a byte, FUNCTION_KEY, or CALLER_GONE (keys.hpp).
int console_read_key();

/// Looks now whether the caller has gone or a signal that ends the visit has come: before
/// reading a key that would commit a transaction.
bool console_caller_gone();

/// Reads the next white-space-delimited word into `word`, waiting for lines as needed;
/// the rest of the line stays for the next word read. On a terminal or a socket the
/// caller types the line with echo and editing (BS, DEL, Ctrl-U), without the echo once a
/// telnet client has said DONT ECHO; elsewhere it is read unseen, up to CR or LF. False
/// once the caller has gone.
bool console_read_word(std::string& word);

/// Waits `ms` milliseconds, reading nothing, with the signals that end a visit watched and
/// the text printed so far written out first. False when one came: the visit is to end as
/// on a hang-up.
bool console_pause(int ms);

/// Counts the idle limit on `now_ms` from here on, the idle clock restarted on it: tests
/// pass in a clock of their own. Each console_open goes back to monotonic_ms.
void console_use_clock(int64_t (*now_ms)());

/// Ends the process at once with `status`, the console closed first if it is open.
[[noreturn]] void console_exit(int status);
