// Log entries whole or not at all, on a real file with the reservation of room made to
// answer as a full disk, or a file system that cannot reserve, would.
#include "host/activity_log.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include "scratch_files.hpp"

namespace {

// What the reservation answers, and where it was asked for.
int reservation_error = 0;
int64_t reserved_at = -1, reserved_bytes = -1;
int answering_fallocate(int, int, int64_t offset, int64_t length) {
  reserved_at = offset;
  reserved_bytes = length;
  if (reservation_error == 0) return 0;
  errno = reservation_error;
  return -1;
}

const std::string kEntry = "\r\n   \0031ZLVN\0032: \0035Made Deposit of 5 minutes";

TEST(ActivityLog, AnEntryIsWholeOrNotThere) {
  ScratchDir scratch;
  DropInfo drop;
  drop.log_path = scratch.path() + "ACTIVITY.LOG";
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    const char* name;
    size_t log_size;
    int reservation_error;
    uint64_t size_limit;
    bool written;
    int64_t reserved_at;  // -1: no room was reserved
  };
  const Case cases[] = {
      {"inside the last page", 100, ENOSPC, UINT64_MAX, true, -1},
      {"from a page's start", page, ENOSPC, UINT64_MAX, true, -1},
      {"into a further page, room reserved", page - 10, 0, UINT64_MAX, true,
       static_cast<int64_t>(page - 10)},
      {"into a further page, no room", page - 10, ENOSPC, UINT64_MAX, false,
       static_cast<int64_t>(page - 10)},
      {"into a further page, over a quota", page - 10, EDQUOT, UINT64_MAX, false,
       static_cast<int64_t>(page - 10)},
      {"into a further page, no reserving there", page - 10, EOPNOTSUPP, UINT64_MAX, true,
       static_cast<int64_t>(page - 10)},
      {"past the file-size limit", 100, 0, 100 + kEntry.size() - 1, false, -1},
      {"up to the file-size limit", 100, 0, 100 + kEntry.size(), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before(c.log_size, 'L');
    write_all(drop.log_path, before);
    reservation_error = c.reservation_error;
    reserved_at = reserved_bytes = -1;
    file_calls.fallocate = answering_fallocate;
    log_event(drop, c.size_limit, FileId{}, "Made Deposit of %d minutes", 5);
    file_calls = real_file_calls;
    EXPECT_EQ(read_all(drop.log_path), c.written ? before + kEntry : before);
    EXPECT_EQ(reserved_at, c.reserved_at);
    if (c.reserved_at >= 0) {
      EXPECT_EQ(reserved_bytes, static_cast<int64_t>(kEntry.size()));
    }
  }
}

}  // namespace
