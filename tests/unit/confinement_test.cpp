// The door's confinement, applied in a child process as a visit applies it and probed
// there: what a visit does still works, the rest fails with an error, and nothing is
// killed for trying.
#include "platform/confinement.hpp"

#include "platform/confinement_landlock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// A host in /tmp: data/USER.LST of two records, logs/ACTIVITY.LOG, and other/ beside them,
// with a terminal and a socket pair open as a caller's would be. Removed afterwards.
struct ScratchHost {
  std::string root;
  int terminal = -1;    // the pty's caller side, as the door has it
  int pty_master = -1;  // kept open so the terminal stays
  int sockets[2] = {-1, -1};

  ScratchHost() {
    char name[] = "/tmp/zelvorin-confined-XXXXXX";
    root = mkdtemp(name);
    for (const char* dir : {"data", "logs", "other"}) mkdir(path(dir).c_str(), 0755);
    write_file("data/USER.LST", std::string(2048, 'u'));
    write_file("logs/ACTIVITY.LOG", "earlier entries");
    write_file("other/secret", "not for the door");
    pty_master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(pty_master);
    unlockpt(pty_master);
    terminal = open(ptsname(pty_master), O_RDWR | O_NOCTTY);
    socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
  }
  ~ScratchHost() {
    for (int fd : {terminal, pty_master, sockets[0], sockets[1]}) close(fd);
    std::filesystem::remove_all(root);
  }
  std::string path(const std::string& relative) const { return root + "/" + relative; }
  void write_file(const std::string& relative, const std::string& bytes) const {
    int fd = open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
};

// What a probe gives: 0 when everything it tried worked, else the errno of what failed.
using Probe = std::function<int(const ScratchHost&)>;

int error_unless(bool worked) { return worked ? 0 : errno; }

int open_and_close(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

constexpr int kNotConfined = 254;  // the child could not be confined at all

struct Outcome {
  bool exited = false;  // false: a signal ended the child
  int landlock_abi = 0;
  int error = 0;  // what the probe gave
};

// Confines a child as a visit is confined, for USER.LST in data/ and the log at `log`
// (relative to the host; empty: no log), runs the probe there and says how it ended.
Outcome run_confined(const ScratchHost& host, const Probe& probe,
                     const std::string& log = "logs/ACTIVITY.LOG") {
  int report[2];
  if (pipe(report) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    Confinement confinement =
        confine_door(host.path("data/USER.LST"), log.empty() ? "" : host.path(log));
    int message[2] = {confinement.landlock_abi, kNotConfined};
    if (confinement.no_new_privileges && confinement.system_call_filter) message[1] = probe(host);
    ssize_t sent = write(report[1], message, sizeof message);
    _exit(sent == sizeof message ? 0 : 1);
  }
  close(report[1]);
  int message[2] = {0, -1};
  struct pollfd ready = {report[0], POLLIN, 0};
  ssize_t got = 0;
  if (poll(&ready, 1, 10000) == 1)
    got = read(report[0], message, sizeof message);
  else
    kill(child, SIGKILL);  // a probe that hangs fails the row
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Outcome outcome;
  outcome.exited = WIFEXITED(status) && got == sizeof message;
  outcome.landlock_abi = message[0];
  outcome.error = message[1];
  return outcome;
}

struct Row {
  const char* what;
  Probe probe;
  int error;  // what the probe must give: 0, EPERM from the filter, EACCES from Landlock
  std::string log = "logs/ACTIVITY.LOG";
};

// Where the door has no filter for the architecture it runs without one, and what these
// tests probe is not refused; built to log or trap refused calls, nothing fails with EPERM.
bool filter_as_probed() {
  return filter_written_for_this_architecture() && filter_refusal() == FilterRefusal::eperm;
}
constexpr const char* kNotAsProbed =
    "the door has no seccomp filter for this architecture, or one built to log or trap the "
    "calls it refuses: these probes expect EPERM";

void check_rows(const ScratchHost& host, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Outcome outcome = run_confined(host, row.probe, row.log);
    ASSERT_TRUE(outcome.exited) << row.what << ": the confined child was killed or hung";
    ASSERT_NE(outcome.error, kNotConfined) << "the kernel refused the confinement";
    EXPECT_EQ(outcome.error, row.error)
        << row.what << ": " << strerror(outcome.error) << ", not " << strerror(row.error);
  }
}

TEST(Confinement, AVisitStillDoesAllItDoes) {
  if (!filter_as_probed()) GTEST_SKIP() << kNotAsProbed;
  ScratchHost host;
  std::vector<Row> rows = {
      {"read, overwrite and sync a record of USER.LST",
       [](const ScratchHost& h) {
         int fd = open(h.path("data/USER.LST").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         if (fd < 0) return errno;
         char record[1024];
         bool worked = pread(fd, record, sizeof record, 1024) == 1024 &&
                       pwrite(fd, record, sizeof record, 1024) == 1024 && fdatasync(fd) == 0;
         int error = error_unless(worked);
         close(fd);
         return error;
       },
       0},
      {"lock a byte of USER.LST, look for other locks, reserve room and look at it",
       [](const ScratchHost& h) {
         int fd = open(h.path("data/USER.LST").c_str(), O_RDWR | O_CLOEXEC);
         if (fd < 0) return errno;
         struct flock lock = {};
         lock.l_type = F_WRLCK;
         lock.l_start = int64_t{1} << 62;
         lock.l_len = 1;
         struct flock probe = lock;
         struct flock classic = lock;
         struct statx by_fd, by_path;
         unsigned mask = STATX_TYPE | STATX_SIZE | STATX_INO;
         bool worked = fcntl(fd, F_OFD_SETLK, &lock) == 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 &&
                       fcntl(fd, F_GETLK, &classic) == 0 &&
                       fallocate(fd, FALLOC_FL_KEEP_SIZE, 2048, 1024) == 0 &&
                       statx(fd, "", AT_EMPTY_PATH, mask, &by_fd) == 0 &&
                       statx(AT_FDCWD, h.path("data/USER.LST").c_str(), 0, mask, &by_path) == 0 &&
                       by_fd.stx_ino == by_path.stx_ino;
         int error = error_unless(worked);
         close(fd);
         return error;
       },
       0},
      {"on a shared file system: its type asked, USER.LST read with O_DIRECT, the cached "
       "pages dropped, the log locked and its flags set",
       [](const ScratchHost& h) {
         int fd = open(h.path("data/USER.LST").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         int direct = open(h.path("data/USER.LST").c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
         int log = open(h.path("logs/ACTIVITY.LOG").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         struct statfs system;
         struct flock lock = {};
         lock.l_type = F_WRLCK;
         lock.l_start = int64_t{1} << 62;
         lock.l_len = 1;
         // Where the scratch disk takes no O_DIRECT, the open's refusal is the kernel's.
         bool worked = fd >= 0 && log >= 0 && (direct >= 0 || errno == EINVAL) &&
                       fstatfs(fd, &system) == 0 &&
                       posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 &&
                       fcntl(log, F_OFD_SETLK, &lock) == 0 &&
                       fcntl(log, F_SETFL, O_APPEND | O_NONBLOCK | O_DIRECT) == 0;
         int error = error_unless(worked);
         for (int open_fd : {fd, direct, log})
           if (open_fd >= 0) close(open_fd);
         return error;
       },
       0},
      {"append to the log, and make a log that is not there",
       [](const ScratchHost& h) {
         int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
         for (const char* log : {"logs/ACTIVITY.LOG", "logs/NEW.LOG"}) {
           int fd = open(h.path(log).c_str(), flags, 0666);
           if (fd < 0) return errno;
           bool worked = write(fd, "\r\n", 2) == 2;
           close(fd);
           if (!worked) return errno;
         }
         return 0;
       },
       0},
      {"make the log beside USER.LST",
       [](const ScratchHost& h) {
         return open_and_close(h.path("data/NEW.LOG"), O_WRONLY | O_APPEND | O_CREAT);
       },
       0, "data/NEW.LOG"},
      {"the terminal's modes, read and set, and a key read and echoed",
       [](const ScratchHost& h) {
         struct termios modes;
         char key = 'k';
         bool worked = tcgetattr(h.terminal, &modes) == 0 &&
                       tcsetattr(h.terminal, TCSANOW, &modes) == 0 &&
                       write(h.pty_master, "k\n", 2) == 2 && read(h.terminal, &key, 1) == 1 &&
                       write(h.terminal, &key, 1) == 1;
         return error_unless(worked);
       },
       0},
      {"a socket's bytes sent and received, and a wait on it",
       [](const ScratchHost& h) {
         char byte = 'b';
         struct pollfd ready = {h.sockets[1], POLLIN, 0};
         struct timespec limit = {1, 0};
         bool worked = send(h.sockets[0], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1 &&
                       ppoll(&ready, 1, &limit, nullptr) == 1 &&
                       recv(h.sockets[1], &byte, 1, MSG_DONTWAIT) == 1;
         return error_unless(worked);
       },
       0},
      {"memory taken and given back, the clocks, the file-size limit",
       [](const ScratchHost&) {
         std::string big(4 << 20, 'm');  // past the allocator's threshold: its own mapping
         big.resize(16);
         big.shrink_to_fit();
         struct timespec now;
         struct rlimit limit;
         bool worked = clock_gettime(CLOCK_MONOTONIC, &now) == 0 && time(nullptr) > 0 &&
                       getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                       prlimit(getpid(), RLIMIT_FSIZE, nullptr, &limit) == 0;
         return error_unless(worked);
       },
       0},
      {"a signal raised while blocked, then seen pending",
       [](const ScratchHost&) {
         sigset_t usr1, pending;
         sigemptyset(&usr1);
         sigaddset(&usr1, SIGUSR1);
         bool worked = sigprocmask(SIG_BLOCK, &usr1, nullptr) == 0 && raise(SIGUSR1) == 0 &&
                       sigpending(&pending) == 0 && sigismember(&pending, SIGUSR1) == 1;
         return error_unless(worked);
       },
       0},
  };
  check_rows(host, rows);
}

TEST(Confinement, EverythingElseFailsWithEperm) {
  if (!filter_as_probed()) GTEST_SKIP() << kNotAsProbed;
  ScratchHost host;
  std::vector<Row> rows = {
      {"run a program",
       [](const ScratchHost&) {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execve("/bin/true", argv, environ);
         return errno;
       },
       EPERM},
      {"start a process",
       [](const ScratchHost&) {
         pid_t pid = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
         if (pid == 0) _exit(0);
         return pid < 0 ? errno : 0;
       },
       EPERM},
      {"open an internet socket",
       [](const ScratchHost&) { return error_unless(socket(AF_INET, SOCK_STREAM, 0) >= 0); },
       EPERM},
      {"open a local socket",
       [](const ScratchHost&) { return error_unless(socket(AF_UNIX, SOCK_STREAM, 0) >= 0); },
       EPERM},
      {"remove USER.LST",
       [](const ScratchHost& h) {
         return error_unless(unlink(h.path("data/USER.LST").c_str()) == 0);
       },
       EPERM},
      {"rename the log",
       [](const ScratchHost& h) {
         return error_unless(
             rename(h.path("logs/ACTIVITY.LOG").c_str(), h.path("logs/OLD.LOG").c_str()) == 0);
       },
       EPERM},
      {"truncate USER.LST",
       [](const ScratchHost& h) {
         return error_unless(truncate(h.path("data/USER.LST").c_str(), 0) == 0);
       },
       EPERM},
      // Refused by the filter, where Landlock before its ABI 3 would let it through.
      {"open USER.LST to truncate it",
       [](const ScratchHost& h) {
         return open_and_close(h.path("data/USER.LST"), O_RDWR | O_TRUNC);
       },
       EPERM},
      {"make the log afresh over the old one",
       [](const ScratchHost& h) {
         return open_and_close(h.path("logs/ACTIVITY.LOG"), O_WRONLY | O_CREAT | O_TRUNC);
       },
       EPERM},
      {"open USER.LST to truncate it, by the old open call",
       [](const ScratchHost& h) {
#if defined(SYS_open)
         long fd = syscall(SYS_open, h.path("data/USER.LST").c_str(), O_RDWR | O_TRUNC);
         if (fd >= 0) close(static_cast<int>(fd));
         return error_unless(fd >= 0);
#else
         (void)h;
         return EPERM;  // no such call here
#endif
       },
       EPERM},
      {"read the parent's file-size limit",
       [](const ScratchHost&) {
         struct rlimit limit;
         return error_unless(prlimit(getppid(), RLIMIT_FSIZE, nullptr, &limit) == 0);
       },
       EPERM},
      {"give the parent a one-second CPU limit",
       [](const ScratchHost&) {
         struct rlimit limit = {1, 1};
         return error_unless(prlimit(getppid(), RLIMIT_CPU, &limit, nullptr) == 0);
       },
       EPERM},
      {"set its own file-size limit",
       [](const ScratchHost&) {
         struct rlimit limit = {0, RLIM_INFINITY};
         return error_unless(setrlimit(RLIMIT_FSIZE, &limit) == 0);
       },
       EPERM},
      {"change USER.LST's mode",
       [](const ScratchHost& h) {
         return error_unless(chmod(h.path("data/USER.LST").c_str(), 0666) == 0);
       },
       EPERM},
      {"trace the parent",
       [](const ScratchHost&) {
         return error_unless(ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr) == 0);
       },
       EPERM},
      {"signal the parent",
       [](const ScratchHost&) { return error_unless(kill(getppid(), SIGCONT) == 0); }, EPERM},
      {"signal the parent's thread",
       [](const ScratchHost&) {
         return error_unless(syscall(SYS_tgkill, getppid(), getppid(), SIGCONT) == 0);
       },
       EPERM},
      {"type into the terminal (TIOCSTI)",
       [](const ScratchHost& h) {
         char key = 'x';
         return error_unless(ioctl(h.terminal, TIOCSTI, &key) == 0);
       },
       EPERM},
      {"aim the socket's signals elsewhere (F_SETOWN)",
       [](const ScratchHost& h) {
         return error_unless(fcntl(h.sockets[0], F_SETOWN, getppid()) == 0);
       },
       EPERM},
      {"map memory that may be run",
       [](const ScratchHost&) {
         void* page =
             mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return error_unless(page != MAP_FAILED);
       },
       EPERM},
      {"make memory runnable",
       [](const ScratchHost&) {
         void* page =
             mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (page == MAP_FAILED) return errno;
         return error_unless(mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0);
       },
       EPERM},
  };
  check_rows(host, rows);
}

TEST(Confinement, FilesOnlyInUserListsDirectoryAndTheLogs) {
  if (!filter_as_probed()) GTEST_SKIP() << kNotAsProbed;
  ScratchHost host;
  Outcome plain = run_confined(host, [](const ScratchHost&) { return 0; });
  ASSERT_TRUE(plain.exited);
  if (plain.landlock_abi == 0) GTEST_SKIP() << "no Landlock in this kernel: the filter alone";
  std::vector<Row> rows = {
      {"read /etc/passwd",
       [](const ScratchHost&) { return open_and_close("/etc/passwd", O_RDONLY); }, EACCES},
      {"read a file beside the host's directories",
       [](const ScratchHost& h) { return open_and_close(h.path("other/secret"), O_RDONLY); },
       EACCES},
      {"make a file beside the host's directories",
       [](const ScratchHost& h) { return open_and_close(h.path("other/new"), O_WRONLY | O_CREAT); },
       EACCES},
      {"make a file in /tmp",
       [](const ScratchHost&) {
         return open_and_close("/tmp/zelvorin-confined-new", O_WRONLY | O_CREAT);
       },
       EACCES},
      {"make a file beside USER.LST",
       [](const ScratchHost& h) {
         return open_and_close(h.path("data/NEW.LST"), O_WRONLY | O_CREAT);
       },
       EACCES},
      {"read the log",
       [](const ScratchHost& h) { return open_and_close(h.path("logs/ACTIVITY.LOG"), O_RDONLY); },
       EACCES},
      {"list USER.LST's directory",
       [](const ScratchHost& h) { return open_and_close(h.path("data"), O_RDONLY | O_DIRECTORY); },
       EACCES},
      {"write the logs' directory in a visit that keeps no log",
       [](const ScratchHost& h) {
         return open_and_close(h.path("logs/ACTIVITY.LOG"), O_WRONLY | O_APPEND);
       },
       EACCES, ""},
  };
  check_rows(host, rows);
}

// Where the kernel refuses one of Landlock's rules, the door goes without Landlock, as on a
// kernel that has none, rather than keep a ruleset that would hold it from its own files:
// USER.LST and the log are reached, the filter still refuses what a visit does not do.
TEST(Confinement, ARuleLandlockRefusesLeavesLandlockOff) {
  if (!filter_as_probed()) GTEST_SKIP() << kNotAsProbed;
  ScratchHost host;
  Outcome plain = run_confined(host, [](const ScratchHost&) { return 0; });
  ASSERT_TRUE(plain.exited);
  if (plain.landlock_abi == 0) GTEST_SKIP() << "no Landlock in this kernel";
  EXPECT_GT(file_access_abi(host.path("data/USER.LST"), host.path("logs/ACTIVITY.LOG")), 0);

  static int rules;
  rules = 0;
  add_landlock_rule = [](int, const void*) -> long {
    if (++rules < 2) return 0;  // the first is taken, the second refused
    errno = EINVAL;
    return -1;
  };
  EXPECT_EQ(file_access_abi(host.path("data/USER.LST"), host.path("logs/ACTIVITY.LOG")), -1);
  Outcome refused = run_confined(host, [](const ScratchHost& h) {
    char record[1024];
    int fd = open(h.path("data/USER.LST").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    bool worked = pread(fd, record, sizeof record, 0) == 1024;
    close(fd);
    if (!worked) return errno;
    int error = open_and_close(h.path("logs/ACTIVITY.LOG"), O_WRONLY | O_APPEND);
    if (error == 0) error = open_and_close("/etc/passwd", O_RDONLY);  // no Landlock at all
    if (error != 0) return error;
    // Still filtered: a file is not removed.
    return unlink(h.path("data/USER.LST").c_str()) == 0 ? -1 : errno == EPERM ? 0 : errno;
  });
  add_landlock_rule = real_add_landlock_rule;
  ASSERT_TRUE(refused.exited);
  ASSERT_NE(refused.error, kNotConfined);
  EXPECT_EQ(refused.landlock_abi, 0);
  EXPECT_EQ(refused.error, 0) << strerror(refused.error);
}

// A call the filter does not let through (getppid: a visit never asks) ends as the door was
// built: it fails with EPERM, or goes through for the kernel to log, or the door gets
// SIGSYS (-DZELVORIN_FILTER_REFUSAL=errno, log or trap): each build is held to its own.
TEST(Confinement, ARefusedCallEndsAsTheBuildSays) {
  if (!filter_written_for_this_architecture())
    GTEST_SKIP() << "the door has no seccomp filter for this architecture";
  ScratchHost host;
  pid_t child = fork();
  if (child == 0) {
    Confinement confinement = confine_door(host.path("data/USER.LST"), "");
    if (!confinement.system_call_filter) _exit(kNotConfined);
    long parent = syscall(SYS_getppid);
    _exit(parent > 0 ? 1 : errno == EPERM ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kNotConfined);
  switch (filter_refusal()) {
    case FilterRefusal::eperm:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "EPERM";
      break;
    case FilterRefusal::logged:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "let through";
      break;
    case FilterRefusal::trapped:
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "SIGSYS";
      break;
  }
}

}  // namespace
