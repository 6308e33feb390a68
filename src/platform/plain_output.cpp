// Each print is formatted whole with the door's own formatter, then written out as it is:
// the sysop's commands never open the console, so nothing is widened or buffered. SIGPIPE
// is ignored first, so a reader that has gone (`zelvorin --check DOOR.SYS | head -1`) makes
// the write fail with EPIPE rather than kill the command before it gives its status.
#include "platform/plain_output.hpp"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

void plain_print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  plain_vprint(format, arguments);
  va_end(arguments);
}

namespace {

void write_formatted(int fd, const char* format, va_list arguments) PRINTF_LIKE(2, 0);
void write_formatted(int fd, const char* format, va_list arguments) {
  char start[256];
  TextBuffer text{start, 0, sizeof start, false};
  append_vformat(text, format, arguments);
  signal(SIGPIPE, SIG_IGN);
  const char* at = text.bytes;
  size_t left = text.size;
  while (left != 0) {
    ssize_t put = write(fd, at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // nobody reads the output any more: the check goes on unheard
    at += put;
    left -= static_cast<size_t>(put);
  }
  text_free(text);
}

}  // namespace

void plain_vprint(const char* format, va_list arguments) { write_formatted(1, format, arguments); }

void plain_error(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write_formatted(2, format, arguments);
  va_end(arguments);
}
