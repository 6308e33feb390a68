// aarch64's numbers: the kernel's generic table, asm-generic/unistd.h, as a 64-bit
// architecture has it (fcntl and mmap by their 64-bit names).
#include "call_numbers.hpp"

// A 32-bit machine's header leaves out the calls of a 32-bit time unless asked for them;
// a 64-bit architecture has them under the same numbers.
#define __ARCH_WANT_TIME32_SYSCALLS
#include <asm-generic/unistd.h>
#define CALL(name) \
  MeantCall { #name, __NR_##name }

std::vector<MeantCall> meant_aarch64_calls() {
  return {CALL(read),
          CALL(write),
          CALL(ppoll),
          CALL(recvfrom),
          CALL(sendto),
          CALL(rt_sigpending),
          CALL(openat),
          CALL(statx),
          CALL(pread64),
          CALL(pwrite64),
          CALL(fdatasync),
          CALL(fallocate),
          {"fstatfs", __NR3264_fstatfs},
          {"fadvise64", __NR3264_fadvise64},
          CALL(close),
          CALL(prlimit64),
          {"fcntl", __NR3264_fcntl},
          CALL(ioctl),
          CALL(brk),
          CALL(munmap),
          CALL(mremap),
          CALL(madvise),
          {"mmap", __NR3264_mmap},
          CALL(mprotect),
          CALL(clock_gettime),
          CALL(gettimeofday),
          CALL(rt_sigreturn),
          CALL(restart_syscall),
          CALL(rt_sigprocmask),
          CALL(getpid),
          CALL(gettid),
          CALL(tgkill),
          CALL(sigaltstack),
          CALL(exit_group),
          CALL(exit)};
}
