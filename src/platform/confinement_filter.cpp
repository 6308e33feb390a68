// The filter is classic BPF built when the door is compiled, for every architecture it has
// one for, from call numbers written out here (each architecture's own, as its system-call
// table in the kernel numbers them), so that each can be built and tested on any machine.
// The program: the architecture (another's numbers would mean other calls), then a binary
// search on the call's number over the calls a visit makes, the few that could do more
// than a visit needs checked on their arguments too. Whatever is not let through fails
// with EPERM: a call refused is a failure the door reports like any other, never a kill
// that would leave the caller's terminal raw. (Built with ZELVORIN_FILTER_LOG or
// ZELVORIN_FILTER_TRAP, for a sysop who must see what is refused, it is let through or
// trapped instead, and the kernel logs it.)
#include "platform/confinement_filter.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace {

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
#if defined(ZELVORIN_FILTER_LOG)
constexpr uint32_t kRefuse = SECCOMP_RET_LOG;
#elif defined(ZELVORIN_FILTER_TRAP)
constexpr uint32_t kRefuse = SECCOMP_RET_TRAP;
#else
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
#endif

// The arguments' values the checks name, the same on every architecture here but one.
constexpr uint32_t kGetFlags = 3, kSetFlags = 4;            // F_GETFL, F_SETFL
constexpr uint32_t kGetLock = 5;                            // F_GETLK
constexpr uint32_t kGetLock64 = 12;                         // F_GETLK of a 64-bit off_t on i386
constexpr uint32_t kOfdGetLock = 36, kOfdSetLock = 37;      // F_OFD_GETLK, F_OFD_SETLK
constexpr uint32_t kGetModes = 0x5401, kSetModes = 0x5402;  // TCGETS, TCSETS
constexpr uint32_t kExecutable = 0x4;                       // PROT_EXEC
constexpr uint32_t kTruncate = 01000;                       // O_TRUNC
constexpr uint32_t kSend = 9, kReceive = 10;                // socketcall's SYS_SEND, SYS_RECV

// The native architecture's values are the system headers' own.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__i386__)
static_assert(F_GETFL == kGetFlags && F_SETFL == kSetFlags && F_OFD_GETLK == kOfdGetLock &&
              F_OFD_SETLK == kOfdSetLock && TCGETS == kGetModes && TCSETS == kSetModes &&
              PROT_EXEC == kExecutable && O_TRUNC == kTruncate);
#endif
#if defined(__i386__)
static_assert(F_GETLK == kGetLock64, "the door's files need a 64-bit off_t (_FILE_OFFSET_BITS)");
#elif defined(__x86_64__) || defined(__aarch64__)
static_assert(F_GETLK == kGetLock);
#endif

constexpr AllowedCall any(const char* name, uint32_t number) {
  AllowedCall call;
  call.name = name;
  call.number = number;
  return call;
}

template <typename... Checks>
constexpr AllowedCall checked(const char* name, uint32_t number, Checks... checks) {
  AllowedCall call = any(name, number);
  for (const ArgumentCheck& check : {checks...}) call.checks[call.check_count++] = check;
  return call;
}

template <typename... Values>
constexpr ArgumentCheck one_of(int index, Values... values) {
  return {static_cast<uint8_t>(index),
          false,
          ArgumentTest::one_of,
          sizeof...(values),
          {static_cast<uint32_t>(values)...}};
}
constexpr ArgumentCheck without(int index, uint32_t bits) {
  return {static_cast<uint8_t>(index), false, ArgumentTest::without, 1, {bits}};
}
template <typename... Values>
constexpr ArgumentCheck own_id_or(int index, Values... values) {
  return {static_cast<uint8_t>(index),
          false,
          ArgumentTest::own_id_or,
          sizeof...(values),
          {static_cast<uint32_t>(values)...}};
}
// The upper half of a 64-bit argument is 0: with one_of(index, 0), a null pointer.
constexpr ArgumentCheck upper_half_zero(int index) {
  return {static_cast<uint8_t>(index), true, ArgumentTest::one_of, 1, {0}};
}

template <size_t N>
constexpr std::array<AllowedCall, N> by_number(std::array<AllowedCall, N> calls) {
  std::sort(calls.begin(), calls.end(),
            [](const AllowedCall& a, const AllowedCall& b) { return a.number < b.number; });
  return calls;
}

// The calls a visit makes once it is confined: every one seen in traces of whole visits on
// pipes, terminals and sockets, with and without a signalfd, and on every failure path,
// the C library's and the sanitizers' own calls among them. On each architecture:
// - the caller: keys in, text out, the waits, the signals looked at between keys;
// - the host's files: opened (never to truncate: the door never does, and Landlock
//   before its ABI 3 would not refuse it), looked at, read, written, made durable, closed;
//   the file-size limit, read of the door itself and never set (open does what openat
//   does; valgrind's own calls use it); on a file system other machines may share, which
//   one it is, and the cached pages dropped where it takes no O_DIRECT read;
// - descriptor flags and record locks, and no F_SETOWN, which would aim signals elsewhere;
// - the terminal's modes, read and set, and no other ioctl (no TIOCSTI typing into it);
// - memory for the allocators, never executable: nothing the caller sends becomes code;
// - the clocks, where the vDSO does not answer;
// - signals: a fallback handler's return, a restarted wait, the mask and the raise of a
//   crash handler or abort (to this process only), and the address sanitizer's look at
//   the signal stack before each call that does not return;
// - the end.
constexpr auto kX86_64Calls = by_number(std::array{
    any("read", 0),
    any("write", 1),
    any("ppoll", 271),
    any("recvfrom", 45),
    any("sendto", 44),
    any("rt_sigpending", 127),
    checked("openat", 257, without(2, kTruncate)),
    checked("open", 2, without(1, kTruncate)),
    any("statx", 332),
    any("pread64", 17),
    any("pwrite64", 18),
    any("fdatasync", 75),
    any("fallocate", 285),
    any("fstatfs", 138),
    any("fadvise64", 221),
    any("close", 3),
    checked("prlimit64", 302, own_id_or(0, 0), one_of(2, 0), upper_half_zero(2)),
    checked("fcntl", 72, one_of(1, kGetFlags, kSetFlags, kGetLock, kOfdGetLock, kOfdSetLock)),
    checked("ioctl", 16, one_of(1, kGetModes, kSetModes)),
    any("brk", 12),
    any("munmap", 11),
    any("mremap", 25),
    any("madvise", 28),
    checked("mmap", 9, without(2, kExecutable)),
    checked("mprotect", 10, without(2, kExecutable)),
    any("clock_gettime", 228),
    any("gettimeofday", 96),
    any("time", 201),
    any("rt_sigreturn", 15),
    any("restart_syscall", 219),
    any("rt_sigprocmask", 14),
    any("getpid", 39),
    any("gettid", 186),
    checked("tgkill", 234, own_id_or(0)),
    any("sigaltstack", 131),
    any("exit_group", 231),
    any("exit", 60)});

// The generic table: no open, no time.
constexpr auto kAarch64Calls = by_number(std::array{
    any("read", 63),
    any("write", 64),
    any("ppoll", 73),
    any("recvfrom", 207),
    any("sendto", 206),
    any("rt_sigpending", 136),
    checked("openat", 56, without(2, kTruncate)),
    any("statx", 291),
    any("pread64", 67),
    any("pwrite64", 68),
    any("fdatasync", 83),
    any("fallocate", 47),
    any("fstatfs", 44),
    any("fadvise64", 223),
    any("close", 57),
    checked("prlimit64", 261, own_id_or(0, 0), one_of(2, 0), upper_half_zero(2)),
    checked("fcntl", 25, one_of(1, kGetFlags, kSetFlags, kGetLock, kOfdGetLock, kOfdSetLock)),
    checked("ioctl", 29, one_of(1, kGetModes, kSetModes)),
    any("brk", 214),
    any("munmap", 215),
    any("mremap", 216),
    any("madvise", 233),
    checked("mmap", 222, without(2, kExecutable)),
    checked("mprotect", 226, without(2, kExecutable)),
    any("clock_gettime", 113),
    any("gettimeofday", 169),
    any("rt_sigreturn", 139),
    any("restart_syscall", 128),
    any("rt_sigprocmask", 135),
    any("getpid", 172),
    any("gettid", 178),
    checked("tgkill", 131, own_id_or(0)),
    any("sigaltstack", 132),
    any("exit_group", 94),
    any("exit", 93)});

// i386: sockets through socketcall (send and recv only: not socket, connect or the
// rest), files through fcntl64 and mmap2, the 64-bit time calls first (with the older
// ones for a kernel before 5.1, which has none), and sigreturn for a handler without
// SA_SIGINFO. Arguments are 32 bits, a pointer one half.
constexpr auto kI386Calls = by_number(std::array{
    any("read", 3),
    any("write", 4),
    any("ppoll_time64", 414),
    any("ppoll", 309),
    checked("socketcall", 102, one_of(0, kSend, kReceive)),
    any("rt_sigpending", 176),
    checked("openat", 295, without(2, kTruncate)),
    checked("open", 5, without(1, kTruncate)),
    any("statx", 383),
    any("pread64", 180),
    any("pwrite64", 181),
    any("fdatasync", 148),
    any("fallocate", 324),
    any("fstatfs64", 269),
    any("fadvise64_64", 272),
    any("close", 6),
    checked("prlimit64", 340, own_id_or(0, 0), one_of(2, 0)),
    checked("fcntl64", 221, one_of(1, kGetFlags, kSetFlags, kGetLock64, kOfdGetLock, kOfdSetLock)),
    checked("ioctl", 54, one_of(1, kGetModes, kSetModes)),
    any("brk", 45),
    any("munmap", 91),
    any("mremap", 163),
    any("madvise", 219),
    checked("mmap2", 192, without(2, kExecutable)),
    checked("mprotect", 125, without(2, kExecutable)),
    any("clock_gettime64", 403),
    any("clock_gettime", 265),
    any("gettimeofday", 78),
    any("time", 13),
    any("rt_sigreturn", 173),
    any("sigreturn", 119),
    any("restart_syscall", 0),
    any("rt_sigprocmask", 175),
    any("getpid", 20),
    any("gettid", 224),
    checked("tgkill", 270, own_id_or(0)),
    any("sigaltstack", 186),
    any("exit_group", 252),
    any("exit", 1)});

// What the filter looks at: the call's number, its architecture, half of an argument.
constexpr uint32_t kNumberAt = offsetof(struct seccomp_data, nr);
constexpr uint32_t kArchitectureAt = offsetof(struct seccomp_data, arch);
constexpr uint32_t argument_at(int index, bool high_half) {
  bool first_word = high_half == (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__);
  return static_cast<uint32_t>(offsetof(struct seccomp_data, args) + sizeof(uint64_t) * index +
                               (first_word ? 0 : 4));
}

constexpr int kMostInstructions = 256;

// A program as it is built: the process's own id, for the checks that name it, is written
// into its places at the start of a visit.
struct Program {
  struct sock_filter code[kMostInstructions] = {};
  int size = 0;
  bool overflow = false;  // a jump too far, or more instructions than the block holds
  int own_id_at[4] = {};
  int own_id_places = 0;

  constexpr void add(struct sock_filter instruction) {
    if (size == kMostInstructions)
      overflow = true;
    else
      code[size++] = instruction;
  }
  constexpr void load(uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  constexpr void give(uint32_t verdict) { add(BPF_STMT(BPF_RET | BPF_K, verdict)); }
  // A test whose outcomes go to the instructions at `if_so` and `if_not`.
  constexpr void jump(uint16_t test, uint32_t value, int if_so, int if_not) {
    int from = size + 1;
    if (if_so - from > 255 || if_not - from > 255 || if_so < from || if_not < from) overflow = true;
    add(BPF_JUMP(BPF_JMP | test | BPF_K, value, static_cast<uint8_t>(if_so - from),
                 static_cast<uint8_t>(if_not - from)));
  }
  constexpr void own_id_here() {
    if (own_id_places == static_cast<int>(std::size(own_id_at)))
      overflow = true;
    else
      own_id_at[own_id_places++] = size;
  }
};

constexpr int size_of(const ArgumentCheck& check) {
  int tests = check.test == ArgumentTest::without ? 1 : check.count;
  if (check.test == ArgumentTest::own_id_or) ++tests;
  return 1 + tests;  // the load, then the tests
}

// A call's tests, with its number loaded: on another number they jump past themselves with
// the number still loaded; on its own, each check of the arguments in turn, then the
// verdict.
constexpr void add_call(const AllowedCall& call, Program& program) {
  int body = 0;
  for (int i = 0; i < call.check_count; ++i) body += size_of(call.checks[i]);
  if (body > 0) body += 1;              // the refusal after the checks
  int allow = program.size + 1 + body;  // where the call is let through
  program.jump(BPF_JEQ, call.number, allow - body, allow + 1);
  int refuse = allow - 1;
  for (int i = 0; i < call.check_count; ++i) {
    const ArgumentCheck& check = call.checks[i];
    int passed = program.size + size_of(check);  // the next check, or the last refusal
    if (i + 1 == call.check_count) passed = allow;
    program.load(argument_at(check.index, check.high_half));
    if (check.test == ArgumentTest::without) {
      program.jump(BPF_JSET, check.values[0], refuse, passed);
      continue;
    }
    int tests = check.count;
    if (check.test == ArgumentTest::own_id_or) {
      program.own_id_here();
      program.jump(BPF_JEQ, 0, passed, tests == 0 ? refuse : program.size + 1);
    }
    for (int v = 0; v < tests; ++v)
      program.jump(BPF_JEQ, check.values[v], passed, v + 1 == tests ? refuse : program.size + 1);
  }
  if (body > 0) program.give(kRefuse);
  program.give(kAllow);
}

// A binary search on the call's number over the calls [first, last), which ends in a short
// run of calls tried in turn and a refusal: a few tests for any number, where a list would
// take one for each call, both at each call and when the kernel attaches the filter (it
// runs the filter then for every call number, to note those it always lets through).
constexpr void add_search(const AllowedCall* first, const AllowedCall* last, Program& program) {
  if (last - first <= 3) {
    for (const AllowedCall* call = first; call != last; ++call) add_call(*call, program);
    program.give(kRefuse);
    return;
  }
  const AllowedCall* middle = first + (last - first) / 2;
  int split = program.size;
  program.add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, middle->number, 0, 0));
  add_search(first, middle, program);
  int below = program.size - split - 1;  // how far a number from the middle's on jumps
  if (below > 255) program.overflow = true;
  if (!program.overflow) program.code[split].jt = static_cast<uint8_t>(below);
  add_search(middle, last, program);
}

template <size_t N>
constexpr Program build(uint32_t audit_arch, const std::array<AllowedCall, N>& calls,
                        bool x32_shares_it) {
  Program program;
  program.load(kArchitectureAt);
  program.jump(BPF_JEQ, audit_arch, 3, 2);
  program.give(kRefuse);
  program.load(kNumberAt);
  if (x32_shares_it) {
    // The x32 calls share the architecture: numbers from 2^30 up are refused.
    program.jump(BPF_JGE, 0x40000000u, program.size + 1, program.size + 2);
    program.give(kRefuse);
  }
  add_search(calls.data(), calls.data() + calls.size(), program);
  return program;
}

constexpr Program kX86_64 = build(AUDIT_ARCH_X86_64, kX86_64Calls, true);
constexpr Program kAarch64 = build(AUDIT_ARCH_AARCH64, kAarch64Calls, false);
constexpr Program kI386 = build(AUDIT_ARCH_I386, kI386Calls, false);
static_assert(!kX86_64.overflow && !kAarch64.overflow && !kI386.overflow,
              "a filter's jumps must stay within 255 instructions, and its program in the block");

template <size_t N>
constexpr FilterArchitecture describe(const char* name, uint32_t audit_arch,
                                      const std::array<AllowedCall, N>& calls,
                                      const Program& program) {
  return {name,
          audit_arch,
          calls,
          {program.code, static_cast<size_t>(program.size)},
          {program.own_id_at, static_cast<size_t>(program.own_id_places)}};
}

constexpr FilterArchitecture kArchitectures[] = {
    describe("x86_64", AUDIT_ARCH_X86_64, kX86_64Calls, kX86_64),
    describe("aarch64", AUDIT_ARCH_AARCH64, kAarch64Calls, kAarch64),
    describe("i386", AUDIT_ARCH_I386, kI386Calls, kI386),
};

// The native one; the x32 and ILP32 ABIs number their calls otherwise and have none.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr int kNative = 0;
#elif defined(__aarch64__) && !defined(__ILP32__)
constexpr int kNative = 1;
#elif defined(__i386__)
constexpr int kNative = 2;
#else
constexpr int kNative = -1;
#endif

}  // namespace

const uint32_t kFilterRefusal = kRefuse;

std::span<const FilterArchitecture> filter_architectures() { return kArchitectures; }

const FilterArchitecture* native_filter() {
  return kNative < 0 ? nullptr : &kArchitectures[kNative];
}

void write_filter(const FilterArchitecture& filter, uint32_t own_id, struct sock_filter* code) {
  std::copy(filter.code.begin(), filter.code.end(), code);
  for (int at : filter.own_id_at) code[at].k = own_id;
}

bool system_call_filter_possible() {
  // 0, or 2 under a filter already: the kernel has filters. EINVAL: it has none.
  return kNative >= 0 && prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
}

bool filter_system_calls() {
  const FilterArchitecture* filter = native_filter();
  if (filter == nullptr) return false;
  struct sock_filter code[kMostInstructions];
  write_filter(*filter, static_cast<uint32_t>(getpid()), code);
  struct sock_fprog program = {static_cast<unsigned short>(filter->code.size()), code};
  if ((kRefuse & SECCOMP_RET_ACTION_FULL) == SECCOMP_RET_ERRNO)
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
  // Built to log or trap: the kernel's log names every call refused.
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_LOG, &program) == 0;
}
