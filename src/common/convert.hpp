/// Shared helpers: key folding, decimal conversion and the door's two constants.
#pragma once

#include <cstdint>
#include <string_view>

/// The most minutes that may stand deposited.
constexpr unsigned MAX_DEPOSIT = 255;

/// Seconds in a minute, single precision: every seconds/minutes conversion uses it.
constexpr float SECONDS_PER_MINUTE = 60.0f;

/// White space as conversions and word reads take it: 09h to 0Dh, and 20h.
inline bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Folds a key to upper case: taken as a signed byte, anything above 'Z' loses 32.
unsigned char fold_key(unsigned char key);

/// Decimal text to integer, modulo 2^32: leading white space, one optional sign, digits.
uint32_t decimal_value(std::string_view text);

/// A real in the usual decimal form (sign, digits, fraction, exponent) read in single
/// precision; 0 when the text holds no such number.
double real_value(std::string_view text);
