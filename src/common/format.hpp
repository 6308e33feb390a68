/// printf-style formatting into a growing text buffer: the conversions the screen prints
/// (%s %d %i %u %% and %f with a precision of up to nine digits) done here directly, byte
/// for byte as the C library does them; any other format goes to vsnprintf whole.
#pragma once

#include <stdarg.h>
#include <string.h>

#include <cstddef>

#define PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))

/// Bytes appended to as text is formatted: grows as needed, never shrinks.
/// Not NUL-terminated. It may start on storage it does not own (`on_heap` false):
/// growing then copies the text to the heap.
struct TextBuffer {
  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool on_heap = false;
};

/// Makes room for at least `more` bytes past the end.
void text_grow(TextBuffer& text, size_t more);

/// Gives the buffer's memory back; it is empty afterwards.
void text_free(TextBuffer& text);

/// Room for `more` bytes past the end; the caller writes them and adds to `size`.
inline char* text_room(TextBuffer& text, size_t more) {
  if (text.capacity - text.size < more) text_grow(text, more);
  return text.bytes + text.size;
}

inline void text_append(TextBuffer& text, const char* bytes, size_t count) {
  if (count == 0) return;
  memcpy(text_room(text, count), bytes, count);
  text.size += count;
}

inline void text_fill(TextBuffer& text, char byte, size_t count) {
  if (count == 0) return;
  memset(text_room(text, count), byte, count);
  text.size += count;
}

/// Appends the formatted text to `out`.
void append_vformat(TextBuffer& out, const char* format, va_list arguments) PRINTF_LIKE(2, 0);

/// Appends the formatted text to `out`; returns `out`.
TextBuffer& append_format(TextBuffer& out, const char* format, ...) PRINTF_LIKE(2, 3);
