// Every fault at every call, as SQLite's test harness loops its I/O errors: a whole visit
// (the drop file read, USER.LST loaded, a deposit of 10 confirmed and committed, its log
// entry, the closing entry) runs in-process through the file layer's table once cleanly,
// counting each kind of call; then once for every n up to that count and every errno the
// call can meet, with the n-th call failing once, and again with it failing from then on.
// After each visit one invariant holds: USER.LST holds the change if and only if the screen
// says it was saved, and is otherwise exactly as it was; the screen is whole, one of the
// door's own; the log names the deposit only if it was saved, and does whenever the log's
// own calls did not fail; a write or sync of the record that failed is undone by a write
// followed by a sync. A call the visit comes to make is looped over without a change here.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/version.hpp"
#include "door/visit.hpp"
#include "platform/confinement.hpp"
#include "platform/file.hpp"
#include "scratch_files.hpp"

namespace {

// The calls of the file layer's table, and the errnos of the list (EIO, ENOSPC, EDQUOT,
// EFBIG, EACCES, EMFILE, ENOMEM, EINTR) each can meet on Linux, as its manual page and the
// file systems a host may use (NFS, FUSE) give them. getrlimit meets none of them; a visit
// never truncates, so ftruncate's count stays 0 unless it comes to; fstatfs, fadvise and
// set_flags serve files on shared file systems only (fstatfs where a file system is no
// disk's), so on the scratch host's disk their counts stay 0 as well.
enum Call {
  kOpen,
  kClose,
  kStatx,
  kLock,
  kPread,
  kPwrite,
  kWrite,
  kFdatasync,
  kFallocate,
  kGetrlimit,
  kFtruncate,
  kFstatfs,
  kFadvise,
  kSetFlags,
  kCalls
};
struct CallErrors {
  const char* name;
  std::vector<int> errors;
};
const CallErrors kCallErrors[kCalls] = {
    {"open", {EIO, ENOSPC, EDQUOT, EFBIG, EACCES, EMFILE, ENOMEM, EINTR}},
    {"close", {EIO, ENOSPC, EDQUOT, EINTR}},
    {"statx", {EIO, EACCES, ENOMEM}},
    {"lock", {EACCES, EINTR}},  // EACCES: another's lock over the byte
    {"pread", {EIO, ENOMEM, EINTR}},
    {"pwrite", {EIO, ENOSPC, EDQUOT, EFBIG, EINTR}},
    {"write", {EIO, ENOSPC, EDQUOT, EFBIG, EINTR}},
    {"fdatasync", {EIO, ENOSPC, EDQUOT, EINTR}},
    {"fallocate", {EIO, ENOSPC, EDQUOT, EFBIG, EINTR}},
    {"getrlimit", {}},
    {"ftruncate", {EIO, EFBIG, EINTR}},
    {"fstatfs", {EIO, ENOMEM, EINTR}},
    {"fadvise", {}},
    {"set_flags", {EINVAL}},  // EINVAL: no O_DIRECT there
};

// The fault in force, the calls counted so far, and what the visit met.
struct Loop {
  Call call = kCalls;  // kCalls: no fault
  int nth = 0;
  int error = 0;
  bool from_then_on = false;
  int used[kCalls] = {};
  std::map<int, std::string> file_of;  // an open descriptor's file name
  std::string log_name;                // the log's file name, which the faults at it are counted by
  bool log_call_failed = false;
  // The calls on USER.LST in order, "!" after one that failed.
  std::vector<std::string> user_list_calls;
};
Loop loop;

std::string base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Counts a call on `file` and says whether it fails now (with errno set).
bool fails(Call call, const std::string& file) {
  int n = ++loop.used[call];
  bool failing = call == loop.call && (n == loop.nth || (loop.from_then_on && n > loop.nth));
  if (file == "USER.LST")
    loop.user_list_calls.push_back(std::string(kCallErrors[call].name) + (failing ? "!" : ""));
  if (!failing) return false;
  if (file == loop.log_name) loop.log_call_failed = true;
  errno = loop.error;
  return true;
}

int counted_open(const char* path, int flags, unsigned mode) {
  if (fails(kOpen, base_name(path))) return -1;
  int fd = real_file_calls.open(path, flags, mode);
  if (fd >= 0) loop.file_of[fd] = base_name(path);
  return fd;
}
int counted_close(int fd) {
  std::string file = loop.file_of[fd];
  loop.file_of.erase(fd);
  int closed = real_file_calls.close(fd);  // a close that fails has still closed
  return fails(kClose, file) ? -1 : closed;
}
int counted_statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* info) {
  if (fails(kStatx, *path == '\0' ? loop.file_of[dir_fd] : base_name(path))) return -1;
  return real_file_calls.statx(dir_fd, path, flags, mask, info);
}
int counted_lock(int fd, int command, struct flock* lock) {
  if (fails(kLock, loop.file_of[fd])) return -1;
  return real_file_calls.lock(fd, command, lock);
}
long counted_pread(int fd, void* buffer, size_t size, int64_t offset) {
  if (fails(kPread, loop.file_of[fd])) return -1;
  return real_file_calls.pread(fd, buffer, size, offset);
}
long counted_pwrite(int fd, const void* bytes, size_t size, int64_t offset) {
  if (fails(kPwrite, loop.file_of[fd])) return -1;
  return real_file_calls.pwrite(fd, bytes, size, offset);
}
long counted_write(int fd, const void* bytes, size_t size) {
  if (fails(kWrite, loop.file_of[fd])) return -1;
  return real_file_calls.write(fd, bytes, size);
}
int counted_fdatasync(int fd) {
  if (fails(kFdatasync, loop.file_of[fd])) return -1;
  return real_file_calls.fdatasync(fd);
}
int counted_fallocate(int fd, int mode, int64_t offset, int64_t length) {
  if (fails(kFallocate, loop.file_of[fd])) return -1;
  return real_file_calls.fallocate(fd, mode, offset, length);
}
int counted_getrlimit(int resource, struct rlimit* limit) {
  if (fails(kGetrlimit, "")) return -1;
  return real_file_calls.getrlimit(resource, limit);
}

int counted_ftruncate(int fd, int64_t size) {
  if (fails(kFtruncate, loop.file_of[fd])) return -1;
  return real_file_calls.ftruncate(fd, size);
}

int counted_fstatfs(int fd, struct statfs* info) {
  if (fails(kFstatfs, loop.file_of[fd])) return -1;
  return real_file_calls.fstatfs(fd, info);
}
int counted_fadvise(int fd, int64_t offset, int64_t length, int advice) {
  if (fails(kFadvise, loop.file_of[fd])) return -1;
  return real_file_calls.fadvise(fd, offset, length, advice);
}
int counted_set_flags(int fd, int flags) {
  if (fails(kSetFlags, loop.file_of[fd])) return -1;
  return real_file_calls.set_flags(fd, flags);
}

// Every entry of the table, counted: one left out would be a call the loop never sees.
const FileCalls kCountedCalls = {
    counted_open,      counted_close,   counted_statx,     counted_lock,      counted_pread,
    counted_pwrite,    counted_write,   counted_fdatasync, counted_fallocate, counted_getrlimit,
    counted_ftruncate, counted_fstatfs, counted_fadvise,   counted_set_flags,
};
static_assert(sizeof(FileCalls) == kCalls * sizeof(void (*)()),
              "each entry of the file layer's table has its counted stand-in here");

// What one visit left: its screen and status, USER.LST and the log.
struct Visited {
  std::string screen;
  int status = -1;
  std::string user_list;
  std::string log;
};

// The host of one visit: DOOR.SYS, data/USER.LST of three records (the caller, user 1,
// has 15 minutes banked, 10 minutes online today) and a log that ends 10 bytes short of a
// page, so that the deposit's entry needs room reserved in a further page.
struct FaultLoop : ::testing::Test {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::string drop_path = dir + "DOOR.SYS";
  std::string user_list_path = dir + "data/USER.LST";
  std::string log_path = dir + "logs/ACTIVITY.LOG";
  std::string original_users;
  std::string original_log;

  void SetUp() override {
    mkdir((dir + "data").c_str(), 0755);
    mkdir((dir + "logs").c_str(), 0755);
    for (int i = 0; i < 3 * 1024; ++i) original_users.push_back(static_cast<char>(i * 13 + 7));
    set_fields(original_users, 15, 0);
    const float today = 600;
    std::memcpy(&original_users[1024 + 868], &today, 4);
    original_log.assign(static_cast<size_t>(sysconf(_SC_PAGESIZE)) - 10, 'L');
    // The visits run in this process, which must keep its powers.
    confine_visit = [](const std::string&, const std::string&) { return Confinement{}; };
  }
  void TearDown() override { file_calls = real_file_calls; }

  static void set_fields(std::string& users, uint16_t deposited, float extra) {
    users[1024 + 732] = static_cast<char>(deposited & 0xFF);
    users[1024 + 733] = static_cast<char>(deposited >> 8);
    std::memcpy(&users[1024 + 872], &extra, 4);
  }
  std::string deposited_users() const {
    std::string users = original_users;
    set_fields(users, 25, -600);
    return users;
  }

  // A drop file for user 1 whose log is `log`: 1800 seconds left, plain, both log flags 0.
  void write_drop(const std::string& log) const {
    // clang-format off
    const std::vector<std::string> lines = {
        "1", "Sam", "Springfield", "ZELV", "30", "M", "1800.0", "SYSOP",  // 0-7
        "80", "25", "1", "0", "0", "0", "0", "1800",                      // 8-15
        log.substr(0, log.rfind('/') + 1), dir + "data/", base_name(log.c_str()), "", "2",
        "", "", "0", "0", "0", "0", "0", "0", "", "0", "0"};              // 21-31
    // clang-format on
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    write_all(drop_path, bytes);
  }

  // One visit, D 10 Enter Y then Q, on the files as they were, with the calls counted.
  Visited visit(const std::string& log) {
    write_all(user_list_path, original_users);
    write_all(log_path, original_log);
    write_drop(log);
    int keys = memfd_create("keys", MFD_CLOEXEC);
    int screen = memfd_create("screen", MFD_CLOEXEC);
    EXPECT_EQ(write(keys, "d10\ryq", 6), 6);
    lseek(keys, 0, SEEK_SET);
    int saved_input = dup(0), saved_output = dup(1);
    dup2(keys, 0);
    dup2(screen, 1);
    char program[] = "zelvorin";
    char* argv[] = {program, drop_path.data(), nullptr};
    file_calls = kCountedCalls;
    Visited v;
    v.status = run_door(2, argv);
    file_calls = real_file_calls;
    dup2(saved_input, 0);
    dup2(saved_output, 1);
    for (int fd : {saved_input, saved_output, keys}) close(fd);
    v.screen.resize(static_cast<size_t>(lseek(screen, 0, SEEK_END)));
    EXPECT_EQ(pread(screen, v.screen.data(), v.screen.size(), 0),
              static_cast<ssize_t>(v.screen.size()));
    close(screen);
    v.user_list = read_all(user_list_path);
    v.log = read_all(log_path);
    return v;
  }
};

constexpr char kPrompt[] = "Which option [D,W,Q]: ";

// Text as the door's text stream sends it, every LF widened to CR LF.
std::string widened(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string status_lines(int deposited, const char* remaining) {
  return "\r\nYou currently have " + std::to_string(deposited) +
         " minutes deposited.\r\nYou are allowed a maximum of 255 minutes deposited.\r\n"
         "You have " +
         remaining +
         " minutes remaining for this visit.\r\nYou have been online today for 10.0 total "
         "minutes.\r\n";
}

TEST_F(FaultLoop, EveryErrnoAtEveryCallLeavesTheScreenTheFilesAndTheLogAgreeing) {
  const std::string entry = "\r\n   \0031ZLVN\0032: \0035Made Deposit of 10 minutes";
  const std::string farewell =
      "Thank you for using " + std::string(32, ' ') + "Zelvorin " + ZELVORIN_VERSION + "...\r\n";
  const std::string question =
      "d\r\n\r\nDeposit how much of your remaining 30.0 minutes of time? "
      "You wish to deposit 10 minutes? Yes\r\n";
  const std::string quit = "\r\n" + std::string(kPrompt) + "q\r\n" + farewell;
  const std::string saved = widened(question + status_lines(25, "20.0") + quit);
  const std::string busy =
      widened(question + user_list_path + " is busy; nothing was changed.\r\n" +
              status_lines(15, "30.0") + quit);
  const std::string not_found = widened(question + user_list_path + " not found.\r\n");
  const std::string not_written = widened(question + "Can't write " + user_list_path + ".\r\n");
  // The visit ends before the menu.
  const std::string no_drop_file = widened("Can't open " + drop_path + "\n");
  const std::string load_not_found = widened(user_list_path + " not found.\r\n");
  const std::string load_no_record = widened("No record for user 1 in " + user_list_path + ".\r\n");

  // The log of its own, and a log path that names USER.LST, which is never written.
  for (const std::string& log : {log_path, user_list_path}) {
    const bool log_is_user_list = log == user_list_path;
    SCOPED_TRACE(log_is_user_list ? "the log path names USER.LST" : "a log of its own");
    loop = Loop{};
    loop.log_name = base_name(log.c_str());
    const Visited clean = visit(log);
    const std::string clean_after_menu = clean.screen.substr(clean.screen.find(kPrompt));
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean_after_menu.substr(clean_after_menu.find('d')), saved);
    ASSERT_EQ(clean.user_list, deposited_users());
    if (!log_is_user_list) {
      ASSERT_EQ(clean.log, original_log + entry + "\r\n");
    }
    int counted[kCalls];
    std::memcpy(counted, loop.used, sizeof counted);
    if (!log_is_user_list) {
      ASSERT_GT(counted[kFallocate], 0);  // the entry's room reserved: that call is looped too
    }

    for (int call = 0; call < kCalls; ++call) {
      for (int nth = 1; nth <= counted[call]; ++nth) {
        for (int error : kCallErrors[call].errors) {
          for (bool from_then_on : {false, true}) {
            // Another's lock held from then on is the wait's end, ten seconds of the door's
            // own pauses: CommitTest counts them with pauses never slept, and the end-to-end
            // tests see the busy visit.
            if (call == kLock && error == EACCES && from_then_on) continue;
            std::string name = std::string(kCallErrors[call].name) + " #" + std::to_string(nth) +
                               " " + strerrorname_np(error) + (from_then_on ? " from then on" : "");
            SCOPED_TRACE(name);
            loop = Loop{};
            loop.log_name = base_name(log.c_str());
            loop.call = static_cast<Call>(call);
            loop.nth = nth;
            loop.error = error;
            loop.from_then_on = from_then_on;
            const Visited v = visit(log);

            // The screen: one of the door's own, whole.
            const size_t menu = v.screen.find(kPrompt);
            std::string after_menu = menu == std::string::npos ? "" : v.screen.substr(menu);
            std::string answered =
                after_menu.size() > 1 ? after_menu.substr(strlen(kPrompt)) : std::string();
            const bool said_saved = answered == saved;
            const bool said_busy = answered == busy;
            const bool ended_at_commit = answered == not_found || answered == not_written;
            const bool ended_before_menu =
                menu == std::string::npos &&
                (v.screen.ends_with(load_not_found) || v.screen.ends_with(load_no_record) ||
                 v.screen == no_drop_file);
            EXPECT_TRUE(said_saved || said_busy || ended_at_commit || ended_before_menu)
                << v.screen;
            EXPECT_EQ(v.status, v.screen == no_drop_file ? 1 : 0);

            // USER.LST holds the change if and only if the screen says it was saved.
            EXPECT_EQ(v.user_list, said_saved ? deposited_users() : original_users);

            // The log names the deposit only if it was saved, and always then unless one of
            // the log's own calls failed; the closing entry likewise after a farewell.
            if (!log_is_user_list) {
              const bool farewell_said = said_saved || said_busy;
              std::string expected = original_log;
              if (said_saved) expected += entry;
              if (farewell_said) expected += "\r\n";
              if (loop.log_call_failed) {
                EXPECT_TRUE(v.log == original_log || v.log == original_log + "\r\n" ||
                            (said_saved && v.log == original_log + entry) || v.log == expected)
                    << v.log.substr(original_log.size());
              } else {
                EXPECT_EQ(v.log, expected);
              }
            }

            // A failed write or sync of the record: the undo's write, then its sync, at
            // once, and the screen says it was not written.
            const std::vector<std::string>& calls = loop.user_list_calls;
            for (size_t i = 0; i < calls.size(); ++i) {
              if (calls[i] != "pwrite!" && calls[i] != "fdatasync!") continue;
              ASSERT_GE(calls.size(), i + 3);
              EXPECT_EQ(calls[i + 1].substr(0, 6), "pwrite");
              EXPECT_EQ(calls[i + 2].substr(0, 9), "fdatasync");
              EXPECT_EQ(answered, not_written);
              break;
            }
          }
        }
      }
    }
  }
}

}  // namespace
