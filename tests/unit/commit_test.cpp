// The commit on a real USER.LST, with the file layer's system calls made to fail one at a
// time through its table: what the commit returns and the errno it carries, every byte the
// file holds after it, and which file the visit's USER.LST then is. Every errno at every
// call of a visit is looped over in fault_loop_test.cpp; the cases here are those the loop
// cannot make (a write cut short, two faults at once, a file replaced) or whose result and
// errno it cannot see from the door's screen.
#include "host/commit.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "scratch_files.hpp"

namespace {

// Cuts the file to `size` bytes: a case whose set-up cannot do it fails.
void cut_file(const std::string& path, off_t size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path << ": " << strerror(errno);
}

// A fault for one use of a call (counting from 1), or for every use from then on: it fails
// with `error`, or, with `short_count` set, writes only that many bytes and says so.
struct Fault {
  int nth = 0;  // 0: none
  int error = 0;
  long short_count = -1;
  bool from_then_on = false;
};

// Up to two faults for one call, and how often it was used.
struct CallFaults {
  Fault first, second;
  int used = 0;
  const Fault* now() {
    ++used;
    if (first.nth == used || (first.from_then_on && first.nth > 0 && used > first.nth))
      return &first;
    if (second.nth == used) return &second;
    return nullptr;
  }
};

// The faults in force for the calls the commit makes, and what the test does just before
// each attempt at the lock.
struct Faults {
  CallFaults open, statx, lock, pread, pwrite, fdatasync;
  std::function<void()> before_lock;
  std::string writes_and_syncs;  // "w" for each pwrite, "s" for each fdatasync, in order
};
Faults faults;

int fail_with(const Fault* fault) {
  errno = fault->error;
  return -1;
}

int faulty_open(const char* path, int flags, unsigned mode) {
  if (const Fault* f = faults.open.now()) return fail_with(f);
  return real_file_calls.open(path, flags, mode);
}
int faulty_statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* info) {
  if (const Fault* f = faults.statx.now()) return fail_with(f);
  return real_file_calls.statx(dir_fd, path, flags, mask, info);
}
int faulty_lock(int fd, int command, struct flock* lock) {
  if (faults.before_lock) faults.before_lock();
  if (const Fault* f = faults.lock.now()) return fail_with(f);
  return real_file_calls.lock(fd, command, lock);
}
long faulty_pread(int fd, void* buffer, size_t size, int64_t offset) {
  if (const Fault* f = faults.pread.now()) return fail_with(f);
  return real_file_calls.pread(fd, buffer, size, offset);
}
long faulty_pwrite(int fd, const void* bytes, size_t size, int64_t offset) {
  faults.writes_and_syncs += 'w';
  if (const Fault* f = faults.pwrite.now()) {
    if (f->short_count < 0) return fail_with(f);
    size = static_cast<size_t>(f->short_count);
  }
  return real_file_calls.pwrite(fd, bytes, size, offset);
}
int faulty_fdatasync(int fd) {
  faults.writes_and_syncs += 's';
  if (const Fault* f = faults.fdatasync.now()) return fail_with(f);
  return real_file_calls.fdatasync(fd);
}

// A deposit of 10 minutes, decided on the fresh record: refused when the record has less
// than 10 minutes of room.
bool deposit_ten(UserRecord& record, void*) {
  if (deposited_minutes(record) + 10 > 255) return false;
  set_deposited_minutes(record, static_cast<uint16_t>(deposited_minutes(record) + 10));
  set_extra_seconds(record, extra_seconds(record) - 600);
  return true;
}

// The pauses between attempts at the lock: counted, and never slept.
int pauses = 0;
std::function<bool()> on_pause;
bool counted_pause(int) {
  ++pauses;
  return on_pause ? on_pause() : true;
}

// Which file is at `path` now.
FileId file_at(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileId{};
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// USER.LST of three records of recognisable bytes; the caller is user 1, and the visit knows
// USER.LST as the file the load found.
struct CommitTest : ::testing::Test {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::string path;
  std::string original;
  DropInfo drop;
  UserRecord record;
  FileId user_list;
  const CommitHooks hooks = {deposit_ten, nullptr, counted_pause};

  void SetUp() override {
    path = dir + "USER.LST";
    for (int i = 0; i < 3 * 1024; ++i) original.push_back(static_cast<char>(i * 13 + 7));
    original[1024 + 732] = 15;  // the caller has 15 minutes banked
    original[1024 + 733] = 0;
    write_all(path, original);
    user_list = file_at(path);
    drop.data_dir = dir;
    drop.user_number = 1;
    faults = Faults{};
    pauses = 0;
    on_pause = nullptr;
    file_calls = real_file_calls;
    file_calls.open = faulty_open;
    file_calls.statx = faulty_statx;
    file_calls.lock = faulty_lock;
    file_calls.pread = faulty_pread;
    file_calls.pwrite = faulty_pwrite;
    file_calls.fdatasync = faulty_fdatasync;
  }
  void TearDown() override { file_calls = real_file_calls; }
  CommitOutcome commit(uint64_t size_limit = UINT64_MAX) {
    return commit_record(drop, size_limit, hooks, record, user_list);
  }
  // `users` with the caller's record as a deposit of 10 leaves it.
  static std::string deposited(std::string users) {
    UserRecord r;
    std::memcpy(r.bytes, users.data() + 1024, 1024);
    deposit_ten(r, nullptr);
    users.replace(1024, 1024, reinterpret_cast<const char*>(r.bytes), 1024);
    return users;
  }
};

TEST_F(CommitTest, SavesTheDecidedChangeAndNothingElse) {
  const CommitOutcome outcome = commit();
  EXPECT_EQ(outcome.result, CommitResult::committed);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(read_all(path), deposited(original));
  EXPECT_EQ(deposited_minutes(record), 25);
  EXPECT_EQ(std::memcmp(record.bytes, deposited(original).data() + 1024, 1024), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(user_list.inode, static_cast<uint64_t>(info.st_ino));
  EXPECT_EQ(pauses, 0);
}

// A write cut short is undone, also by an undo cut short as far; only a failure of the
// undo's own write can leave what the first write put there: the part a short write wrote,
// or the whole change when only the sync had failed. Every errno at the write or the sync,
// and the same call failing again in the undo, are among the looped faults, which see the
// screen and the file; a failed write is here for what they cannot see: the result, the
// errno it carries and the visit's record.
TEST_F(CommitTest, AFailedWriteOrSyncIsUndone) {
  // A write cut short after 800 bytes of the record: the balance (at 732) is written, the
  // time adjustment (at 872) is not.
  const std::string cut_after_800 =
      deposited(original).substr(0, 1024 + 800) + original.substr(1024 + 800);
  ASSERT_NE(cut_after_800, original);
  const Fault eio_second = {.nth = 2, .error = EIO};
  struct Case {
    const char* name;
    CallFaults pwrite, fdatasync;
    std::string file_after;
    int error;  // what the commit says it met
  };
  const Case cases[] = {
      {"ENOSPC at the write", {.first = {.nth = 1, .error = ENOSPC}}, {}, original, ENOSPC},
      {"a short write", {.first = {.nth = 1, .short_count = 800}}, {}, original, 0},
      {"a one-byte write", {.first = {.nth = 1, .short_count = 1}}, {}, original, 0},
      {"a short write, and a short undo as far",
       {.first = {.nth = 1, .short_count = 800}, .second = {.nth = 2, .short_count = 800}},
       {},
       original,
       0},
      // A torn case: the whole change stays, said not written.
      {"EIO at the sync, and at the undo's write",
       {.second = eio_second},
       {.first = {.nth = 1, .error = EIO}},
       deposited(original),
       EIO},
      {"EIO at the sync, and ENOSPC at the undo's sync",
       {},
       {.first = {.nth = 1, .error = EIO}, .second = {.nth = 2, .error = ENOSPC}},
       original,
       EIO},
      // The other torn case: the first write's 800 bytes stay.
      {"a short write, then EIO at the undo's write",
       {.first = {.nth = 1, .short_count = 800}, .second = eio_second},
       {},
       cut_after_800,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(path, original);
    const FileId before = user_list;
    record = UserRecord{};
    faults = Faults{};
    faults.pwrite = c.pwrite;
    faults.fdatasync = c.fdatasync;
    const CommitOutcome outcome = commit();
    EXPECT_EQ(outcome.result, CommitResult::not_written);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(read_all(path), c.file_after);
    EXPECT_EQ(faults.pwrite.used, 2);  // the write, and the undo's
    // The undo is made durable: its write is followed by a sync, whatever became of it.
    EXPECT_TRUE(faults.writes_and_syncs.ends_with("ws")) << faults.writes_and_syncs;
    EXPECT_EQ(deposited_minutes(record), 0);  // the visit's record is left as it was
    EXPECT_TRUE(same_file(user_list, before));
  }
}

// The commit's other ways to end, each with the file left exactly as it was, the errno the
// commit met, and the visit still knowing USER.LST as the file it knew before.
TEST_F(CommitTest, OpenReadAndLockFailures) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    CommitResult result;
    int error;
    int pauses;
  };
  const Case cases[] = {
      {"USER.LST missing", [&] { std::filesystem::remove(path); }, CommitResult::missing, ENOENT,
       0},
      {"USER.LST a directory",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       CommitResult::missing, EISDIR, 0},
      {"USER.LST a FIFO",
       [&] {
         std::filesystem::remove(path);
         mkfifo(path.c_str(), 0644);
       },
       CommitResult::missing, ENOENT, 0},
      {"the data directory a file", [&] { drop.data_dir = path + "/"; }, CommitResult::missing,
       ENOTDIR, 0},
      {"no descriptor left", [] { faults.open.first = {.nth = 1, .error = EMFILE}; },
       CommitResult::not_written, EMFILE, 0},
      {"no memory", [] { faults.open.first = {.nth = 1, .error = ENOMEM}; },
       CommitResult::not_written, ENOMEM, 0},
      {"an I/O error at the open", [] { faults.open.first = {.nth = 1, .error = EIO}; },
       CommitResult::not_written, EIO, 0},
      {"not writable", [] { faults.open.first = {.nth = 1, .error = EACCES}; },
       CommitResult::not_written, EACCES, 0},
      {"a read-only file system", [] { faults.open.first = {.nth = 1, .error = EROFS}; },
       CommitResult::not_written, EROFS, 0},
      {"refused by a system call filter", [] { faults.open.first = {.nth = 1, .error = EPERM}; },
       CommitResult::not_written, EPERM, 0},
      {"an I/O error looking at the file", [] { faults.statx.first = {.nth = 1, .error = EIO}; },
       CommitResult::not_written, EIO, 0},
      {"an I/O error at the fresh read", [] { faults.pread.first = {.nth = 1, .error = EIO}; },
       CommitResult::not_written, EIO, 0},
      {"the record cut short", [&] { cut_file(path, 1500); }, CommitResult::not_written, 0, 0},
      {"the lock refused by the file system",
       [] { faults.lock.first = {.nth = 1, .error = EBADF}; }, CommitResult::not_written, EBADF, 0},
      {"held past the wait",
       [] { faults.lock.first = {.nth = 1, .error = EAGAIN, .from_then_on = true}; },
       CommitResult::busy, 0, COMMIT_LOCK_WAIT_MS / COMMIT_LOCK_STEP_MS},
      {"the visit ending during the wait",
       [] {
         faults.lock.first = {.nth = 1, .error = EAGAIN};
         on_pause = [] { return false; };
       },
       CommitResult::caller_gone, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    write_all(path, original);
    user_list = file_at(path);  // as the load left it
    const FileId before = user_list;
    drop.data_dir = dir;
    faults = Faults{};
    pauses = 0;
    on_pause = nullptr;
    c.set_up();
    std::string bytes_before = std::filesystem::is_regular_file(path) ? read_all(path) : "";
    record = UserRecord{};
    const CommitOutcome outcome = commit();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.error, c.error) << strerror(outcome.error);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(faults.pwrite.used, 0);  // nothing was written
    if (!bytes_before.empty()) {
      EXPECT_EQ(read_all(path), bytes_before);
    }
    EXPECT_EQ(deposited_minutes(record), 0);
    EXPECT_TRUE(same_file(user_list, before));
  }
}

// A file system that takes no locks lets the commit go on unlocked; a lock held for a while
// is waited for, whoever holds it, and the commit then reads what the holder saved.
TEST_F(CommitTest, TheLockIsWaitedForUnlessTheFileSystemTakesNone) {
  for (int error : {ENOLCK, EINVAL, EOPNOTSUPP}) {
    SCOPED_TRACE(strerror(error));
    write_all(path, original);
    faults = Faults{};
    faults.lock.first = {.nth = 1, .error = error};
    pauses = 0;
    const CommitOutcome outcome = commit();
    EXPECT_EQ(outcome.result, CommitResult::committed);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(read_all(path), deposited(original));
  }

  // Another door's lock on the caller's byte, and a classic lock of the host's over the
  // whole file, each let go at the third pause after the holder saved 100 minutes.
  std::string saved_by_holder = original;
  saved_by_holder[1024 + 732] = 100;
  for (bool whole_file : {false, true}) {
    SCOPED_TRACE(whole_file ? "a classic lock over the file" : "another door's lock");
    write_all(path, original);
    faults = Faults{};
    pauses = 0;
    int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (!whole_file) {
      lock.l_start = (off_t{1} << 62) + 1;
      lock.l_len = 1;
    }
    ASSERT_EQ(fcntl(holder, whole_file ? F_SETLK : F_OFD_SETLK, &lock), 0);
    on_pause = [&] {
      if (pauses == 3) {
        write_all(path, saved_by_holder);  // in place: the same file
        close(holder);
      }
      return true;
    };
    EXPECT_EQ(commit().result, CommitResult::committed);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(read_all(path), deposited(saved_by_holder));
    EXPECT_EQ(deposited_minutes(record), 110);
  }
  on_pause = nullptr;

  // Another caller's record locked: no wait.
  write_all(path, original);
  pauses = 0;
  int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = (off_t{1} << 62) + 2;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(commit().result, CommitResult::committed);
  EXPECT_EQ(pauses, 0);
  close(other);
}

// The host puts a new USER.LST in place (rename over it) while the door waits for the
// lock: the change goes into the file the path names, the old one is left alone, and the
// visit knows USER.LST as the new file.
TEST_F(CommitTest, ARenameBeforeTheLockIsFollowedToTheNewFile) {
  std::string hosts_new = original;
  hosts_new[1024 + 732] = 40;
  int old_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  faults.before_lock = [&] {
    if (faults.lock.used > 0) return;
    write_all(dir + "USER.NEW", hosts_new);
    ASSERT_EQ(rename((dir + "USER.NEW").c_str(), path.c_str()), 0);
  };
  EXPECT_EQ(commit().result, CommitResult::committed);
  EXPECT_EQ(read_all(path), deposited(hosts_new));
  EXPECT_EQ(deposited_minutes(record), 50);
  EXPECT_EQ(faults.open.used, 2);
  EXPECT_EQ(read_all("/proc/self/fd/" + std::to_string(old_file)), original);
  close(old_file);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(user_list.inode, static_cast<uint64_t>(info.st_ino));
}

// A USER.LST replaced every time the door looks is busy after three reopens; removed
// while the door waits, it is not found. Neither commit found the path naming the file it
// had open, so the visit goes on knowing USER.LST as the file it knew.
TEST_F(CommitTest, AFileReplacedEachTimeIsBusyAndOneRemovedIsMissing) {
  const FileId before = user_list;
  int replaced = 0;
  faults.before_lock = [&] {
    write_all(dir + "USER.NEW", original);
    ASSERT_EQ(rename((dir + "USER.NEW").c_str(), path.c_str()), 0);
    ++replaced;
  };
  CommitOutcome outcome = commit();
  EXPECT_EQ(outcome.result, CommitResult::busy);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(replaced, 4);  // the first open and three more
  EXPECT_EQ(read_all(path), original);
  EXPECT_TRUE(same_file(user_list, before));

  faults.before_lock = [&] { std::filesystem::remove(path); };
  outcome = commit();
  EXPECT_EQ(outcome.result, CommitResult::missing);
  EXPECT_EQ(outcome.error, ENOENT);  // the path names nothing: taken for a rename, then gone
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(same_file(user_list, before));
}

// A refusal on the fresh record writes nothing and hands the fresh record back; a
// file-size limit that would cut the record keeps the write from being attempted.
TEST_F(CommitTest, RefusedOrPastTheLimitWritesNothing) {
  const FileId before = user_list;
  std::string full = original;
  full[1024 + 732] = static_cast<char>(250);
  write_all(path, full);
  EXPECT_EQ(commit().result, CommitResult::refused);
  EXPECT_EQ(deposited_minutes(record), 250);
  EXPECT_EQ(std::memcmp(record.bytes, full.data() + 1024, 1024), 0);
  EXPECT_EQ(read_all(path), full);
  EXPECT_TRUE(same_file(user_list, before));

  write_all(path, original);
  record = UserRecord{};
  const CommitOutcome outcome = commit(2047);  // the limit at the record's last byte
  EXPECT_EQ(outcome.result, CommitResult::not_written);
  EXPECT_EQ(outcome.error, 0);  // not tried: no call failed
  EXPECT_EQ(faults.pwrite.used, 0);
  EXPECT_EQ(read_all(path), original);
  EXPECT_TRUE(same_file(user_list, before));
  EXPECT_EQ(commit(2048).result, CommitResult::committed);  // the limit at its end
  EXPECT_EQ(read_all(path), deposited(original));
}

}  // namespace
