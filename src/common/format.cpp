// The door's printf: literal runs are copied whole and the few conversions the screen uses
// are done by hand, which costs a fraction of the C library's general machinery. Anything
// else (flags, widths, length modifiers, a null string, huge or non-finite reals) is left
// to vsnprintf whole, so the text is always the C library's.
#include "common/format.hpp"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void text_grow(TextBuffer& text, size_t more) {
  size_t capacity = text.capacity < 256 ? 256 : text.capacity;
  while (capacity - text.size < more) capacity *= 2;
  char* bytes = static_cast<char*>(text.on_heap ? realloc(text.bytes, capacity) : malloc(capacity));
  if (bytes == nullptr) abort();  // out of memory: nothing sensible is left to do
  if (!text.on_heap && text.size != 0) memcpy(bytes, text.bytes, text.size);
  text.bytes = bytes;
  text.capacity = capacity;
  text.on_heap = true;
}

void text_free(TextBuffer& text) {
  if (text.on_heap) free(text.bytes);
  text = TextBuffer{};
}

namespace {

constexpr int kMaxRealPrecision = 9;

// Reads the precision of a %f conversion, ".N" with N up to nine, leaving `at` on the 'f';
// false for any other precision, which the C library is left to do.
bool read_real_precision(const char*& at, int& precision) {
  const char* digits = ++at;
  precision = 0;
  while (*at >= '0' && *at <= '9' && at - digits < 2) precision = precision * 10 + (*at++ - '0');
  return at != digits && *at == 'f' && precision <= kMaxRealPrecision;
}

// Digits of `value`, written backwards ending at `end`; returns where they start.
char* unsigned_digits(uint64_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

void append_integer(TextBuffer& out, bool negative, uint64_t magnitude) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* start = unsigned_digits(magnitude, end);
  if (negative) *--start = '-';
  text_append(out, start, static_cast<size_t>(end - start));
}

// Holds mantissa × 10^9 with room to spare.
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 uint128;
#else
// Where the compiler has no 128-bit integer (a 32-bit machine such as i386): two halves,
// with the few operations append_real makes.
struct uint128 {
  uint64_t high = 0, low = 0;
  constexpr uint128(uint64_t value = 0) : low(value) {}  // NOLINT(google-explicit-constructor)
  constexpr uint128(uint64_t high_half, uint64_t low_half) : high(high_half), low(low_half) {}
  explicit constexpr operator uint64_t() const { return low; }
};
constexpr bool operator==(uint128 a, uint128 b) { return a.high == b.high && a.low == b.low; }
constexpr bool operator>(uint128 a, uint128 b) {
  return a.high != b.high ? a.high > b.high : a.low > b.low;
}
constexpr uint128 operator&(uint128 a, uint128 b) { return {a.high & b.high, a.low & b.low}; }
constexpr uint128 operator-(uint128 a, uint128 b) {
  return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}
constexpr uint128& operator++(uint128& a) {
  if (++a.low == 0) ++a.high;
  return a;
}
constexpr uint128 operator<<(uint128 a, int shift) {
  if (shift == 0) return a;
  if (shift >= 64) return {a.low << (shift - 64), 0};
  return {a.high << shift | a.low >> (64 - shift), a.low << shift};
}
constexpr uint128 operator>>(uint128 a, int shift) {
  if (shift == 0) return a;
  if (shift >= 64) return {0, a.high >> (shift - 64)};
  return {a.high >> shift, a.low >> shift | a.high << (64 - shift)};
}
// The low 128 bits of the product, from 32-bit pieces of the low halves.
constexpr uint128 operator*(uint128 a, uint128 b) {
  uint64_t a0 = a.low & 0xFFFFFFFF, a1 = a.low >> 32, b0 = b.low & 0xFFFFFFFF, b1 = b.low >> 32;
  uint64_t low = a0 * b0, middle1 = a1 * b0, middle2 = a0 * b1;
  uint64_t carry = ((low >> 32) + (middle1 & 0xFFFFFFFF) + (middle2 & 0xFFFFFFFF)) >> 32;
  uint64_t high =
      a1 * b1 + (middle1 >> 32) + (middle2 >> 32) + carry + a.high * b.low + a.low * b.high;
  return {high, low + (middle1 << 32) + (middle2 << 32)};
}
constexpr uint128& operator*=(uint128& a, uint128 b) { return a = a * b; }
#endif

// A finite double rounded to `precision` decimals, exactly, ties to even, as printf
// does in the default rounding mode. False when the value is too large for this path.
bool append_real(TextBuffer& out, int precision, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  int biased_exponent = static_cast<int>(bits >> 52 & 0x7FF);
  if (biased_exponent == 0x7FF) return false;  // infinity or NaN
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;  // value = mantissa × 2^exponent
  if (biased_exponent != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  if (exponent > 10) return false;  // 2^63 and above

  uint128 power = 1;
  for (int i = 0; i < precision; ++i) power *= 10;
  uint128 scaled = mantissa * power;  // below 2^83
  uint128 rounded;
  if (exponent >= 0) {
    rounded = scaled << exponent;
  } else if (-exponent > 84) {
    rounded = 0;  // below half a unit of the last decimal
  } else {
    int shift = -exponent;
    uint128 one = 1;
    rounded = scaled >> shift;
    uint128 rest = scaled & ((one << shift) - 1);
    uint128 half = one << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
  }
  if (rounded >> 64 != 0) return false;

  uint64_t decimals = static_cast<uint64_t>(rounded);
  uint64_t unit = static_cast<uint64_t>(power);
  char buffer[48];
  char* end = buffer + sizeof buffer;
  char* start = end;
  if (precision > 0) {
    uint64_t fraction = decimals % unit;
    for (int i = 0; i < precision; ++i) {
      *--start = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--start = '.';
  }
  start = unsigned_digits(decimals / unit, start);
  if (bits >> 63 != 0) *--start = '-';  // as printf: -0.0 keeps its sign
  text_append(out, start, static_cast<size_t>(end - start));
  return true;
}

void append_with_c_library(TextBuffer& out, const char* format, va_list arguments)
    PRINTF_LIKE(2, 0);

void append_with_c_library(TextBuffer& out, const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return;
  char* to = text_room(out, static_cast<size_t>(length) + 1);  // vsnprintf writes a NUL too
  vsnprintf(to, static_cast<size_t>(length) + 1, format, arguments);
  out.size += static_cast<size_t>(length);
}

}  // namespace

void append_vformat(TextBuffer& out, const char* format, va_list arguments) {
  va_list untouched;
  va_copy(untouched, arguments);
  size_t start_size = out.size;
  for (const char* at = format;;) {
    const char* percent = strchrnul(at, '%');
    text_append(out, at, static_cast<size_t>(percent - at));
    if (*percent == '\0') break;
    at = percent + 1;
    // The conversions done here: %s, %d, %i, %u, %% and %f with ".N" or no precision.
    int precision = 6;
    if (*at == '.' && !read_real_precision(at, precision)) goto use_c_library;
    switch (*at++) {
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) goto use_c_library;
        text_append(out, text, strlen(text));
        break;
      }
      case 'd':
      case 'i': {
        int value = va_arg(arguments, int);
        uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(value))
                                       : static_cast<uint64_t>(value);
        append_integer(out, value < 0, magnitude);
        break;
      }
      case 'u':
        append_integer(out, false, va_arg(arguments, unsigned));
        break;
      case 'f':
        if (!append_real(out, precision, va_arg(arguments, double))) goto use_c_library;
        break;
      case '%':
        text_fill(out, '%', 1);
        break;
      default:  // flags, widths, length modifiers, other conversions
        goto use_c_library;
    }
  }
  va_end(untouched);
  return;

use_c_library:
  out.size = start_size;
  append_with_c_library(out, format, untouched);
  va_end(untouched);
}

TextBuffer& append_format(TextBuffer& out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  append_vformat(out, format, arguments);
  va_end(arguments);
  return out;
}
