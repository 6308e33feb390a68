// USER.LST and the log on a file system other machines share, made to look like one through
// the file layer's table (`file_calls`): its files on a device of no disk, fstatfs naming
// FUSE. The record is read under the lock with O_DIRECT, or with the cached pages dropped
// where O_DIRECT is refused; the log's entry goes under the log's lock, with O_DIRECT, and is
// synced. On a local file system none of it happens.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/activity_log.hpp"
#include "host/commit.hpp"
#include "scratch_files.hpp"

namespace {

constexpr long kFuse = 0x65735546;
constexpr long kExt4 = 0xEF53;

// What the stand-ins answer and what they saw.
struct Seen {
  long file_system = kFuse;
  unsigned device_minor = 0;   // a device of its own for each case: the layer keeps answers
  bool refuse_direct = false;  // EINVAL at an O_DIRECT open, as a file system without it
  bool refuse_direct_write = false;
  std::vector<int> open_flags;
  std::vector<int> lock_commands;
  std::vector<int> set_flags;
  int statfs_asked = 0, fadvised = 0, synced = 0, reserved = 0;
};
Seen seen;

int seen_open(const char* path, int flags, unsigned mode) {
  seen.open_flags.push_back(flags);
  if (seen.refuse_direct && (flags & O_DIRECT) != 0) {
    errno = EINVAL;
    return -1;
  }
  return real_file_calls.open(path, flags, mode);
}
int seen_statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* info) {
  int result = real_file_calls.statx(dir_fd, path, flags, mask, info);
  info->stx_dev_major = 0;  // no disk's
  info->stx_dev_minor = seen.device_minor;
  return result;
}
int seen_fstatfs(int, struct statfs* info) {
  ++seen.statfs_asked;
  *info = {};
  info->f_type = seen.file_system;
  return 0;
}
int seen_lock(int fd, int command, struct flock* lock) {
  seen.lock_commands.push_back(command);
  return real_file_calls.lock(fd, command, lock);
}
int seen_fadvise(int fd, int64_t offset, int64_t length, int advice) {
  if (advice == POSIX_FADV_DONTNEED) ++seen.fadvised;
  return real_file_calls.fadvise(fd, offset, length, advice);
}
int seen_set_flags(int fd, int flags) {
  seen.set_flags.push_back(flags);
  return real_file_calls.set_flags(fd, flags);
}
long seen_write(int fd, const void* bytes, size_t size) {
  if (seen.refuse_direct_write && (fcntl(fd, F_GETFL) & O_DIRECT) != 0) {
    errno = EINVAL;
    return -1;
  }
  return real_file_calls.write(fd, bytes, size);
}
int seen_fdatasync(int fd) {
  ++seen.synced;
  return real_file_calls.fdatasync(fd);
}
int seen_fallocate(int fd, int mode, int64_t offset, int64_t length) {
  if (mode == FALLOC_FL_KEEP_SIZE && length == 1024) ++seen.reserved;
  return real_file_calls.fallocate(fd, mode, offset, length);
}

bool deposit_ten(UserRecord& record, void*) {
  set_deposited_minutes(record, static_cast<uint16_t>(deposited_minutes(record) + 10));
  return true;
}
bool no_pause(int) { return true; }

int count_direct(const std::vector<int>& flags) {
  int count = 0;
  for (int f : flags) count += (f & O_DIRECT) != 0;
  return count;
}

struct SharedFileSystemTest : ::testing::Test {
  ScratchDir scratch;
  DropInfo drop;
  std::string users;

  void SetUp() override {
    static unsigned next_minor = 4000;
    seen = Seen{};
    seen.device_minor = ++next_minor;
    users.assign(3 * 1024, '\0');
    users[1024 + 732] = 15;  // user 1 has 15 minutes banked
    write_all(scratch.path() + "USER.LST", users);
    drop.data_dir = scratch.path();
    drop.log_path = scratch.path() + "ACTIVITY.LOG";
    drop.user_number = 1;
    file_calls = real_file_calls;
    file_calls.open = seen_open;
    file_calls.statx = seen_statx;
    file_calls.fstatfs = seen_fstatfs;
    file_calls.lock = seen_lock;
    file_calls.fadvise = seen_fadvise;
    file_calls.set_flags = seen_set_flags;
    file_calls.write = seen_write;
    file_calls.fdatasync = seen_fdatasync;
    file_calls.fallocate = seen_fallocate;
  }
  void TearDown() override { file_calls = real_file_calls; }

  // A deposit of 10 through the commit; the file afterwards.
  CommitResult deposit(std::string& after) {
    UserRecord record;
    FileId id;
    CommitResult result =
        commit_record(drop, UINT64_MAX, {deposit_ten, nullptr, no_pause}, record, id).result;
    after = read_all(scratch.path() + "USER.LST");
    return result;
  }
};

TEST_F(SharedFileSystemTest, TheRecordIsReadUnderTheLockPastTheCaches) {
  struct Case {
    const char* name;
    long file_system;
    bool refuse_direct;
    int direct_opens, fadvised, reserved;
    int synced;  // the O_DIRECT open, which wrote the record, and the locked one
  };
  const Case cases[] = {
      {"FUSE, O_DIRECT taken", kFuse, false, 1, 0, 1, 2},
      {"FUSE, O_DIRECT refused: the cached pages dropped", kFuse, true, 1, 1, 0, 1},
      {"NFS", 0x6969, false, 1, 0, 1, 2},
      {"local: today's calls", kExt4, false, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    seen.file_system = c.file_system;
    seen.refuse_direct = c.refuse_direct;
    std::string after;
    EXPECT_EQ(deposit(after), CommitResult::committed);
    EXPECT_EQ(static_cast<unsigned char>(after[1024 + 732]), 25u);
    std::string others = users;
    others[1024 + 732] = after[1024 + 732];
    EXPECT_EQ(after, others);  // no other byte changed
    // The O_DIRECT open comes after the record's lock.
    ASSERT_FALSE(seen.open_flags.empty());
    EXPECT_EQ(count_direct(seen.open_flags), c.direct_opens);
    EXPECT_EQ(seen.open_flags[0] & O_DIRECT, 0);
    EXPECT_EQ(seen.fadvised, c.fadvised);
    EXPECT_EQ(seen.reserved, c.reserved);
    EXPECT_EQ(seen.synced, c.synced);
    EXPECT_EQ(seen.statfs_asked, 1);  // once for the device
    TearDown();
  }
}

TEST_F(SharedFileSystemTest, TheFileSystemIsAskedOncePerDevice) {
  std::string after;
  EXPECT_EQ(deposit(after), CommitResult::committed);
  EXPECT_EQ(deposit(after), CommitResult::committed);
  EXPECT_EQ(seen.statfs_asked, 1);
  EXPECT_EQ(static_cast<unsigned char>(after[1024 + 732]), 35u);
}

TEST_F(SharedFileSystemTest, TheLogsEntryGoesWholeUnderTheLogsLock) {
  struct Case {
    const char* name;
    long file_system;
    bool refuse_direct_write;
    bool locked_and_direct;
  };
  const Case cases[] = {
      {"FUSE", kFuse, false, true},
      {"FUSE, O_DIRECT refused at the write: written as it is", kFuse, true, true},
      {"local: one appending write", kExt4, false, false},
  };
  const std::string entry = "\r\n   \0031ZLVN\0032: \0035Made Deposit of 5 minutes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    seen.file_system = c.file_system;
    seen.refuse_direct_write = c.refuse_direct_write;
    write_all(drop.log_path, "earlier");
    log_event(drop, UINT64_MAX, FileId{}, "Made Deposit of %d minutes", 5);
    EXPECT_EQ(read_all(drop.log_path), "earlier" + entry);
    bool locked = !seen.lock_commands.empty() && seen.lock_commands[0] == F_OFD_SETLK;
    EXPECT_EQ(locked, c.locked_and_direct);
    EXPECT_EQ(!seen.set_flags.empty() && (seen.set_flags[0] & O_DIRECT) != 0, c.locked_and_direct);
    EXPECT_EQ(seen.synced, c.locked_and_direct ? 1 : 0);
    TearDown();
  }
}

// Another machine's door holds the log's lock for two tries: the entry waits for it.
int held_twice = 0;
int lock_held_twice(int fd, int command, struct flock* lock) {
  seen.lock_commands.push_back(command);
  if (held_twice++ < 2) {
    errno = EAGAIN;
    return -1;
  }
  return real_file_calls.lock(fd, command, lock);
}

TEST_F(SharedFileSystemTest, TheLogsLockIsWaitedFor) {
  held_twice = 0;
  file_calls.lock = lock_held_twice;
  log_event(drop, UINT64_MAX, FileId{}, "Made Deposit of %d minutes", 5);
  EXPECT_EQ(read_all(drop.log_path), "\r\n   \0031ZLVN\0032: \0035Made Deposit of 5 minutes");
  EXPECT_EQ(seen.lock_commands.size(), 3u);
  EXPECT_EQ(seen.synced, 1);
}

TEST(SharedFileSystems, AreToldByTheirType) {
  // As statfs gives them: in a long of 64 bits, or of 32, where CIFS's is negative.
  for (uint32_t type : {0x65735546u, 0x6969u, 0x517Bu, 0xFF534D42u, 0xFE534D42u, 0x00C36400u})
    EXPECT_TRUE(is_shared_file_system(static_cast<long>(type))) << std::hex << type;
  for (uint32_t type : {0xEF53u, 0x58465342u, 0x9123683Eu, 0x01021994u, 0x794C7630u})
    EXPECT_FALSE(is_shared_file_system(static_cast<long>(type))) << std::hex << type;
}

}  // namespace
