/* The floor of typed-ahead transactions on the disk: the writes any program must make to
 * keep a caller's banked minutes durable and logged, and nothing else. It reads the drop
 * file and the caller's record once, then for each Y among the keys on its standard input
 * writes the record back in place, waits until it is on the disk (fdatasync) and appends
 * the transaction's entry to the activity log: a deposit, then a withdrawal, in turn, as
 * bench/run.sh types them. USER.LST and the log stay open throughout.
 *
 * Built with cc -O2 -static, like the door.
 * Usage: commit_floor DOOR.SYS <keys */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* Line `n` of the drop file, copied into `out` up to its CR. */
static void drop_line(const char* bytes, size_t size, int n, char* out) {
  const char* at = bytes;
  const char* end = bytes + size;
  for (; n > 0 && at < end; --n) {
    const char* cr = memchr(at, '\r', (size_t)(end - at));
    at = cr ? cr + 2 : end;
  }
  if (at > end) at = end;
  const char* cr = memchr(at, '\r', (size_t)(end - at));
  size_t length = (size_t)((cr ? cr : end) - at);
  memcpy(out, at, length);
  out[length] = '\0';
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  char drop[1024];
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  ssize_t got = read(fd, drop, sizeof drop);
  close(fd);
  if (got <= 0) return 1;

  char line[1024], path[2048];
  drop_line(drop, (size_t)got, 0, line);
  off_t at = 0;
  for (const char* digit = line; *digit >= '0' && *digit <= '9'; ++digit)
    at = at * 10 + (*digit - '0');
  at *= 1024;

  drop_line(drop, (size_t)got, 17, path);
  strcat(path, "USER.LST");
  int users = open(path, O_RDWR);
  char record[1024];
  if (users < 0 || pread(users, record, sizeof record, at) != (ssize_t)sizeof record) return 1;
  drop_line(drop, (size_t)got, 16, path);
  drop_line(drop, (size_t)got, 18, line);
  strcat(path, line);
  int log = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (log < 0) return 1;

  static char keys[1 << 16];
  ssize_t typed = read(0, keys, sizeof keys);
  static const char deposit[] = "\r\n   \0031ZLVN\0032: \0035Made Deposit of 1 minutes";
  static const char withdrawal[] = "\r\n   \0031ZLVN\0032: \0035Made Withdrawal of 1 minutes";
  int made = 0;
  for (ssize_t i = 0; i < typed; ++i) {
    if (keys[i] != 'Y') continue;
    const char* entry = made++ % 2 == 0 ? deposit : withdrawal;
    size_t size = made % 2 == 1 ? sizeof deposit - 1 : sizeof withdrawal - 1;
    if (pwrite(users, record, sizeof record, at) != (ssize_t)sizeof record ||
        fdatasync(users) != 0 || write(log, entry, size) != (ssize_t)size)
      return 1;
  }
  if (write(log, "\r\n", 2) != 2) return 1;
  close(users);
  close(log);
  return 0;
}
