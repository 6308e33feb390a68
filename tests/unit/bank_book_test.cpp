// The sysop's bank book on a real USER.LST: the time adjustment's text, and set and
// add-records with every system call of a clean run made to fail in turn through the file
// layer's table, each leaving the file as it was or wholly changed, as its result says.
#include "sysop/bank_book.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/file.hpp"
#include "scratch_files.hpp"
#include "sysop/book_text.hpp"

namespace {

TEST(BankText, TheAdjustmentInMinutesAndSeconds) {
  const struct {
    float seconds;
    const char* text;
  } cases[] = {
      {0, "0:00"},
      {-0.4f, "0:00"},
      {-0.6f, "-0:01"},
      {29.5f, "+0:30"},
      {59.5f, "+1:00"},
      {-900, "-15:00"},
      {-15300, "-255:00"},
      {3599, "+59:59"},
      {6e9f, "+100000000:00"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(adjustment_text(c.seconds), c.text) << c.seconds;
}

// One fault: the nth call through the table, whichever it is, fails with `error`.
int calls = 0;
int fail_at = 0;
int fail_error = 0;
bool fails_now() {
  if (++calls != fail_at) return false;
  errno = fail_error;
  return true;
}

int open_call(const char* path, int flags, unsigned mode) {
  return fails_now() ? -1 : real_file_calls.open(path, flags, mode);
}
int close_call(int fd) {
  int result = real_file_calls.close(fd);  // a close that fails has still let the file go
  return fails_now() ? -1 : result;
}
int statx_call(int dir_fd, const char* path, int flags, unsigned mask, struct statx* info) {
  return fails_now() ? -1 : real_file_calls.statx(dir_fd, path, flags, mask, info);
}
int lock_call(int fd, int command, struct flock* lock) {
  return fails_now() ? -1 : real_file_calls.lock(fd, command, lock);
}
long pread_call(int fd, void* buffer, size_t size, int64_t offset) {
  return fails_now() ? -1 : real_file_calls.pread(fd, buffer, size, offset);
}
long pwrite_call(int fd, const void* bytes, size_t size, int64_t offset) {
  return fails_now() ? -1 : real_file_calls.pwrite(fd, bytes, size, offset);
}
long write_call(int fd, const void* bytes, size_t size) {
  return fails_now() ? -1 : real_file_calls.write(fd, bytes, size);
}
int fdatasync_call(int fd) { return fails_now() ? -1 : real_file_calls.fdatasync(fd); }
int fallocate_call(int fd, int mode, int64_t offset, int64_t length) {
  return fails_now() ? -1 : real_file_calls.fallocate(fd, mode, offset, length);
}
int getrlimit_call(int resource, struct rlimit* limit) {
  return fails_now() ? -1 : real_file_calls.getrlimit(resource, limit);
}
int ftruncate_call(int fd, int64_t size) {
  return fails_now() ? -1 : real_file_calls.ftruncate(fd, size);
}

constexpr FileCalls kCountedCalls = {open_call,      close_call,     statx_call,    lock_call,
                                     pread_call,     pwrite_call,    write_call,    fdatasync_call,
                                     fallocate_call, getrlimit_call, ftruncate_call};

// USER.LST of three records of recognisable bytes; user 1 has 15 minutes banked.
struct BankFaults : ::testing::Test {
  ScratchDir scratch;
  std::string path = scratch.path() + "USER.LST";
  std::string original;
  void SetUp() override {
    for (int i = 0; i < 3 * 1024; ++i) original.push_back(static_cast<char>(i * 13 + 7));
    original[1024 + 732] = 15;
    original[1024 + 733] = 0;
    calls = 0;
    fail_at = 0;
    file_calls = kCountedCalls;
  }
  void TearDown() override { file_calls = real_file_calls; }

  // Runs `change` on a fresh copy of the file once cleanly, counting its calls, then once
  // with each of them failing with each error; after every run the file must be `changed`
  // exactly when `change` says so, and the original otherwise.
  template <typename Change>
  void fail_each_call(Change change, const std::string& changed) {
    write_all(path, original);
    calls = 0;
    ASSERT_TRUE(change());
    ASSERT_EQ(read_all(path), changed);
    const int clean_calls = calls;
    ASSERT_GT(clean_calls, 5);
    for (int n = 1; n <= clean_calls; ++n) {
      for (int error : {EIO, ENOSPC, EAGAIN, EINTR, ENOLCK, EBADF}) {
        SCOPED_TRACE("call " + std::to_string(n) + " failing with " + strerror(error));
        write_all(path, original);
        calls = 0;
        fail_at = n;
        fail_error = error;
        bool done = change();
        fail_at = 0;
        EXPECT_EQ(read_all(path), done ? changed : original);
      }
    }
  }
};

TEST_F(BankFaults, SetLeavesTheFileAsItWasOrSet) {
  std::string changed = original;
  changed[1024 + 732] = static_cast<char>(200);
  fail_each_call(
      [&] {
        UserRecord before, after;
        return set_banked_minutes(path, 1, 200, before, after) == ChangeResult::changed;
      },
      changed);
}

TEST_F(BankFaults, AddRecordsLeavesTheFileAsItWasOrGrown) {
  fail_each_call(
      [&] {
        uint64_t records = 0;
        return add_records(path, 5, records) == ChangeResult::changed && records == 6;
      },
      original + std::string(3 * 1024, '\0'));
}

}  // namespace
