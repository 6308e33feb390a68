// Confinement on Linux, in the order the kernel needs it. PR_SET_NO_NEW_PRIVS first: without
// it an unprivileged process may install neither of the others. Then Landlock's rules for
// the file system, which need their own system calls, and last the seccomp filter, so that
// it need not let those through. The filter is classic BPF written out here: the
// architecture, then the call's number against the list a visit makes, the few calls that
// could do more than a visit needs checked on their arguments too. Whatever is not on the
// list fails with EPERM: a call refused is a failure the door reports like any other,
// never a kill that would leave the caller's terminal raw. Landlock's constants are the
// kernel's, written out because the system's headers may be older than the kernel.
#include "platform/confinement.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.hpp"

namespace {

// ---- Landlock -----------------------------------------------------------------------

// Access rights to files, by the ABI that brought them.
constexpr uint64_t kWriteFile = 1u << 1;
constexpr uint64_t kReadFile = 1u << 2;
constexpr uint64_t kMakeRegular = 1u << 8;
constexpr uint64_t kRightsOfAbi1 = (1u << 13) - 1;  // execute to make a symbolic link
constexpr uint64_t kRefer = 1u << 13;               // ABI 2: link or rename across directories
constexpr uint64_t kTruncate = 1u << 14;            // ABI 3
constexpr uint64_t kDeviceIoctl = 1u << 15;         // ABI 5: ioctl on devices opened from now on
// ABI 4: TCP; ABI 6: abstract UNIX sockets and signals, to processes outside the domain.
constexpr uint64_t kTcpBindAndConnect = (1u << 0) | (1u << 1);
constexpr uint64_t kScopeSocketsAndSignals = (1u << 0) | (1u << 1);
constexpr int kNewestAbiKnown = 6;

constexpr unsigned kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// Everything the ABI can refuse is refused but what a rule allows. A kernel that knows
// only part of the struct takes it whole while the rest is zero.
int create_ruleset(int abi) {
  RulesetAttr attr = {kRightsOfAbi1, 0, 0};
  if (abi >= 2) attr.handled_access_fs |= kRefer;
  if (abi >= 3) attr.handled_access_fs |= kTruncate;
  if (abi >= 4) attr.handled_access_net = kTcpBindAndConnect;
  if (abi >= 5) attr.handled_access_fs |= kDeviceIoctl;
  if (abi >= 6) attr.scoped = kScopeSocketsAndSignals;
  return static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0u));
}

// The directory a file of this path is in: up to the last slash, "." when there is none.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The directories the rules name, open until the ruleset is in force.
struct RuleDirectories {
  int fds[2] = {-1, -1};
  int count = 0;
};

// Opens the directory for a rule that allows `rights` beneath it; a directory that is
// not there gets no rule, and nothing in it can be opened.
void allow_beneath(int ruleset, const std::string& directory, uint64_t rights,
                   RuleDirectories& directories) {
  int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  directories.fds[directories.count++] = fd;
  PathBeneathAttr rule = {rights, fd};
  syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0u);
}

// Closes the ruleset and the directories: in one call when their numbers follow on, as
// they do unless the host left gaps below them, for no other descriptor lies between.
void close_all(int ruleset, const RuleDirectories& directories) {
  int lowest = ruleset, highest = ruleset;
  for (int i = 0; i < directories.count; ++i) {
    lowest = std::min(lowest, directories.fds[i]);
    highest = std::max(highest, directories.fds[i]);
  }
  if (highest - lowest == directories.count && syscall(SYS_close_range, lowest, highest, 0u) == 0)
    return;
  close(ruleset);
  for (int i = 0; i < directories.count; ++i) close(directories.fds[i]);
}

// ---- The seccomp filter -------------------------------------------------------------

#if defined(__x86_64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArchitecture = 0;  // no filter: its call numbers are not written here
#endif

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// What the filter looks at: the call's number, its architecture, the low half of an
// argument (each one the kernel takes as an int, or a flag in the low half).
constexpr uint32_t kNumberAt = offsetof(struct seccomp_data, nr);
constexpr uint32_t kArchitectureAt = offsetof(struct seccomp_data, arch);
constexpr uint32_t argument_at(int index) {
  return static_cast<uint32_t>(offsetof(struct seccomp_data, args) + 8 * index +
                               (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

// The calls a visit makes once it is confined, whatever their arguments, the most
// frequent first: every one seen in traces of whole visits on pipes, terminals and
// sockets, with and without a signalfd, and on every failure path, the C library's and
// the sanitizers' own calls among them.
constexpr long kAllowedCalls[] = {
    // The caller: keys in, text out, the waits, the signals looked at between keys.
    SYS_read,
    SYS_write,
    SYS_ppoll,
    SYS_recvfrom,
    SYS_sendto,
    SYS_rt_sigpending,
    // The host's files: opened, looked at, read, written, made durable, closed.
    SYS_openat,
    SYS_statx,
    SYS_pread64,
    SYS_pwrite64,
    SYS_fdatasync,
    SYS_fallocate,
    SYS_close,
    SYS_prlimit64,
    // Memory for the C library's allocator.
    SYS_brk,
    SYS_munmap,
    SYS_mremap,
    SYS_madvise,
    // The clocks, where the vDSO does not answer.
    SYS_clock_gettime,
    SYS_gettimeofday,
    // Signals: a fallback handler's return, a restarted wait, the mask a crash handler
    // sets around raising its signal again.
    SYS_rt_sigreturn,
    SYS_restart_syscall,
    SYS_rt_sigprocmask,
    SYS_getpid,
    SYS_gettid,
    // The address sanitizer looks at the signal stack before each call that does not return.
    SYS_sigaltstack,
    // The end.
    SYS_exit_group,
    SYS_exit,
#if defined(SYS_time)
    SYS_time,
#endif
#if defined(SYS_newfstatat)
    SYS_newfstatat,
#endif
#if defined(SYS_fstat)
    SYS_fstat,
#endif
};

// A filter under construction, one instruction at a time.
struct Filter {
  std::vector<struct sock_filter> code;

  void load(uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void give(uint32_t verdict) { code.push_back(BPF_STMT(BPF_RET | BPF_K, verdict)); }
  // Jumps `if_so` instructions forward when the loaded word equals `value`, else `if_not`.
  void jump_if_equal(uint32_t value, uint8_t if_so, uint8_t if_not) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, if_so, if_not));
  }

  // Lets the call through when its number is `number`.
  void allow(long number) {
    jump_if_equal(static_cast<uint32_t>(number), 0, 1);
    give(kAllow);
  }

  // Lets the call through when argument `index` is one of `values`; refuses it when it is
  // not. Another call skips the test, with its number still loaded.
  void allow_when(long number, int index, std::initializer_list<uint32_t> values) {
    uint8_t count = static_cast<uint8_t>(values.size());
    jump_if_equal(static_cast<uint32_t>(number), 0, static_cast<uint8_t>(count + 3));
    load(argument_at(index));
    uint8_t left = count;
    for (uint32_t value : values) jump_if_equal(value, left--, 0);
    give(kRefuse);
    give(kAllow);
  }

  // Lets the call through unless argument `index` has one of the `bits` set.
  void allow_without(long number, int index, uint32_t bits) {
    jump_if_equal(static_cast<uint32_t>(number), 0, 4);
    load(argument_at(index));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
    give(kRefuse);
    give(kAllow);
  }
};

}  // namespace

bool forbid_new_privileges() { return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }

int restrict_file_access(const std::string& user_list_path, const std::string& log_path) {
  int abi = kNewestAbiKnown;
  int ruleset = create_ruleset(abi);
  if (ruleset < 0) {
    // An older kernel refuses the rights it does not know: ask which it has.
    abi = static_cast<int>(syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion));
    if (abi < 1) return 0;
    if (abi > kNewestAbiKnown) abi = kNewestAbiKnown;
    ruleset = create_ruleset(abi);
    if (ruleset < 0) return 0;
  }
  // USER.LST is opened again by its path, and may have been renamed over meanwhile: its
  // whole directory may be read and written, but nothing made there. The log may be made.
  std::string user_list_directory = directory_of(user_list_path);
  uint64_t user_list_rights = kReadFile | kWriteFile;
  RuleDirectories directories;
  if (!log_path.empty()) {
    std::string log_directory = directory_of(log_path);
    if (log_directory == user_list_directory)
      user_list_rights |= kMakeRegular;
    else
      allow_beneath(ruleset, log_directory, kMakeRegular | kWriteFile, directories);
  }
  allow_beneath(ruleset, user_list_directory, user_list_rights, directories);
  bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0u) == 0;
  close_all(ruleset, directories);
  return restricted ? abi : 0;
}

bool filter_system_calls() {
  if (kArchitecture == 0) return false;
  Filter filter;
  filter.load(kArchitectureAt);
  filter.jump_if_equal(kArchitecture, 1, 0);
  filter.give(kRefuse);
  filter.load(kNumberAt);
#if defined(__x86_64__)
  // The x32 calls share the architecture: numbers from 2^30 up are refused.
  filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  filter.give(kRefuse);
#endif
  for (long number : kAllowedCalls) filter.allow(number);
  // The terminal's modes, read and set; no other ioctl (no TIOCSTI typing into a terminal).
  filter.allow_when(SYS_ioctl, 1, {TCGETS, TCSETS});
  // Descriptor flags and record locks; no F_SETOWN that would aim signals elsewhere.
  filter.allow_when(SYS_fcntl, 1, {F_GETFL, F_SETFL, F_GETLK, F_OFD_GETLK, F_OFD_SETLK});
  // Memory, never executable: nothing the caller sends can become code.
  filter.allow_without(SYS_mmap, 2, PROT_EXEC);
  filter.allow_without(SYS_mprotect, 2, PROT_EXEC);
  // A signal raised again by a crash handler, or by abort: to this process only.
  filter.allow_when(SYS_tgkill, 0, {static_cast<uint32_t>(getpid())});
  filter.give(kRefuse);

  struct sock_fprog program = {static_cast<unsigned short>(filter.code.size()), filter.code.data()};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

Confinement confine_door(const std::string& user_list_path, const std::string& log_path) {
  // The greeting's clock reads the time-zone file; once confined, the door could not.
  load_time_zone();
  Confinement confinement;
  confinement.no_new_privileges = forbid_new_privileges();
  if (!confinement.no_new_privileges) return confinement;
  confinement.landlock_abi = restrict_file_access(user_list_path, log_path);
  confinement.system_call_filter = filter_system_calls();
  return confinement;
}
