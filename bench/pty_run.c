/* Runs a program as a caller on a pseudo-terminal would: the slave side is its standard
 * input and output and its controlling terminal, left in the modes a new terminal has.
 * Once the program's first output arrives, the keys of KEYS are written to the master
 * in one burst, so every key after the first screen is typed ahead; everything the
 * program writes is read from the master and thrown away. Exits with the program's
 * status (or 128 + the signal that ended it).
 *
 * Built with cc -O2 by bench/run.sh, which runs strace inside it to count the door's
 * system calls: pty_run KEYS strace -c -o FILE door DOOR.SYS
 * Usage: pty_run KEYS PROGRAM [ARGUMENT...] */
#define _XOPEN_SOURCE 600
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(125);
}

/* The whole of the file at `path`, its length in *size. */
static char* read_keys(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) die(path);
  char* keys = NULL;
  size_t length = 0;
  for (;;) {
    char* grown = realloc(keys, length + 4096);
    if (!grown) die("realloc");
    keys = grown;
    size_t got = fread(keys + length, 1, 4096, file);
    length += got;
    if (got < 4096) break;
  }
  fclose(file);
  *size = length;
  return keys;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pty_run KEYS PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  size_t key_count;
  char* keys = read_keys(argv[1], &key_count);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
  const char* slave_name = ptsname(master);
  if (!slave_name) die("ptsname");
  /* Opened before the fork, so the slave side is never without an open descriptor
   * until the program and its children have all closed theirs. */
  int slave = open(slave_name, O_RDWR | O_NOCTTY);
  if (slave < 0) die(slave_name);

  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    /* A session of its own with the slave as its controlling terminal, as a host gives
     * the program it starts for a caller. */
    close(master);
    if (setsid() < 0) die("setsid");
    if (ioctl(slave, TIOCSCTTY, 0) != 0) die("TIOCSCTTY");
    if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0) die("dup2");
    if (slave > 1) close(slave);
    execvp(argv[2], argv + 2);
    die(argv[2]);
  }
  close(slave);

  /* Read until the slave side is closed everywhere (EIO), the keys going in after the
   * first output. Input this short fits the terminal's input queue in one write. */
  char output[65536];
  int keys_sent = 0;
  for (;;) {
    ssize_t got = read(master, output, sizeof output);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!keys_sent) {
      keys_sent = 1;
      if (key_count > 0 && write(master, keys, key_count) != (ssize_t)key_count) die("write keys");
    }
  }

  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) die("waitpid");
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
