// Confinement on Linux, in the order the kernel needs it. PR_SET_NO_NEW_PRIVS first: without
// it an unprivileged process may install neither of the others. Then Landlock's rules for
// the file system, which need their own system calls, and last the seccomp filter, so that
// it need not let those through. The filter is classic BPF built when the door is
// compiled: the architecture, then a binary search on the call's number over the calls a
// visit makes, the few that could do more than a visit needs checked on their arguments
// too. Whatever is not on the list fails with EPERM: a call refused is a failure the door reports
// like any other, never a kill that would leave the caller's terminal raw. Landlock's constants are
// the kernel's, written out because the system's headers may be older than the kernel.
#include "platform/confinement.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
#include <array>
#include <cstdint>
#include <iterator>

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

// Where the file `path` names really is, past any symbolic links (at most 8) that lead
// out of its directory: the directory the final link's target is in, whether that target
// is there yet or not (a log is made where its link leads).
std::string real_directory_of(const std::string& path) {
  std::string at = path;
  char target[PATH_MAX];
  for (int links = 0; links < 8; ++links) {
    ssize_t length = readlink(at.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) break;  // no link
    std::string next(target, static_cast<size_t>(length));
    at = next[0] == '/' ? next : directory_of(at).append("/").append(next);
  }
  return directory_of(at);
}

// The directories the rules name, open until the ruleset is in force.
struct RuleDirectories {
  int fds[4] = {-1, -1, -1, -1};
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
  return static_cast<uint32_t>(offsetof(struct seccomp_data, args) + sizeof(uint64_t) * index +
                               (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

// How a call's arguments are looked at.
enum class Check : uint8_t {
  none,         // let through whatever they are
  one_of,       // argument `index` must be one of `values`
  without,      // argument `index` must have none of the bits in values[0]
  this_process  // argument `index` must be this process's id
};

struct Rule {
  long number;
  Check check = Check::none;
  int index = 0;
  uint32_t values[5] = {};
  int count = 0;  // of values, for one_of
};

constexpr Rule any(long number) { return {number}; }
template <typename... Values>
constexpr Rule one_of(long number, int index, Values... values) {
  return {number, Check::one_of, index, {static_cast<uint32_t>(values)...}, sizeof...(values)};
}

// The calls a visit makes once it is confined: every one seen in traces of whole visits on
// pipes, terminals and sockets, with and without a signalfd, and on every failure path,
// the C library's and the sanitizers' own calls among them. Sorted by number for the
// filter's binary search.
constexpr auto kRules = [] {
  std::array rules = {
      // The caller: keys in, text out, the waits, the signals looked at between keys.
      any(SYS_read), any(SYS_write), any(SYS_ppoll), any(SYS_recvfrom), any(SYS_sendto),
      any(SYS_rt_sigpending),
      // The host's files: opened, looked at, read, written, made durable, locked, closed;
      // the file-size limit. (open does what openat does; valgrind's own calls use it.)
      any(SYS_openat), any(SYS_statx), any(SYS_pread64), any(SYS_pwrite64), any(SYS_fdatasync),
      any(SYS_fallocate), any(SYS_close), any(SYS_prlimit64),
      // On a file system other machines share: which one it is, and the cached pages dropped
      // where no O_DIRECT read can be had.
      any(SYS_fstatfs), any(SYS_fadvise64),
#if defined(SYS_open)
      any(SYS_open),
#endif
      // Descriptor flags and record locks; no F_SETOWN, which would aim signals elsewhere.
      one_of(SYS_fcntl, 1, F_GETFL, F_SETFL, F_GETLK, F_OFD_GETLK, F_OFD_SETLK),
      // The terminal's modes, read and set; no other ioctl (no TIOCSTI typing into it).
      one_of(SYS_ioctl, 1, TCGETS, TCSETS),
      // Memory for the allocators, never executable: nothing the caller sends becomes code.
      any(SYS_brk), any(SYS_munmap), any(SYS_mremap), any(SYS_madvise),
      Rule{SYS_mmap, Check::without, 2, {PROT_EXEC}},
      Rule{SYS_mprotect, Check::without, 2, {PROT_EXEC}},
      // The clocks, where the vDSO does not answer.
      any(SYS_clock_gettime), any(SYS_gettimeofday),
#if defined(SYS_time)
      any(SYS_time),
#endif
      // Signals: a fallback handler's return, a restarted wait, the mask and the raise of
      // a crash handler or abort (to this process only), and the address sanitizer's look
      // at the signal stack before each call that does not return.
      any(SYS_rt_sigreturn), any(SYS_restart_syscall), any(SYS_rt_sigprocmask), any(SYS_getpid),
      any(SYS_gettid), Rule{SYS_tgkill, Check::this_process, 0}, any(SYS_sigaltstack),
      // The end.
      any(SYS_exit_group), any(SYS_exit)};
  std::sort(rules.begin(), rules.end(),
            [](const Rule& a, const Rule& b) { return a.number < b.number; });
  return rules;
}();

// A filter, built when the door is compiled: the process's own id, for the one rule that
// names it, is written into its places at the start of a visit.
struct Filter {
  struct sock_filter code[256] = {};
  int size = 0;
  bool overflow = false;  // a jump too far, or more instructions than the block holds
  int own_id_at[4] = {};  // the instructions that compare with the process's id
  int own_id_places = 0;

  constexpr void add(struct sock_filter instruction) {
    if (size == static_cast<int>(std::size(code)))
      overflow = true;
    else
      code[size++] = instruction;
  }
  constexpr void load(uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  constexpr void give(uint32_t verdict) { add(BPF_STMT(BPF_RET | BPF_K, verdict)); }
  constexpr void jump(uint16_t test, uint32_t value, int if_so, int if_not) {
    if (if_so > 255 || if_not > 255) overflow = true;
    add(BPF_JUMP(BPF_JMP | test | BPF_K, value, static_cast<uint8_t>(if_so),
                 static_cast<uint8_t>(if_not)));
  }
};

// A rule's test, with the call's number loaded: on another number it jumps past itself with
// the number still loaded; on its own it gives the verdict.
constexpr void add_rule(const Rule& rule, Filter& filter) {
  uint32_t number = static_cast<uint32_t>(rule.number);
  if (rule.check == Check::none) {
    filter.jump(BPF_JEQ, number, 0, 1);
    filter.give(kAllow);
    return;
  }
  int values = rule.check == Check::one_of ? rule.count : 1;
  filter.jump(BPF_JEQ, number, 0, values + 3);
  filter.load(argument_at(rule.index));
  if (rule.check == Check::without) {
    filter.jump(BPF_JSET, rule.values[0], 0, 1);
  } else if (rule.check == Check::this_process) {
    if (filter.own_id_places == static_cast<int>(std::size(filter.own_id_at)))
      filter.overflow = true;
    else
      filter.own_id_at[filter.own_id_places++] = filter.size;
    filter.jump(BPF_JEQ, 0, 1, 0);
  } else {
    for (int i = 0; i < values; ++i) filter.jump(BPF_JEQ, rule.values[i], values - i, 0);
  }
  filter.give(kRefuse);
  filter.give(kAllow);
}

// A binary search on the call's number over the rules [first, last), which ends in a short
// run of rules tried in turn and a refusal: a few tests for any number, where a list would
// take one for each rule, both at each call and when the kernel attaches the filter (it
// runs the filter then for every call number, to note those it always lets through).
constexpr void add_search(const Rule* first, const Rule* last, Filter& filter) {
  if (last - first <= 3) {
    for (const Rule* rule = first; rule != last; ++rule) add_rule(*rule, filter);
    filter.give(kRefuse);
    return;
  }
  const Rule* middle = first + (last - first) / 2;
  int split = filter.size;
  filter.jump(BPF_JGE, static_cast<uint32_t>(middle->number), 0, 0);
  add_search(first, middle, filter);
  int below = filter.size - split - 1;  // how far a number from the middle's on jumps
  if (below > 255) filter.overflow = true;
  if (!filter.overflow) filter.code[split].jt = static_cast<uint8_t>(below);
  add_search(middle, last, filter);
}

constexpr Filter kFilter = [] {
  Filter filter;
  filter.load(kArchitectureAt);
  filter.jump(BPF_JEQ, kArchitecture, 1, 0);
  filter.give(kRefuse);
  filter.load(kNumberAt);
#if defined(__x86_64__)
  // The x32 calls share the architecture: numbers from 2^30 up are refused.
  filter.jump(BPF_JGE, 0x40000000u, 0, 1);
  filter.give(kRefuse);
#endif
  add_search(kRules.data(), kRules.data() + kRules.size(), filter);
  return filter;
}();
static_assert(!kFilter.overflow, "the filter's jumps must stay within 255 instructions");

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
  // Each right is given where the path's directory is and, for a file that is a symbolic
  // link to another directory, where it leads too.
  struct Grant {
    std::string directory;
    uint64_t rights;
  };
  Grant grants[4];
  int count = 0;
  auto grant = [&](const std::string& directory, uint64_t rights) {
    for (int i = 0; i < count; ++i)
      if (grants[i].directory == directory) {
        grants[i].rights |= rights;
        return;
      }
    grants[count++] = {directory, rights};
  };
  grant(directory_of(user_list_path), kReadFile | kWriteFile);
  grant(real_directory_of(user_list_path), kReadFile | kWriteFile);
  if (!log_path.empty()) {
    grant(directory_of(log_path), kMakeRegular | kWriteFile);
    grant(real_directory_of(log_path), kMakeRegular | kWriteFile);
  }
  RuleDirectories directories;
  for (int i = 0; i < count; ++i)
    allow_beneath(ruleset, grants[i].directory, grants[i].rights, directories);
  bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0u) == 0;
  close_all(ruleset, directories);
  return restricted ? abi : 0;
}

bool filter_system_calls() {
  if (kArchitecture == 0) return false;
  struct sock_filter code[std::size(kFilter.code)];
  std::copy_n(kFilter.code, kFilter.size, code);
  uint32_t own_id = static_cast<uint32_t>(getpid());
  for (int i = 0; i < kFilter.own_id_places; ++i) code[kFilter.own_id_at[i]].k = own_id;
  struct sock_fprog program = {static_cast<unsigned short>(kFilter.size), code};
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

Confinement (*confine_visit)(const std::string&, const std::string&) = confine_door;
