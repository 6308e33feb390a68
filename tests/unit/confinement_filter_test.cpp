// The seccomp filter run as the kernel runs it, by a small classic-BPF machine here, for
// every architecture the door has a filter for, whatever machine the tests run on: every
// call number gets the verdict the list of calls a visit makes says (numbered by the
// kernel's headers, call_numbers*.cpp), and the calls that could do more than a visit
// needs are tried with the arguments a visit passes and those it never does.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "call_numbers.hpp"
#include "platform/confinement_filter.hpp"

namespace {

constexpr uint32_t kOwnId = 4242;
constexpr uint32_t kOtherId = 4343;
constexpr uint32_t kBroken = 0xDEADBEEF;  // the program did something a filter may not

// Runs `code` on one call as seccomp would: 32-bit loads from the call's data, jumps
// forward, a verdict. Anything else, or a run off the end, is a broken program.
uint32_t run_filter(const std::vector<sock_filter>& code, const seccomp_data& call) {
  uint32_t accumulator = 0;
  for (size_t at = 0; at < code.size(); ++at) {
    const sock_filter& op = code[at];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k % 4 != 0 || op.k + 4 > sizeof call) return kBroken;
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&call) + op.k, 4);
        break;
      case BPF_JMP | BPF_JA:
        at += op.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        at += accumulator == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGT | BPF_K:
        at += accumulator > op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        at += accumulator >= op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        at += (accumulator & op.k) != 0 ? op.jt : op.jf;
        break;
      case BPF_RET | BPF_K:
        return op.k;
      default:
        return kBroken;
    }
  }
  return kBroken;
}

std::vector<sock_filter> program_of(const FilterArchitecture& filter) {
  std::vector<sock_filter> code(filter.code.size());
  write_filter(filter, kOwnId, code.data());
  return code;
}

seccomp_data call_of(const FilterArchitecture& filter, long number,
                     std::vector<uint64_t> arguments = {}) {
  seccomp_data call = {};
  call.nr = static_cast<int>(number);
  call.arch = filter.audit_arch;
  for (size_t i = 0; i < arguments.size(); ++i) call.args[i] = arguments[i];
  return call;
}

std::vector<MeantCall> meant_calls(const std::string& architecture) {
  if (architecture == "x86_64") return meant_x86_64_calls();
  if (architecture == "aarch64") return meant_aarch64_calls();
  if (architecture == "i386") return meant_i386_calls();
  return {};
}

// Arguments a visit passes to the calls that are checked on them; every other call's are 0.
constexpr uint64_t kSomePointer = 0x7ffc1000;
const std::map<std::string, std::vector<uint64_t>> kVisitArguments = {
    {"fcntl", {3, 3 /* F_GETFL */}},
    {"fcntl64", {3, 3}},
    {"ioctl", {0, 0x5401 /* TCGETS */, kSomePointer}},
    {"mmap", {0, 4096, 3 /* PROT_READ | PROT_WRITE */, 0x22}},
    {"mmap2", {0, 4096, 3, 0x22}},
    {"mprotect", {kSomePointer, 4096, 1 /* PROT_READ */}},
    {"openat",
     {static_cast<uint32_t>(-100), kSomePointer, 0x4c1 /* O_WRONLY|O_CREAT|O_APPEND|... */}},
    {"open", {kSomePointer, 0x802 /* O_RDWR | O_NONBLOCK */}},
    {"tgkill", {kOwnId, kOwnId, 6}},
    {"prlimit64", {0, 1 /* RLIMIT_FSIZE */, 0, kSomePointer}},
    {"socketcall", {9 /* SYS_SEND */, kSomePointer}},
};

std::vector<uint64_t> visit_arguments(const std::string& name) {
  auto found = kVisitArguments.find(name);
  return found == kVisitArguments.end() ? std::vector<uint64_t>{} : found->second;
}

TEST(SystemCallFilter, EachArchitectureLetsThroughTheCallsAVisitMakesAndNoOther) {
  ASSERT_EQ(filter_architectures().size(), 3u);
  for (const FilterArchitecture& filter : filter_architectures()) {
    SCOPED_TRACE(filter.name);
    std::vector<MeantCall> meant = meant_calls(filter.name);
    if (meant.empty()) {
      // Said, not skipped: the other architectures are still run.
      std::cout << "[ NOTE     ] no kernel headers for " << filter.name
                << " here: its filter is run on the door's own numbers alone\n";
      for (const AllowedCall& call : filter.calls)
        meant.push_back({call.name, static_cast<long>(call.number)});
    }
    // The door's table names the calls meant, by the kernel's numbers.
    std::map<std::string, long> door, kernel;
    for (const AllowedCall& call : filter.calls) door[call.name] = call.number;
    for (const MeantCall& call : meant) kernel[call.name] = call.number;
    for (const auto& [name, number] : kernel)
      EXPECT_EQ(door.count(name) ? door[name] : -1, number) << name << ": meant, by this number";
    for (const auto& [name, number] : door)
      EXPECT_EQ(kernel.count(name), 1u) << name << " (" << number << ") is not meant";

    std::vector<sock_filter> code = program_of(filter);
    std::map<long, std::string> allowed;
    for (const MeantCall& call : meant) allowed[call.number] = call.name;
    std::vector<long> numbers;
    for (long number = 0; number < 1024; ++number) numbers.push_back(number);
    // The x32 calls of x86_64, past any table, and the number ptrace can set to skip a call.
    for (long number : {0x40000000L, 0x40000000L + 1, 0x40000000L + 257, 0x7fffffffL, -1L})
      numbers.push_back(number);
    for (long number : numbers) {
      auto meant_call = allowed.find(number);
      bool allow = meant_call != allowed.end();
      uint32_t verdict = run_filter(
          code, call_of(filter, number,
                        allow ? visit_arguments(meant_call->second) : std::vector<uint64_t>{}));
      EXPECT_EQ(verdict, allow ? SECCOMP_RET_ALLOW : kFilterRefusal)
          << "call " << number << (allow ? " (" + meant_call->second + ")" : "");
    }
    // Another architecture's calls are another's: each is refused, whatever its number.
    for (const FilterArchitecture& other : filter_architectures()) {
      if (other.audit_arch == filter.audit_arch) continue;
      for (const MeantCall& call : meant) {
        seccomp_data data = call_of(filter, call.number, visit_arguments(call.name));
        data.arch = other.audit_arch;
        EXPECT_EQ(run_filter(code, data), kFilterRefusal) << call.name << " as " << other.name;
      }
    }
  }
}

// One call's arguments and whether a visit's filter lets it through.
struct ArgumentRow {
  const char* what;
  std::vector<const char*> names;  // the call's name on each architecture that has it
  std::vector<uint64_t> arguments;
  bool allowed;
  const char* only_on = nullptr;  // an architecture the row is for alone
};

constexpr uint64_t kTruncate = 01000, kCreate = 0100, kAppend = 02000, kReadWrite = 2;
const std::vector<const char*> kFcntl = {"fcntl", "fcntl64"};
const std::vector<const char*> kMmap = {"mmap", "mmap2"};

const ArgumentRow kArgumentRows[] = {
    {"F_GETFL", kFcntl, {3, 3}, true},
    {"F_SETFL", kFcntl, {3, 4, 04000}, true},
    {"F_OFD_GETLK", kFcntl, {3, 36, kSomePointer}, true},
    {"F_OFD_SETLK", kFcntl, {3, 37, kSomePointer}, true},
    {"F_GETLK", kFcntl, {3, 5, kSomePointer}, true, "x86_64"},
    {"F_GETLK", kFcntl, {3, 5, kSomePointer}, true, "aarch64"},
    {"F_GETLK64 (a 64-bit off_t's F_GETLK)", kFcntl, {3, 12, kSomePointer}, true, "i386"},
    {"F_GETLK of a 32-bit off_t", kFcntl, {3, 5, kSomePointer}, false, "i386"},
    {"F_DUPFD", kFcntl, {3, 0, 10}, false},
    {"F_SETLK, a lock the whole file over", kFcntl, {3, 6, kSomePointer}, false},
    {"F_SETLKW", kFcntl, {3, 7, kSomePointer}, false},
    {"F_OFD_SETLKW, a wait on a lock", kFcntl, {3, 38, kSomePointer}, false},
    {"F_SETOWN, signals aimed elsewhere", kFcntl, {3, 8, kOtherId}, false},
    {"F_SETSIG", kFcntl, {3, 10, 9}, false},
    {"TCGETS", {"ioctl"}, {0, 0x5401, kSomePointer}, true},
    {"TCSETS", {"ioctl"}, {0, 0x5402, kSomePointer}, true},
    {"TIOCSTI, typing into the terminal", {"ioctl"}, {0, 0x5412, kSomePointer}, false},
    {"TCSETSW", {"ioctl"}, {0, 0x5403, kSomePointer}, false},
    {"TIOCSCTTY", {"ioctl"}, {0, 0x540E, 0}, false},
    {"memory to read and write", kMmap, {0, 4096, 3, 0x22}, true},
    {"memory that may be run", kMmap, {0, 4096, 5, 0x22}, false},
    {"memory to write and run", kMmap, {0, 4096, 7, 0x22}, false},
    {"memory made read-only", {"mprotect"}, {kSomePointer, 4096, 1}, true},
    {"memory made runnable", {"mprotect"}, {kSomePointer, 4096, 4}, false},
    {"a signal to the door itself", {"tgkill"}, {kOwnId, kOwnId, 6}, true},
    {"a signal to another process", {"tgkill"}, {kOtherId, kOtherId, 9}, false},
    {"a signal to the process group (pid 0)", {"tgkill"}, {0, 0, 9}, false},
    {"the door's own limit read, by pid 0", {"prlimit64"}, {0, 1, 0, kSomePointer}, true},
    {"the door's own limit read, by its pid", {"prlimit64"}, {kOwnId, 1, 0, kSomePointer}, true},
    {"another's limit read", {"prlimit64"}, {kOtherId, 1, 0, kSomePointer}, false},
    {"another's limit set", {"prlimit64"}, {kOtherId, 0, kSomePointer, 0}, false},
    {"the door's own limit set", {"prlimit64"}, {0, 1, kSomePointer, 0}, false},
    {"the door's own limit raised, by its pid", {"prlimit64"}, {kOwnId, 1, kSomePointer, 0}, false},
    {"a new limit at a pointer past 4 GiB",
     {"prlimit64"},
     {0, 1, 0x100000000ull, 0},
     false,
     "x86_64"},
    {"a new limit at a pointer past 4 GiB",
     {"prlimit64"},
     {0, 1, 0x100000000ull, 0},
     false,
     "aarch64"},
    {"the log opened to append, made if need be",
     {"openat"},
     {static_cast<uint32_t>(-100), kSomePointer, 1 | kCreate | kAppend},
     true},
    {"USER.LST opened to read and write",
     {"openat"},
     {static_cast<uint32_t>(-100), kSomePointer, kReadWrite},
     true},
    {"USER.LST opened to be truncated",
     {"openat"},
     {static_cast<uint32_t>(-100), kSomePointer, kReadWrite | kTruncate},
     false},
    {"a file made afresh over an old one",
     {"openat"},
     {static_cast<uint32_t>(-100), kSomePointer, 1 | kCreate | kTruncate},
     false},
    {"open to read and write", {"open"}, {kSomePointer, kReadWrite}, true},
    {"open to truncate", {"open"}, {kSomePointer, 1 | kTruncate}, false},
    {"send", {"socketcall"}, {9, kSomePointer}, true},
    {"recv", {"socketcall"}, {10, kSomePointer}, true},
    {"socket", {"socketcall"}, {1, kSomePointer}, false},
    {"connect", {"socketcall"}, {3, kSomePointer}, false},
    {"accept", {"socketcall"}, {5, kSomePointer}, false},
    {"sendmsg, which can pass descriptors", {"socketcall"}, {16, kSomePointer}, false},
};

TEST(SystemCallFilter, CallsThatCouldDoMoreAreCheckedOnTheirArguments) {
  for (const FilterArchitecture& filter : filter_architectures()) {
    SCOPED_TRACE(filter.name);
    std::vector<sock_filter> code = program_of(filter);
    for (const ArgumentRow& row : kArgumentRows) {
      if (row.only_on != nullptr && row.only_on != std::string(filter.name)) continue;
      for (const char* name : row.names)
        for (const AllowedCall& call : filter.calls) {
          if (name != std::string(call.name)) continue;
          uint32_t verdict = run_filter(code, call_of(filter, call.number, row.arguments));
          EXPECT_EQ(verdict, row.allowed ? SECCOMP_RET_ALLOW : kFilterRefusal)
              << call.name << ": " << row.what;
        }
    }
  }
}

// The kernel's own checker takes each program (the native one is installed by the
// confinement's tests): no jump past its end, a verdict at the end of every path.
TEST(SystemCallFilter, EveryPathOfEachProgramEndsInAVerdict) {
  for (const FilterArchitecture& filter : filter_architectures()) {
    SCOPED_TRACE(filter.name);
    std::vector<sock_filter> code = program_of(filter);
    ASSERT_LE(code.size(), 4096u) << "the kernel's most";
    for (size_t at = 0; at < code.size(); ++at) {
      const sock_filter& op = code[at];
      if (BPF_CLASS(op.code) == BPF_JMP && BPF_OP(op.code) != BPF_JA) {
        EXPECT_LT(at + 1 + op.jt, code.size()) << "instruction " << at;
        EXPECT_LT(at + 1 + op.jf, code.size()) << "instruction " << at;
      }
    }
    EXPECT_EQ(code.back().code, BPF_RET | BPF_K);
    EXPECT_EQ(filter.own_id_at.size(), 2u) << "tgkill's and prlimit64's checks name the door";
  }
}

}  // namespace
