// The caller's record: its fields, its path, and its load from a real file.
#include "host/user_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "host/drop_file.hpp"
#include "scratch_files.hpp"

namespace {

struct UserListFile : ::testing::Test {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::string original;
  void SetUp() override {
    for (int i = 0; i < 3 * 1024; ++i) original.push_back(static_cast<char>(i * 13 + 7));
    write_all(dir + "USER.LST", original);
    drop.data_dir = dir;
  }
  DropInfo drop;
  UserRecord record;
  FileId user_list;
};

}  // namespace

TEST_F(UserListFile, LoadReadsTheCallersRecord) {
  for (uint16_t user : {0, 1, 2}) {
    drop.user_number = user;
    ASSERT_EQ(load_user_record(drop, record, user_list), LoadResult::loaded);
    EXPECT_EQ(0, std::memcmp(record.bytes, original.data() + user * 1024, 1024));
  }
}

TEST(UserRecordFields, ChangingTheFieldsTouchesOnlyTheirBytes) {
  UserRecord record;
  std::memset(record.bytes, 0xA5, sizeof record.bytes);
  set_deposited_minutes(record, 0x1234);
  set_extra_seconds(record, -600.0f);
  for (size_t i = 0; i < sizeof record.bytes; ++i) {
    bool field = (i >= 732 && i < 734) || (i >= 872 && i < 876);
    if (!field) {
      EXPECT_EQ(record.bytes[i], 0xA5) << "offset " << i;
    }
  }
  EXPECT_EQ(record.bytes[732], 0x34);
  EXPECT_EQ(record.bytes[733], 0x12);
  float extra = -600.0f;
  EXPECT_EQ(0, std::memcmp(record.bytes + 872, &extra, 4));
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
