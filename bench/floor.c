/* The floor of a quit-only visit: the I/O that any program must do to give the caller
 * the door's screen and quit, and nothing else. It reads the drop file (one read of at
 * most 1024 bytes), reads the caller's 1024-byte record of USER.LST, reads the local
 * time, writes the door's screen up to the menu prompt, reads one key, writes the rest
 * of the screen and appends the closing log entry.
 *
 * The screen is the door's for the benchmark's host (bench/run.sh): caller "Sam Caller",
 * ANSI on, 80 columns, 60 minutes left, 10 minutes deposited, 10 minutes online today.
 * Only the greeting line depends on the time of day, so it is built here.
 *
 * Built with cc -O2 -static, like the door, so both pay the same start-up.
 * Usage: floor DOOR.SYS */
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char before_greeting[] =
    "\r\r\n"
    "\x1b[0;1;37;40m                                Zelvorin v1.00a\r\r\n"
    "\x1b[0;1;36;40m                   Copyright (C) 2026 the Zelvorin developers\r\r\n"
    "\x1b[0;1;36;40m     Bank the minutes you don't need today, take them back on a later "
    "call\r\r\n"
    "\r\r\n"
    "\r\r\n"
    "\x1b[0;1;32;40m";

static const char after_greeting[] =
    "\r\r\n"
    "\x1b[0;35;40mYou currently have \x1b[0;1;35;40m10\x1b[0;35;40m minutes deposited.\r\r\n"
    "\x1b[0;35;40mYou are allowed a maximum of \x1b[0;1;35;40m255\x1b[0;35;40m minutes "
    "deposited.\r\r\n"
    "\x1b[0;1;36;40mYou have \x1b[0;1;33;40m60.0\x1b[0;1;36;40m minutes remaining for this "
    "visit.\r\r\n"
    "\x1b[0;1;36;40mYou have been online today for \x1b[0;1;33;40m10.0\x1b[0;1;36;40m total "
    "minutes.\r\r\n"
    "\r\r\n"
    "\x1b[0;32;40m[\x1b[0;1;37;40mD\x1b[0;32;40m]eposit Time\r\r\n"
    "\x1b[0;32;40m[\x1b[0;1;37;40mW\x1b[0;32;40m]ithdraw Time\r\r\n"
    "\r\r\n"
    "\x1b[0;1;35;40mWhich option [D,W,Q]: ";

static const char after_key[] =
    "\r\r\n"
    "\x1b[0;5;1;31;40mThank you for using                                 Zelvorin v1.00a..."
    "\x1b[0;37;40m\r\r\n";

/* Line `n` of the drop file: its start, and its length up to the CR. */
static const char* drop_line(const char* bytes, size_t size, int n, size_t* length) {
  const char* at = bytes;
  const char* end = bytes + size;
  for (; n > 0 && at < end; --n) {
    const char* cr = memchr(at, '\r', (size_t)(end - at));
    at = cr ? cr + 2 : end;
  }
  if (at > end) at = end;
  const char* cr = memchr(at, '\r', (size_t)(end - at));
  *length = (size_t)((cr ? cr : end) - at);
  return at;
}

static char* put(char* out, const char* text, size_t length) {
  memcpy(out, text, length);
  return out + length;
}

static char* put_two_digits(char* out, int value, char pad) {
  *out++ = value >= 10 ? (char)('0' + value / 10) : pad;
  *out++ = (char)('0' + value % 10);
  return out;
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  char drop[1024];
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  ssize_t got = read(fd, drop, sizeof drop);
  close(fd);
  if (got <= 0) return 1;

  size_t length;
  const char* line = drop_line(drop, (size_t)got, 0, &length);
  unsigned long user = 0;
  for (size_t i = 0; i < length && line[i] >= '0' && line[i] <= '9'; ++i)
    user = user * 10 + (unsigned long)(line[i] - '0');

  char path[1024 + 16];
  line = drop_line(drop, (size_t)got, 17, &length);
  memcpy(path, line, length);
  memcpy(path + length, "USER.LST", 9);
  char record[1024];
  fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  if (pread(fd, record, sizeof record, (off_t)(user * 1024)) != (ssize_t)sizeof record) return 1;
  close(fd);

  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  const char* greeting = local.tm_hour < 12   ? "Good morning, "
                         : local.tm_hour < 17 ? "Good afternoon, "
                                              : "Good evening, ";

  char screen[2048];
  char* out = put(screen, before_greeting, sizeof before_greeting - 1);
  out = put(out, greeting, strlen(greeting));
  out = put(out, "Sam Caller, it's ", 17);
  out = put_two_digits(out, hour, ' ');
  *out++ = ':';
  out = put_two_digits(out, local.tm_min, '0');
  out = put(out, local.tm_hour < 12 ? " am.\r\r\n" : " pm.\r\r\n", 7);
  out = put(out, after_greeting, sizeof after_greeting - 1);
  if (write(1, screen, (size_t)(out - screen)) < 0) return 1;

  char key;
  if (read(0, &key, 1) != 1) key = 'Q';
  out = put(screen, &key, 1);
  out = put(out, after_key, sizeof after_key - 1);
  if (write(1, screen, (size_t)(out - screen)) < 0) return 1;

  line = drop_line(drop, (size_t)got, 16, &length);
  memcpy(path, line, length);
  size_t name_length;
  const char* name = drop_line(drop, (size_t)got, 18, &name_length);
  memcpy(path + length, name, name_length);
  path[length + name_length] = '\0';
  fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd >= 0) {
    if (write(fd, "\r\n", 2) < 0) return 1;
    close(fd);
  }
  return 0;
}
