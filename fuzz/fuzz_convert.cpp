// The decimal and real conversions on arbitrary text, each against what its rule says,
// and the formatter's own conversions against the C library's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/convert.hpp"
#include "common/format.hpp"

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The rule, written out once more: white space, one sign, digits, modulo 2^32.
uint32_t decimal_by_rule(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && is_space(text[at])) ++at;
  uint32_t sign = 1;
  if (at < text.size() && (text[at] == '-' || text[at] == '+'))
    sign = text[at++] == '-' ? 0xFFFFFFFFu : 1u;
  uint32_t value = 0;
  while (at < text.size() && is_digit(text[at]))
    value = value * 10u + static_cast<uint32_t>(text[at++] - '0');
  return value * sign;
}

// The first bytes as a double, an int and a precision, printed with the conversions the
// formatter does itself: the text must be the C library's.
void check_formatting(const uint8_t* data, size_t size) {
  if (size < 14) return;
  double real;
  int integer;
  memcpy(&real, data, sizeof real);
  memcpy(&integer, data + 8, sizeof integer);
  int precision = data[12] % 12;
  int width = data[13] % 24;
  char expected[2048];
  snprintf(expected, sizeof expected, "%.*f|%*.*f|%-*.1f|%0*.*f|%d|%0*d|%-*u|%.*d", precision, real,
           width, precision, real, width, real, width, precision, real, integer, width, integer,
           width, static_cast<unsigned>(integer), precision, integer);
  TextBuffer got;
  append_format(got, "%.*f|%*.*f|%-*.1f|%0*.*f|%d|%0*d|%-*u|%.*d", precision, real, width,
                precision, real, width, real, width, precision, real, integer, width, integer,
                width, static_cast<unsigned>(integer), precision, integer);
  CHECK(std::string_view(got.bytes, got.size) == expected);
  text_free(got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CHECK(decimal_value(text) == decimal_by_rule(text));
  check_formatting(data, size);

  double real = real_value(text);
  CHECK(!std::isnan(real));
  CHECK(static_cast<double>(static_cast<float>(real)) == real);
  // No digit before the first character that cannot belong to a number: no number, 0.
  size_t first_digit = text.find_first_of("0123456789");
  size_t first_other = text.find_first_not_of(" \t\n\v\f\r+-.0123456789eE");
  if (first_digit == std::string_view::npos || first_digit > first_other) CHECK(real == 0.0);
  // Hex is not the decimal form: "0x..." reads as its leading 0.
  size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start != std::string_view::npos && text.substr(start, 2) == "0x") CHECK(real == 0.0);
  return 0;
}
