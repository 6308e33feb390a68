// Key folding and the number conversions used on drop-file lines and typed amounts.
#include "common/convert.hpp"

#include <cstdlib>
#include <string>

namespace {

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size() && is_white_space(text[at])) ++at;
  return at;
}

size_t skip_digits(std::string_view text, size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

}  // namespace

unsigned char fold_key(unsigned char key) {
  signed char value = static_cast<signed char>(key);
  if (value > 'Z') value = static_cast<signed char>(value - 32);
  return static_cast<unsigned char>(value);
}

uint32_t decimal_value(std::string_view text) {
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end && is_white_space(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  uint32_t value = 0;  // unsigned, so the wrap-around modulo 2^32 is well defined
  for (; at < end && is_digit(*at); ++at) value = value * 10u + static_cast<uint32_t>(*at - '0');
  return negative ? 0u - value : value;
}

double real_value(std::string_view text) {
  // Find the decimal number by hand first, so that strtof never sees the hex,
  // "inf" and "nan" forms it would otherwise accept.
  size_t start = skip_space(text, 0);
  size_t at = start;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t int_end = skip_digits(text, at);
  size_t end = int_end;
  bool has_digits = int_end > at;
  if (end < text.size() && text[end] == '.') {
    size_t frac_end = skip_digits(text, end + 1);
    if (has_digits || frac_end > end + 1) {
      has_digits = true;
      end = frac_end;
    }
  }
  if (!has_digits) return 0.0;
  bool has_exponent = false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exp = end + 1;
    if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
    size_t exp_end = skip_digits(text, exp);
    if (exp_end > exp) {
      end = exp_end;
      has_exponent = true;
    }
  }
  // Up to seven digits and no exponent, the usual drop-file form: the digits and the
  // power of ten are both exact in single precision, so one division rounds the
  // quotient exactly as strtof would.
  if (!has_exponent) {
    uint32_t digits = 0;
    float scale = 1;
    int count = 0;
    bool fraction = false;
    for (size_t i = at; i < end && count <= 7; ++i) {
      if (text[i] == '.') {
        fraction = true;
        continue;
      }
      digits = digits * 10 + static_cast<uint32_t>(text[i] - '0');
      if (fraction) scale *= 10;
      ++count;
    }
    if (count <= 7) {
      float value = static_cast<float>(digits) / scale;
      return static_cast<double>(text[start] == '-' ? -value : value);
    }
  }
  std::string number(text.substr(start, end - start));
  return static_cast<double>(std::strtof(number.c_str(), nullptr));
}
