// The caller's record: its fields, the load/save round trip, the record lock and whole
// saves, on a real file.
#include "host/user_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/drop_file.hpp"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct UserListFile : ::testing::Test {
  std::string dir;
  std::string original;
  void SetUp() override {
    char pattern[] = "/tmp/zelvorin-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = std::string(pattern) + "/";
    for (int i = 0; i < 3 * 1024; ++i) original.push_back(static_cast<char>(i * 13 + 7));
    std::ofstream(dir + "USER.LST", std::ios::binary) << original;
    drop.data_dir = dir;
  }
  DropInfo drop;
  UserRecord record;
  FileId user_list;
  // Opens USER.LST for the save and writes the record back.
  void save() {
    HostFile file;
    ASSERT_EQ(open_user_list(drop, file), OpenResult::opened);
    ASSERT_TRUE(save_user_record(drop, record, file, UINT64_MAX));
    close_user_list(file);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST_F(UserListFile, RoundTripLeavesTheFileUnchanged) {
  for (uint16_t user : {0, 1, 2}) {
    drop.user_number = user;
    ASSERT_EQ(load_user_record(drop, record, user_list), LoadResult::loaded);
    EXPECT_EQ(0, std::memcmp(record.bytes, original.data() + user * 1024, 1024));
    save();
    EXPECT_EQ(read_all(dir + "USER.LST"), original);
  }
}

TEST_F(UserListFile, ChangingTheFieldsTouchesOnlyTheirBytes) {
  drop.user_number = 1;
  ASSERT_EQ(load_user_record(drop, record, user_list), LoadResult::loaded);
  set_deposited_minutes(record, 0x1234);
  set_extra_seconds(record, -600.0f);
  save();
  std::string after = read_all(dir + "USER.LST");
  ASSERT_EQ(after.size(), original.size());
  for (size_t i = 0; i < after.size(); ++i) {
    bool field = (i >= 1024 + 732 && i < 1024 + 734) || (i >= 1024 + 872 && i < 1024 + 876);
    if (!field) {
      EXPECT_EQ(after[i], original[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(static_cast<unsigned char>(after[1024 + 732]), 0x34);
  EXPECT_EQ(static_cast<unsigned char>(after[1024 + 733]), 0x12);
  float extra = -600.0f;
  EXPECT_EQ(0, std::memcmp(after.data() + 1024 + 872, &extra, 4));
}

TEST(UserRecordFields, AreLittleEndian) {
  UserRecord record;
  record.bytes[732] = 0xFF;
  record.bytes[733] = 0x00;
  float today = 600.0f;
  std::memcpy(record.bytes + 868, &today, 4);
  EXPECT_EQ(deposited_minutes(record), 255);
  EXPECT_EQ(seconds_on_today(record), 600.0f);
  set_extra_seconds(record, 1.5f);
  EXPECT_EQ(extra_seconds(record), 1.5f);
}

TEST(UserListPath, IsTheDataDirectoryFollowedByTheFileName) {
  DropInfo drop;
  drop.data_dir = "C:\\BBS\\DATA\\";
  EXPECT_EQ(user_list_path(drop), "C:\\BBS\\DATA\\USER.LST");
}

TEST_F(UserListFile, LoadSaysWhatWentWrong) {
  drop.user_number = 3;  // past the last record
  EXPECT_EQ(load_user_record(drop, record, user_list), LoadResult::no_record);
  drop.data_dir = dir + "missing/";
  EXPECT_EQ(load_user_record(drop, record, user_list), LoadResult::not_found);
  HostFile file;
  EXPECT_EQ(open_user_list(drop, file), OpenResult::missing);
}

TEST_F(UserListFile, LoadNotesWhichFileItRead) {
  drop.user_number = 1;
  ASSERT_EQ(load_user_record(drop, record, user_list), LoadResult::loaded);
  struct stat info;
  ASSERT_EQ(stat((dir + "USER.LST").c_str(), &info), 0);
  EXPECT_EQ(user_list.device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(user_list.inode, static_cast<uint64_t>(info.st_ino));
  FileId unseen;
  EXPECT_FALSE(same_file(unseen, unseen));
  EXPECT_TRUE(same_file(user_list, user_list));
}

// Each open of USER.LST stands for a door: one record's lock is held by one at a time,
// other records' locks are free, and closing the file lets the lock go.
TEST_F(UserListFile, ARecordLockIsHeldByOneOpenAtATime) {
  HostFile first, second;
  ASSERT_EQ(open_user_list(drop, first), OpenResult::opened);
  ASSERT_EQ(open_user_list(drop, second), OpenResult::opened);
  drop.user_number = 1;
  EXPECT_EQ(lock_user_record(drop, first), LockResult::taken);
  EXPECT_EQ(lock_user_record(drop, first), LockResult::taken);  // again: still its own
  EXPECT_EQ(lock_user_record(drop, second), LockResult::held_alike);
  drop.user_number = 2;
  EXPECT_EQ(lock_user_record(drop, second), LockResult::taken);
  close_user_list(first);
  drop.user_number = 1;
  EXPECT_EQ(lock_user_record(drop, second), LockResult::taken);
  close_user_list(second);
}

// A classic record lock of another program over the whole file is no door's lock.
TEST_F(UserListFile, AnotherProgramsLockIsHeldOtherwise) {
  int other = open((dir + "USER.LST").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // l_len 0: to the end of any file
  ASSERT_EQ(fcntl(other, F_SETLK, &whole), 0);
  HostFile file;
  ASSERT_EQ(open_user_list(drop, file), OpenResult::opened);
  drop.user_number = 1;
  EXPECT_EQ(lock_user_record(drop, file), LockResult::held_otherwise);
  close(other);
  EXPECT_EQ(lock_user_record(drop, file), LockResult::taken);
  close_user_list(file);
}

// A save is whole or not attempted: past the file-size limit, or past the end of a file cut
// short after it was opened, nothing is written and the file keeps its size.
TEST_F(UserListFile, ASaveIsWholeOrNotAttempted) {
  drop.user_number = 1;
  ASSERT_EQ(load_user_record(drop, record, user_list), LoadResult::loaded);
  set_deposited_minutes(record, 99);
  HostFile file;
  ASSERT_EQ(open_user_list(drop, file), OpenResult::opened);
  UserRecord fresh;
  ASSERT_TRUE(reread_user_record(drop, file, fresh));
  EXPECT_EQ(0, std::memcmp(fresh.bytes, original.data() + 1024, 1024));
  EXPECT_FALSE(save_user_record(drop, record, file, 2047));  // the limit at its last byte
  EXPECT_EQ(read_all(dir + "USER.LST"), original);
  EXPECT_TRUE(save_user_record(drop, record, file, 2048));  // the limit at its end
  close_user_list(file);
  EXPECT_EQ(deposited_minutes(record), 99);
  EXPECT_EQ(read_all(dir + "USER.LST").substr(1024 + 732, 2), std::string("\x63\x00", 2));

  ASSERT_EQ(truncate((dir + "USER.LST").c_str(), 1500), 0);
  ASSERT_EQ(open_user_list(drop, file), OpenResult::opened);
  EXPECT_FALSE(reread_user_record(drop, file, fresh));
  EXPECT_FALSE(save_user_record(drop, record, file, UINT64_MAX));
  close_user_list(file);
  EXPECT_EQ(std::filesystem::file_size(dir + "USER.LST"), 1500u);
}
