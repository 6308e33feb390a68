// x86_64's numbers, from the kernel's asm/unistd_64.h.
#include "call_numbers.hpp"

#if __has_include(<asm/unistd_64.h>)
#include <asm/unistd_64.h>
#define CALL(name) \
  MeantCall { #name, __NR_##name }

std::vector<MeantCall> meant_x86_64_calls() {
  return {CALL(read),         CALL(write),           CALL(ppoll),          CALL(recvfrom),
          CALL(sendto),       CALL(rt_sigpending),   CALL(openat),         CALL(open),
          CALL(statx),        CALL(pread64),         CALL(pwrite64),       CALL(fdatasync),
          CALL(fallocate),    CALL(fstatfs),         CALL(fadvise64),      CALL(close),
          CALL(prlimit64),    CALL(fcntl),           CALL(ioctl),          CALL(brk),
          CALL(munmap),       CALL(mremap),          CALL(madvise),        CALL(mmap),
          CALL(mprotect),     CALL(clock_gettime),   CALL(gettimeofday),   CALL(time),
          CALL(rt_sigreturn), CALL(restart_syscall), CALL(rt_sigprocmask), CALL(getpid),
          CALL(gettid),       CALL(tgkill),          CALL(sigaltstack),    CALL(exit_group),
          CALL(exit)};
}
#else
std::vector<MeantCall> meant_x86_64_calls() { return {}; }
#endif
