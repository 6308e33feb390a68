/// The two questions of a transaction: yes or no on one key, and a typed amount.
#pragma once

#include <cstdint>

/// Asks `prompt` until the caller answers Y, N or Enter; true for Y only.
bool ask_yes_no(const char* prompt);

/// Reads one typed word as a number, low 16 bits; a word over `max_len` characters keeps its
/// first `max_len` + 1 (with 3: 1234 stays whole, 0010 reads as 10, 00010 as 1, +0255 as 25).
uint16_t read_number(unsigned max_len);
