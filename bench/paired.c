/* Times two programs' whole runs in pairs: each pair runs both, one after the other,
 * the order swapped from pair to pair, so that whatever else the machine is doing at
 * the moment weighs on both alike. A run's time is from its spawn to the end of its
 * wait: start-up, page faults, the visit and exit. Each run reads INPUT as its standard
 * input and writes its standard output to its own file (OUT_A, OUT_B, truncated each
 * time, so the last run's output is left there to compare). Prints the median time of
 * each program in nanoseconds: "A B". A few pairs first warm the caches and are not
 * counted.
 *
 * Built with cc -O2 by bench/run.sh.
 * Usage: paired PAIRS INPUT OUT_A OUT_B PROGRAM_A PROGRAM_B [ARGUMENT...] */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { warm_up_pairs = 20 };

static const char* input;
static char** arguments;

/* Runs `program` with the arguments and returns its wall time in nanoseconds. */
static long long run(const char* program, const char* output) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  arguments[0] = (char*)program;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child;
  int status;
  if (posix_spawn(&child, program, &files, NULL, arguments, environ) != 0 ||
      waitpid(child, &status, 0) != child) {
    perror(program);
    exit(2);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&files);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "paired: %s failed (status %d)\n", program, status);
    exit(2);
  }
  return (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
}

static int by_value(const void* a, const void* b) {
  long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

static long long median(long long* times, int count) {
  qsort(times, (size_t)count, sizeof *times, by_value);
  return count % 2 ? times[count / 2] : (times[count / 2 - 1] + times[count / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 7 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: paired PAIRS INPUT OUT_A OUT_B PROGRAM_A PROGRAM_B [ARGUMENT...]\n");
    return 2;
  }
  int pairs = atoi(argv[1]);
  input = argv[2];
  const char* out_a = argv[3];
  const char* out_b = argv[4];
  const char* program_a = argv[5];
  const char* program_b = argv[6];
  arguments = argv + 6; /* [0] is set to the program each time; then its arguments */

  long long* a = malloc(sizeof *a * (size_t)pairs);
  long long* b = malloc(sizeof *b * (size_t)pairs);
  if (!a || !b) return 2;
  for (int i = -warm_up_pairs; i < pairs; ++i) {
    long long time_a, time_b;
    if (i % 2 == 0) {
      time_a = run(program_a, out_a);
      time_b = run(program_b, out_b);
    } else {
      time_b = run(program_b, out_b);
      time_a = run(program_a, out_a);
    }
    if (i >= 0) {
      a[i] = time_a;
      b[i] = time_b;
    }
  }
  printf("%lld %lld\n", median(a, pairs), median(b, pairs));
  return 0;
}
