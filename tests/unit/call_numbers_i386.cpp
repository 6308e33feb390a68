// i386's numbers, from the kernel's asm/unistd_32.h.
#include "call_numbers.hpp"

#if __has_include(<asm/unistd_32.h>)
#include <asm/unistd_32.h>
#define CALL(name) \
  MeantCall { #name, __NR_##name }

std::vector<MeantCall> meant_i386_calls() {
  return {CALL(read),           CALL(write),           CALL(ppoll_time64),  CALL(ppoll),
          CALL(socketcall),     CALL(rt_sigpending),   CALL(openat),        CALL(open),
          CALL(statx),          CALL(pread64),         CALL(pwrite64),      CALL(fdatasync),
          CALL(fallocate),      CALL(fstatfs64),       CALL(fadvise64_64),  CALL(close),
          CALL(prlimit64),      CALL(fcntl64),         CALL(ioctl),         CALL(brk),
          CALL(munmap),         CALL(mremap),          CALL(madvise),       CALL(mmap2),
          CALL(mprotect),       CALL(clock_gettime64), CALL(clock_gettime), CALL(gettimeofday),
          CALL(time),           CALL(rt_sigreturn),    CALL(sigreturn),     CALL(restart_syscall),
          CALL(rt_sigprocmask), CALL(getpid),          CALL(gettid),        CALL(tgkill),
          CALL(sigaltstack),    CALL(exit_group),      CALL(exit)};
}
#else
std::vector<MeantCall> meant_i386_calls() { return {}; }
#endif
