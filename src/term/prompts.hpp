/// The two questions of a transaction: yes or no on one key, and a typed amount.
#pragma once

#include <cstdint>

/// Asks `prompt` until the caller answers Y, N or Enter; true for Y only.
bool ask_yes_no(const char* prompt);

/// Reads one typed word as a number; a word over `max_len` characters keeps its first
/// `max_len` + 1, so that it is refused rather than read short. Low 16 bits, unsigned.
uint16_t read_number(unsigned max_len);
