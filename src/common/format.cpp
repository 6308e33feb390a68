// The door's printf: literal runs are copied whole and the few conversions it uses are
// done by hand, which costs a fraction of the C library's general machinery. Whatever
// is not handled here exactly (other flags, length modifiers, a null string, huge or
// non-finite reals) is left to vsnprintf, so the text is always the C library's.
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

struct Spec {
  bool left = false;       // '-': pad on the right
  bool zero = false;       // '0': pad with zeros after the sign
  size_t width = 0;
  int precision = -1;      // -1: none given
};

// Digits of `value`, written backwards ending at `end`; returns where they start.
char* unsigned_digits(uint64_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// Appends the sign and the body, padded to the width; zeros go between the two.
void append_padded(TextBuffer& out, const Spec& spec, bool negative, const char* body, size_t body_size,
                   size_t leading_zeros = 0) {
  size_t size = negative + leading_zeros + body_size;
  size_t padding = spec.width > size ? spec.width - size : 0;
  if (spec.zero && !spec.left) {
    leading_zeros += padding;
    padding = 0;
  }
  if (padding != 0 && !spec.left) text_fill(out, ' ', padding);
  if (negative) text_fill(out, '-', 1);
  if (leading_zeros != 0) text_fill(out, '0', leading_zeros);
  text_append(out, body, body_size);
  if (padding != 0 && spec.left) text_fill(out, ' ', padding);
}

void append_integer(TextBuffer& out, Spec spec, bool negative, uint64_t magnitude) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* start = end;
  if (magnitude != 0 || spec.precision != 0) start = unsigned_digits(magnitude, end);
  size_t size = static_cast<size_t>(end - start);
  size_t zeros = spec.precision > 0 && static_cast<size_t>(spec.precision) > size
                     ? static_cast<size_t>(spec.precision) - size
                     : 0;
  if (spec.precision >= 0) spec.zero = false;  // a precision turns the 0 flag off
  append_padded(out, spec, negative, start, size, zeros);
}

constexpr int kMaxRealPrecision = 9;

__extension__ typedef unsigned __int128 uint128;  // holds mantissa × 10^9 with room to spare

// A finite double rounded to `precision` decimals, exactly, ties to even, as printf
// does in the default rounding mode. False when the value is too large for this path.
bool append_real(TextBuffer& out, const Spec& spec, double value) {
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
  for (int i = 0; i < spec.precision; ++i) power *= 10;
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
  if (spec.precision > 0) {
    uint64_t fraction = decimals % unit;
    for (int i = 0; i < spec.precision; ++i) {
      *--start = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--start = '.';
  }
  start = unsigned_digits(decimals / unit, start);
  append_padded(out, spec, bits >> 63 != 0, start, static_cast<size_t>(end - start));
  return true;
}

void append_with_c_library(TextBuffer& out, const char* format, va_list arguments) PRINTF_LIKE(2, 0);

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

constexpr int kMaxCount = 100000;  // widths and precisions beyond this go to the C library

bool read_count(const char*& at, size_t& value) {
  value = 0;
  while (*at >= '0' && *at <= '9') {
    value = value * 10 + static_cast<size_t>(*at++ - '0');
    if (value > static_cast<size_t>(kMaxCount)) return false;
  }
  return true;
}

}  // namespace

void append_vformat(TextBuffer& out, const char* format, va_list arguments) {
  va_list untouched;
  va_copy(untouched, arguments);
  size_t start_size = out.size;
  const char* at = format;
  for (;;) {
    const char* percent = strchrnul(at, '%');
    text_append(out, at, static_cast<size_t>(percent - at));
    if (*percent == '\0') break;
    at = percent + 1;

    // Plain %s, the door's most common conversion, skips the general path.
    if (*at == 's') {
      const char* text = va_arg(arguments, const char*);
      if (text == nullptr) goto use_c_library;
      text_append(out, text, strlen(text));
      ++at;
      continue;
    }

    {
      Spec spec;
      for (;; ++at) {
        if (*at == '-') spec.left = true;
        else if (*at == '0') spec.zero = true;
        else break;
      }
      if (*at == '*') {
        int width = va_arg(arguments, int);
        if (width < -kMaxCount || width > kMaxCount) goto use_c_library;
        if (width < 0) spec.left = true;  // a negative width means the - flag
        spec.width = static_cast<size_t>(width < 0 ? -width : width);
        ++at;
      } else if (!read_count(at, spec.width)) {
        goto use_c_library;
      }
      if (*at == '.') {
        ++at;
        size_t precision = 0;
        if (*at == '*') {
          int given = va_arg(arguments, int);
          if (given > kMaxCount) goto use_c_library;
          spec.precision = given < 0 ? -1 : given;  // a negative one counts as none
          ++at;
        } else if (read_count(at, precision)) {
          spec.precision = static_cast<int>(precision);
        } else {
          goto use_c_library;
        }
      }
      switch (*at++) {
        case 'd':
        case 'i': {
          int value = va_arg(arguments, int);
          uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(value))
                                         : static_cast<uint64_t>(value);
          append_integer(out, spec, value < 0, magnitude);
          break;
        }
        case 'u':
          append_integer(out, spec, false, va_arg(arguments, unsigned));
          break;
        case 'c': {
          char c = static_cast<char>(va_arg(arguments, int));
          spec.zero = false;
          append_padded(out, spec, false, &c, 1);
          break;
        }
        case 's': {
          const char* text = va_arg(arguments, const char*);
          if (text == nullptr) goto use_c_library;
          size_t size = spec.precision >= 0 ? strnlen(text, static_cast<size_t>(spec.precision)) : strlen(text);
          spec.zero = false;
          append_padded(out, spec, false, text, size);
          break;
        }
        case 'f':
          if (spec.precision < 0) spec.precision = 6;
          if (spec.precision > kMaxRealPrecision || !append_real(out, spec, va_arg(arguments, double)))
            goto use_c_library;
          break;
        case '%':
          if (spec.left || spec.zero || spec.width != 0 || spec.precision != -1) goto use_c_library;
          text_fill(out, '%', 1);
          break;
        default:
          goto use_c_library;
      }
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
