// The caller's record: its fields and the load/save round trip on a real file.
#include "host/user_record.hpp"

#include <gtest/gtest.h>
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
  // Opens USER.LST for the save and writes the record back.
  void save() {
    UpdateFile file;
    ASSERT_EQ(open_user_list(drop, file), OpenResult::opened);
    ASSERT_TRUE(save_user_record(drop, record, file));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST_F(UserListFile, RoundTripLeavesTheFileUnchanged) {
  for (uint16_t user : {0, 1, 2}) {
    drop.user_number = user;
    ASSERT_EQ(load_user_record(drop, record), LoadResult::loaded);
    EXPECT_EQ(0, std::memcmp(record.bytes, original.data() + user * 1024, 1024));
    save();
    EXPECT_EQ(read_all(dir + "USER.LST"), original);
  }
}

TEST_F(UserListFile, ChangingTheFieldsTouchesOnlyTheirBytes) {
  drop.user_number = 1;
  ASSERT_EQ(load_user_record(drop, record), LoadResult::loaded);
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
  EXPECT_EQ(load_user_record(drop, record), LoadResult::no_record);
  drop.data_dir = dir + "missing/";
  EXPECT_EQ(load_user_record(drop, record), LoadResult::not_found);
  UpdateFile file;
  EXPECT_EQ(open_user_list(drop, file), OpenResult::missing);
}
