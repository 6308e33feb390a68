/// The two questions of a transaction: yes or no on one key, and a typed amount.
#pragma once

#include <cstdint>
#include <optional>

#include "term/color.hpp"

/// How the caller answered a yes/no question.
enum class Answer { yes, no, caller_gone };

/// Asks `prompt` until the caller answers Y, N or Enter; yes for Y only.
Answer ask_yes_no(const Palette& palette, const char* prompt);

/// Reads one typed word as a number, low 16 bits, unsigned; nothing once the caller has
/// gone. A word over `max_len` characters keeps its first `max_len` + 1 before it is
/// converted, so 1234 stays 1234 (and is refused), 0010 reads 10, 00005 reads 0 and +0255
/// reads 25.
std::optional<uint16_t> read_number(unsigned max_len);
